// Reading and writing a 2048 x 2048 image through the data-file operations,
// from open to float array (or from array to closed file), against stdio and
// zlib alone on the same bytes: uncompressed floats, big-endian int32 and
// int16 read as float, gzip-compressed floats. The files lie in the page cache, in a
// scratch directory that is removed when the program ends.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_util.h"
#include "omxpack/omxio/omxio.h"

namespace {

constexpr int kSide = 2048;
constexpr size_t kCount = static_cast<size_t>(kSide) * kSide;
constexpr size_t kBytes = kCount * sizeof(float);

std::string Dir() { return bench::ScratchDir(); }

const std::vector<float> &Image() {
  static const std::vector<float> v = bench::ScatteringImage(kSide);
  return v;
}

void ResetSettings() {
  omx_set_datatype(0);
  omx_set_datacompression(0);
  omx_set_datavalueoffset(0);
}

void Fail(benchmark::State &state, const char *what, int err) {
  state.SkipWithError((std::string(what) + " failed, error " + std::to_string(err)).c_str());
}

// The files of the benchmarks, written once: floats, big-endian int32 and
// int16 and gzip-compressed floats, each one block; and the binary offset of
// the uncompressed blocks (the header length).
struct Files {
  std::string f32, i32, i16, gz, rawf32, rawgz;
  long offset = 0;
};

const Files &BenchFiles() {
  static const Files files = [] {
    Files f;
    f.f32 = Dir() + "/f32.omx";
    f.i32 = Dir() + "/i32be.omx";
    f.i16 = Dir() + "/i16be.omx";
    f.gz = Dir() + "/f32gz.omx";
    f.rawf32 = Dir() + "/f32.raw";
    f.rawgz = Dir() + "/f32.gzraw";
    const auto &img = Image();
    long dim[] = {2, kSide, kSide};
    int e = 0, st = 0;
    ResetSettings();
    int s = omx_open_data_file(f.f32.c_str(), "new", &e, &st);
    omx_write_data(s, 1, 1, dim, const_cast<float *>(img.data()), MFloat, &e, &st);
    omx_close_data_file(s, &e, &st);
    std::vector<unsigned char> be(kBytes);
    for (size_t i = 0; i < kCount; ++i) {
      uint32_t v = static_cast<uint32_t>(static_cast<int32_t>(img[i]));
      be[4 * i] = static_cast<unsigned char>(v >> 24);
      be[4 * i + 1] = static_cast<unsigned char>(v >> 16);
      be[4 * i + 2] = static_cast<unsigned char>(v >> 8);
      be[4 * i + 3] = static_cast<unsigned char>(v);
    }
    s = omx_open_data_file(f.i32.c_str(), "new", &e, &st);
    omx_write_data_raw(s, 1, 1, dim, be.data(), Signed32, 0, HighByteFirst, 1, &e, &st);
    omx_close_data_file(s, &e, &st);
    for (size_t i = 0; i < kCount; ++i) {
      uint16_t v = static_cast<uint16_t>(static_cast<int16_t>(std::min(img[i], 32767.0f)));
      be[2 * i] = static_cast<unsigned char>(v >> 8);
      be[2 * i + 1] = static_cast<unsigned char>(v);
    }
    s = omx_open_data_file(f.i16.c_str(), "new", &e, &st);
    omx_write_data_raw(s, 1, 1, dim, be.data(), Signed16, 0, HighByteFirst, 1, &e, &st);
    omx_close_data_file(s, &e, &st);
    omx_set_datacompression(GzipCompression);
    s = omx_open_data_file(f.gz.c_str(), "new", &e, &st);
    omx_write_data(s, 1, 1, dim, const_cast<float *>(img.data()), MFloat, &e, &st);
    omx_close_data_file(s, &e, &st);
    ResetSettings();
    f.offset = 8192;  // the header of a new file without general block
    FILE *out = std::fopen(f.rawf32.c_str(), "wb");
    std::fwrite(img.data(), 1, kBytes, out);
    std::fclose(out);
    // The gzip stream alone, as zlib writes it.
    std::vector<unsigned char> z(compressBound(kBytes) + 64);
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    deflateInit2(&zs, -1, 8, 31, 8, 0);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<float *>(img.data()));
    zs.avail_in = static_cast<uInt>(kBytes);
    zs.next_out = z.data();
    zs.avail_out = static_cast<uInt>(z.size());
    deflate(&zs, Z_FINISH);
    z.resize(zs.total_out);
    deflateEnd(&zs);
    out = std::fopen(f.rawgz.c_str(), "wb");
    std::fwrite(z.data(), 1, z.size(), out);
    std::fclose(out);
    return f;
  }();
  return files;
}

