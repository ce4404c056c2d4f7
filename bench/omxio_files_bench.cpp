// Reading and writing a 2048 x 2048 image through the omx file layer, from
// open to float array in the normal raster, against plain fread/fwrite of
// the same bytes and zlib inflating the same stream alone. The files live in
// the page cache (they are read once before timing), in a scratch directory
// that is removed when the program ends.
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_util.h"
#include "omxpack/omxio/omxio_errors.h"
#include "omxpack/omxio/omxio_files.h"
#include "omxpack/omxio/omxio_files_internal.h"
#include "omxpack/omxio/omxio_settings_internal.h"
#include "omxpack/omxio/omxio_symbol_internal.h"
#include "omxpack/omxio/omxio_types.h"
#include "omxpack/omxio/omxio_types_internal.h"

namespace {

// The side is a long, so it can be stored directly in the block's dimension array.
constexpr long kSide = 2048;
// 2048 x 2048 gives 4,194,304 pixels, which is 16,777,216 bytes as float or as int32.
constexpr size_t kCount = static_cast<size_t>(kSide) * kSide;

// Every file goes into the scratch directory, which is removed with its contents when the program
// ends.
std::string Path(const char *name) { return bench::ScratchFile(name); }

// ScatteringImage seeds its generator with 1, so each call returns the same values.
std::vector<float> Image() { return bench::ScatteringImage(kSide); }

// Writes one block with the layer's writer: the caller's array, its format
// keys, written at once.
bool WriteBlock(int stream, const void *data, int data_type, int byte_order, int compression) {
  int err = 0;
  DBlock *block = nullptr;
  // A nonzero return from open_write_block means failure. In that case nothing is written and no
  // header keys are added.
  if (open_write_block(stream, 1, 1, &block, &err)) return false;
  // The header keys are given as text: both dimensions are the side, and the format keys are the
  // names for the given type, byte order and compression.
  insert_string(block, "Dim_1", std::to_string(kSide).c_str(), nullptr);
  insert_string(block, "Dim_2", std::to_string(kSide).c_str(), nullptr);
  insert_string(block, "DataType", omx_datatype2string(data_type), nullptr);
  insert_string(block, "ByteOrder", omx_byteorder2string(byte_order), nullptr);
  insert_string(block, "Compression", omx_compression2string(compression), nullptr);
  long *dim = newdim(2);
  dim[1] = dim[2] = kSide;
  block->DataDim = dim;
  // The block points at the caller's array and does not copy it here, so data must stay valid
  // until disk_write_block returns.
  block->Data = const_cast<void *>(data);
  block->Flags.ExternalDataAlloc = 1;
  // Length is pixel count times element size. For example, 4,194,304 x 4 = 16,777,216 for
  // FloatIEEE32 or Signed32.
  block->DataLen = block->DataBufferLen = kCount * omx_data_sizeof(data_type);
  block->DataType = data_type;
  block->DataByteOrder = byte_order;
  block->DataRasterConfiguration = 1;
  block->DataCompression = compression;
  block->Flags.DataExternal = 0;
  block->Flags.HeaderChanged = block->Flags.DataChanged = 1;
  int r = disk_write_block(block, &err);
  stream_file(stream)->ActiveBlock = nullptr;
  // Success means only that disk_write_block returned 0.
  return r == 0;
}

bool WriteFile(const std::string &name, const void *data, int data_type, int byte_order,
               int compression) {
  int err = 0, status = 0;
  // A negative stream number means the file could not be created.
  int s = open_as_omx_file(name.c_str(), "new", &err, &status);
  if (s < 0) return false;
  bool ok = WriteBlock(s, data, data_type, byte_order, compression);
  // free_data_file is the left operand, so it runs even when the block write failed. Placing ok
  // first would short-circuit it and leave the file open.
  return free_data_file(stream_file(s)) == 0 && ok;
}

// Reads block 1 as float in the normal raster into out, open to close, as
// omx_read_data does: converted while read where it can be, else read and
// then converted.
bool ReadFloat(const std::string &name, std::vector<float> *out) {
  int err = 0, status = 0;
  int s = open_as_omx_file(name.c_str(), "read", &err, &status);
  if (s < 0) return false;
  DBlock *block = nullptr;
  int converted = 0;
  // The conditions short-circuit in order: open the block, read it as MFloat, then renormalise
  // only if the read did not already convert.
  bool ok = open_read_block(s, 1, 1, &block, &err) == 0 &&
            read_data_array_as(block, out->data(), out->size() * sizeof(float), nullptr, MFloat,
                               &converted, &err, &status) == 0 &&
            (converted || renorm_data_array(block, out->data(), out->size() * sizeof(float),
                                            MFloat, &err, &status) == 0);
  // The file is freed whether or not the block was read.
  free_data_file(stream_file(s));
  return ok;
}

struct Files {
  // The default member initializers run before the constructor body, so the three paths exist
  // before any file is written.
  std::string floats = Path("float.omx");
  std::string ints = Path("int32be.omx");
  std::string gz = Path("gzip.omx");
  // These stay 0 if reopening the gzip file fails.
  size_t gz_pos = 0, gz_len = 0;
  Files() {
    std::vector<float> image = Image();
    WriteFile(floats, image.data(), FloatIEEE32, omx_byteorder(), UnCompressed);
    std::vector<int> be(kCount);
    // Each count is truncated to int and its four bytes reversed. On a little-endian host this
    // stores the value big-endian, which matches the HighByteFirst key.
    for (size_t i = 0; i < kCount; ++i) be[i] = __builtin_bswap32(static_cast<int>(image[i]));
    WriteFile(ints, be.data(), Signed32, HighByteFirst, UnCompressed);
    WriteFile(gz, image.data(), FloatIEEE32, omx_byteorder(), GzipCompression);
    int err = 0, status = 0;
    // The gzip file is reopened only to learn where its binary section starts and how long it is,
    // so BM_ZlibInflateAlone can read exactly that stream.
    int s = open_as_omx_file(gz.c_str(), "read", &err, &status);
    DBlock *block = nullptr;
    if (s >= 0 && open_read_block(s, 1, 1, &block, &err) == 0) {
      gz_pos = block->BinaryPos;
      gz_len = block->BinaryLen;
    }
    if (s >= 0) free_data_file(stream_file(s));
    // Reading each file once puts it in the page cache, so the timed reads measure no disk access.
    std::vector<float> warm(kCount);
    ReadFloat(floats, &warm);
    ReadFloat(ints, &warm);
    ReadFloat(gz, &warm);
  }
};

const Files &files() {
  // Built on the first call only. BM_FreadFloat runs first in registration order and calls files()
  // before its loop, so writing the files is not timed.
  static Files f;
  return f;
}

// Only opening the file and its block and closing it: the part of a read
// that does not depend on the array.
void BM_OmxOpenBlockAndClose(benchmark::State &state) {
  for (auto _ : state) {
    int err = 0, status = 0;
    int s = open_as_omx_file(files().ints.c_str(), "read", &err, &status);
    DBlock *block = nullptr;
    // An error is flagged if either the open or the block read fails.
    if (s < 0 || open_read_block(s, 1, 1, &block, &err)) state.SkipWithError("open failed");
    // The file is freed only when the open succeeded, since there is no stream to free otherwise.
    if (s >= 0) free_data_file(stream_file(s));
  }
}

// Reads kCount four-byte values starting at offset, with the open, seek and close included in each
// iteration.
void FreadBytes(benchmark::State &state, const std::string &name, size_t offset) {
  std::vector<float> buf(kCount);
  for (auto _ : state) {
    FILE *f = std::fopen(name.c_str(), "rb");
    std::fseek(f, static_cast<long>(offset), SEEK_SET);
    // n, the count actually read, is kept alive by DoNotOptimize so the read is not dropped.
    size_t n = std::fread(buf.data(), sizeof(float), kCount, f);
    std::fclose(f);
    benchmark::DoNotOptimize(n);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCount * sizeof(float)));
}

