// Deflating and inflating a 2048 x 2048 float image through cmpr against
// zlib alone (one call on the whole buffer, same stream settings).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "bench_util.h"
#include "omxpack/omxio/cmpr.h"

namespace {

// The image is 2048 x 2048 floats, so 4,194,304 values and 16,777,216 bytes go through each pass.
constexpr int kSide = 2048;

// The image as bytes (see bench::ScatteringImage).
const std::vector<unsigned char> &Image() {
  // A function-local static built by an immediately called lambda: the image is made and copied
  // once, on the first call. Later calls return the same bytes, so building the image never falls
  // inside a timed loop.
  static const std::vector<unsigned char> bytes = [] {
    std::vector<float> v = bench::ScatteringImage(kSide);
    std::vector<unsigned char> b(v.size() * sizeof(float));
    // The floats are copied byte for byte in the host's byte order, so both compressors see
    // exactly the same input.
    std::memcpy(b.data(), v.data(), b.size());
    return b;
  }();
  return bytes;
}

// Method 2 selects deflateInit2 with windowBits 31 (15 plus 16, the gzip wrapper), the default
// level (-1), Z_DEFLATED (8), memLevel 8 and the default strategy (0). Any other method uses
// deflateInit with the zlib wrapper. The memset leaves zalloc, zfree and opaque null, so zlib uses
// its own allocators.
int ZlibInitDeflate(z_stream *s, int method) {
  std::memset(s, 0, sizeof *s);
  return method == 2 ? deflateInit2(s, -1, 8, 31, 8, 0) : deflateInit(s, -1);
}

int ZlibInitInflate(z_stream *s, int method) {
  std::memset(s, 0, sizeof *s);
  // windowBits 31 makes inflate expect a gzip header, which matches ZlibInitDeflate's method 2.
  return method == 2 ? inflateInit2(s, 31) : inflateInit(s);
}

std::vector<unsigned char> Compressed(int method) {
  const auto &raw = Image();
  // The buffer is sized by cmpr's bound, then shrunk to the n bytes that cmpr_deflate reports
  // writing.
  std::vector<unsigned char> z(cmpr_deflatebound(raw.size(), method));
  size_t n = 0;
  int err = 0;
  cmpr_deflate(z.data(), z.size(), raw.data(), raw.size(), method, &n, &err);
  z.resize(n);
  return z;
}

void BM_CmprDeflate(benchmark::State &state) {
  const int method = static_cast<int>(state.range(0));
  const auto &raw = Image();
  std::vector<unsigned char> out(cmpr_deflatebound(raw.size(), method));
  // n is declared outside the loop so that it still holds the last iteration's compressed size
  // when the ratio counter is computed.
  size_t n = 0;
  for (auto _ : state) {
    int err = 0;
    if (cmpr_deflate(out.data(), out.size(), raw.data(), raw.size(), method, &n, &err) != 0)
      state.SkipWithError("cmpr_deflate failed");
    benchmark::DoNotOptimize(out.data());
  }
  // Throughput counts uncompressed input bytes for each iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
  // Compression ratio, uncompressed over compressed: for example, 16,777,216 raw bytes compressed
  // to 8,388,608 bytes gives 2.0.
  state.counters["ratio"] = static_cast<double>(raw.size()) / static_cast<double>(n);
}

void BM_ZlibDeflate(benchmark::State &state) {
  const int method = static_cast<int>(state.range(0));
  const auto &raw = Image();
  // The output uses cmpr's bound, so a single Z_FINISH call has room to end the stream. A deflate
  // that stops short returns something other than Z_STREAM_END and marks the run as failed.
  std::vector<unsigned char> out(cmpr_deflatebound(raw.size(), method));
  for (auto _ : state) {
    z_stream s;
    // Init and deflateEnd sit inside the loop, so stream setup and teardown are timed, as they are
    // inside a one-call cmpr_deflate.
    ZlibInitDeflate(&s, method);
    // zlib's next_in is not const, hence the cast. The input is only read.
    s.next_in = const_cast<Bytef *>(raw.data());
    s.avail_in = static_cast<uInt>(raw.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    if (deflate(&s, Z_FINISH) != Z_STREAM_END) state.SkipWithError("deflate failed");
    deflateEnd(&s);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
}

void BM_CmprInflate(benchmark::State &state) {
  const int method = static_cast<int>(state.range(0));
  // The stream is made by cmpr, outside the timed loop, so cmpr and zlib inflate the same bytes.
  const auto z = Compressed(method);
  // The output buffer is exactly the raw image size, so a correct stream fills it completely.
  std::vector<unsigned char> out(Image().size());
  for (auto _ : state) {
    size_t n = 0;
    int err = 0;
    if (cmpr_inflate(out.data(), out.size(), z.data(), z.size(), method, &n, &err) != 0)
      state.SkipWithError("cmpr_inflate failed");
    benchmark::DoNotOptimize(out.data());
  }
  // Throughput counts decompressed output bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}

void BM_ZlibInflate(benchmark::State &state) {
  const int method = static_cast<int>(state.range(0));
  const auto z = Compressed(method);
  std::vector<unsigned char> out(Image().size());
  for (auto _ : state) {
    z_stream s;
    ZlibInitInflate(&s, method);
    s.next_in = const_cast<Bytef *>(z.data());
    s.avail_in = static_cast<uInt>(z.size());
    s.next_out = out.data();
    s.avail_out = static_cast<uInt>(out.size());
    // The one Z_FINISH call must end the stream, because the output has no spare room.
    if (inflate(&s, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate failed");
    inflateEnd(&s);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}

}  // namespace

// Each Arg becomes state.range(0), the method, and times are reported in milliseconds.
BENCHMARK(BM_CmprDeflate)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibDeflate)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CmprInflate)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZlibInflate)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