// Open, read block 1 as float, close. own: the caller's buffer.
void ReadOmx(benchmark::State &state, const std::string &name, bool own) {
  std::vector<float> buffer(kCount);
  for (auto _ : state) {
    int e = 0, st = 0;
    int s = omx_open_data_file(name.c_str(), "read", &e, &st);
    if (s < 0) return Fail(state, "open", e);
    long *dim = nullptr;
    void *data = own ? buffer.data() : nullptr;
    size_t size = own ? kBytes : 0;
    omx_read_data(s, 1, 1, &dim, &size, &data, MFloat, &e, &st);
    if (st) return Fail(state, "read", e);
    benchmark::DoNotOptimize(static_cast<float *>(data)[kCount - 1]);
    omx_close_data_file(s, &e, &st);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

void BM_ReadFloatOmx(benchmark::State &state) { ReadOmx(state, BenchFiles().f32, state.range(0)); }
BENCHMARK(BM_ReadFloatOmx)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ReadBigEndianInt32AsFloatOmx(benchmark::State &state) {
  ReadOmx(state, BenchFiles().i32, state.range(0));
}
BENCHMARK(BM_ReadBigEndianInt32AsFloatOmx)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ReadBigEndianInt16AsFloatOmx(benchmark::State &state) {
  ReadOmx(state, BenchFiles().i16, state.range(0));
}
BENCHMARK(BM_ReadBigEndianInt16AsFloatOmx)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ReadGzipFloatOmx(benchmark::State &state) { ReadOmx(state, BenchFiles().gz, state.range(0)); }
BENCHMARK(BM_ReadGzipFloatOmx)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// fread of the same bytes (the array of the omx file) into a buffer.
void BM_FreadFloat(benchmark::State &state) {
  const Files &f = BenchFiles();
  std::vector<float> buffer(kCount);
  for (auto _ : state) {
    FILE *in = std::fopen(f.f32.c_str(), "rb");
    std::fseek(in, f.offset, SEEK_SET);
    size_t n = std::fread(buffer.data(), 1, kBytes, in);
    std::fclose(in);
    if (n != kBytes) return Fail(state, "fread", 0);
    benchmark::DoNotOptimize(buffer[kCount - 1]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_FreadFloat)->Unit(benchmark::kMillisecond);

// The same into memory allocated for each read, as the library does when it
// provides the buffer.
void BM_FreadFloatNewBuffer(benchmark::State &state) {
  const Files &f = BenchFiles();
  for (auto _ : state) {
    float *buffer = static_cast<float *>(std::malloc(kBytes));
    FILE *in = std::fopen(f.f32.c_str(), "rb");
    std::fseek(in, f.offset, SEEK_SET);
    size_t n = std::fread(buffer, 1, kBytes, in);
    std::fclose(in);
    if (n != kBytes) return Fail(state, "fread", 0);
    benchmark::DoNotOptimize(buffer[kCount - 1]);
    std::free(buffer);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_FreadFloatNewBuffer)->Unit(benchmark::kMillisecond);

// The gzip stream read with fread and inflated by zlib in one call.
void BM_ZlibInflateFloat(benchmark::State &state) {
  const Files &f = BenchFiles();
  std::vector<float> buffer(kCount);
  for (auto _ : state) {
    FILE *in = std::fopen(f.rawgz.c_str(), "rb");
    std::fseek(in, 0, SEEK_END);
    long len = std::ftell(in);
    std::rewind(in);
    std::vector<unsigned char> z(static_cast<size_t>(len));
    size_t n = std::fread(z.data(), 1, z.size(), in);
    std::fclose(in);
    z_stream zs;
    std::memset(&zs, 0, sizeof zs);
    inflateInit2(&zs, 31);
    zs.next_in = z.data();
    zs.avail_in = static_cast<uInt>(n);
    zs.next_out = reinterpret_cast<Bytef *>(buffer.data());
    zs.avail_out = static_cast<uInt>(kBytes);
    int r = inflate(&zs, Z_FINISH);
    inflateEnd(&zs);
    if (r != Z_STREAM_END) return Fail(state, "inflate", r);
    benchmark::DoNotOptimize(buffer[kCount - 1]);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_ZlibInflateFloat)->Unit(benchmark::kMillisecond);

// Writing: open "new", write the float image, close; gzip with range 1.
void BM_WriteFloatOmx(benchmark::State &state) {
  const auto &img = Image();
  const std::string name = Dir() + "/out.omx";
  long dim[] = {2, kSide, kSide};
  omx_set_datacompression(state.range(0) ? GzipCompression : 0);
  for (auto _ : state) {
    int e = 0, st = 0;
    int s = omx_open_data_file(name.c_str(), "new", &e, &st);
    if (s < 0) return Fail(state, "open", e);
    omx_write_data(s, 1, 1, dim, const_cast<float *>(img.data()), MFloat, &e, &st);
    if (st) return Fail(state, "write", e);
    omx_close_data_file(s, &e, &st);
    if (st) return Fail(state, "close", e);
  }
  ResetSettings();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_WriteFloatOmx)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// fwrite of the same bytes; with range 1 deflated by zlib first.
void BM_FwriteFloat(benchmark::State &state) {
  const auto &img = Image();
  const std::string name = Dir() + "/out.raw";
  std::vector<unsigned char> z(compressBound(kBytes) + 64);
  for (auto _ : state) {
    const void *bytes = img.data();
    size_t len = kBytes;
    if (state.range(0)) {
      z_stream zs;
      std::memset(&zs, 0, sizeof zs);
      deflateInit2(&zs, -1, 8, 31, 8, 0);
      zs.next_in = reinterpret_cast<Bytef *>(const_cast<float *>(img.data()));
      zs.avail_in = static_cast<uInt>(kBytes);
      zs.next_out = z.data();
      zs.avail_out = static_cast<uInt>(z.size());
      deflate(&zs, Z_FINISH);
      len = zs.total_out;
      deflateEnd(&zs);
      bytes = z.data();
    }
    FILE *out = std::fopen(name.c_str(), "wb");
    std::fwrite(bytes, 1, len, out);
    if (std::fclose(out)) return Fail(state, "fclose", 0);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_FwriteFloat)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