void BM_FreadFloat(benchmark::State &state) { FreadBytes(state, files().floats, 8192); }
void BM_FreadInt32(benchmark::State &state) { FreadBytes(state, files().ints, 8192); }

void BM_OmxReadFloatNative(benchmark::State &state) {
  std::vector<float> out(kCount);
  for (auto _ : state) {
    // Each iteration is a full open-read-convert-close, to compare against the bare fread.
    if (!ReadFloat(files().floats, &out)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCount * sizeof(float)));
}

void BM_OmxReadInt32BigEndianAsFloat(benchmark::State &state) {
  std::vector<float> out(kCount);
  for (auto _ : state) {
    // Unlike the native file, this one needs a byte swap and an int-to-float conversion, and both
    // are timed.
    if (!ReadFloat(files().ints, &out)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCount * sizeof(float)));
}

// zlib alone: the same gzip stream read from the same file and inflated.
void BM_ZlibInflateAlone(benchmark::State &state) {
  const Files &f = files();
  // Sized from gz_len, which Files found in the block header.
  std::vector<unsigned char> in(f.gz_len);
  std::vector<float> out(kCount);
  for (auto _ : state) {
    FILE *fp = std::fopen(f.gz.c_str(), "rb");
    std::fseek(fp, static_cast<long>(f.gz_pos), SEEK_SET);
    size_t n = std::fread(in.data(), 1, in.size(), fp);
    std::fclose(fp);
    // Value-initialising the stream zeroes its allocator fields, so zlib uses its defaults.
    z_stream z{};
    inflateInit2(&z, 31);
    z.next_in = in.data();
    // avail_in uses the count actually read, which can be less than gz_len.
    z.avail_in = static_cast<uInt>(n);
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    // The output room is exactly the image size, so the stream must end within this one Z_FINISH
    // call.
    z.avail_out = static_cast<uInt>(kCount * sizeof(float));
    int r = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    // The result is checked after inflateEnd, so the stream is released even when inflate fails.
    if (r != Z_STREAM_END) state.SkipWithError("inflate failed");
    benchmark::DoNotOptimize(out.data());
  }
  // Throughput counts decompressed bytes, as the omx gzip read does, so the two can be compared
  // directly.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCount * sizeof(float)));
}

void BM_OmxReadGzipFloat(benchmark::State &state) {
  std::vector<float> out(kCount);
  for (auto _ : state) {
    if (!ReadFloat(files().gz, &out)) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCount * sizeof(float)));
}

void BM_FwriteFloat(benchmark::State &state) {
  std::vector<float> image = Image();
  std::string name = Path("fwrite.bin");
  for (auto _ : state) {
    // "wb" truncates the file on every iteration, so each pass writes the full 16 MiB afresh.
    FILE *f = std::fopen(name.c_str(), "wb");
    std::fwrite(image.data(), sizeof(float), kCount, f);
    std::fclose(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCount * sizeof(float)));
}

void BM_OmxWriteFloat(benchmark::State &state) {
  std::vector<float> image = Image();
  std::string name = Path("write.omx");
  // The same file is recreated in "new" mode each iteration, from open to free, through WriteFile.
  for (auto _ : state)
    if (!WriteFile(name, image.data(), FloatIEEE32, omx_byteorder(), UnCompressed))
      state.SkipWithError("write failed");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCount * sizeof(float)));
}

void BM_ZlibDeflateAlone(benchmark::State &state) {
  std::vector<float> image = Image();
  // The output is the raw size, which is room for any stream no larger than its input.
  std::vector<unsigned char> out(kCount * sizeof(float));
  std::string name = Path("deflate.bin");
  for (auto _ : state) {
    z_stream z{};
    // The same settings as the gzip case in the cmpr bench: windowBits 31 for the gzip wrapper,
    // the default level and the default strategy.
    deflateInit2(&z, -1, 8, 31, 8, 0);
    z.next_in = reinterpret_cast<Bytef *>(image.data());
    z.avail_in = static_cast<uInt>(kCount * sizeof(float));
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    // The bytes produced are taken before deflateEnd: for example, 16,777,216 bytes of room with
    // 10,000,000 left over means 6,777,216 bytes written.
    size_t n = out.size() - z.avail_out;
    deflateEnd(&z);
    FILE *f = std::fopen(name.c_str(), "wb");
    // Only the produced bytes are written, just as the omx gzip writer stores the stream alone.
    std::fwrite(out.data(), 1, n, f);
    std::fclose(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCount * sizeof(float)));
}

void BM_OmxWriteGzipFloat(benchmark::State &state) {
  std::vector<float> image = Image();
  std::string name = Path("write_gz.omx");
  for (auto _ : state)
    if (!WriteFile(name, image.data(), FloatIEEE32, omx_byteorder(), GzipCompression))
      state.SkipWithError("write failed");
  // Throughput counts uncompressed image bytes, so compressed and plain writes are on the same
  // scale.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCount * sizeof(float)));
}

// Registration order is also run order: each omx benchmark follows its baseline.
BENCHMARK(BM_FreadFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OmxReadFloatNative)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreadInt32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OmxReadInt32BigEndianAsFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OmxOpenBlockAndClose)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflateAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OmxReadGzipFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FwriteFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OmxWriteFloat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibDeflateAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OmxWriteGzipFloat)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
