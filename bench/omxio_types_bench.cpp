// Conversion of a 2048 x 2048 array as read from a file into floats in the
// normal raster, against memcpy and fread of the same bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "bench_util.h"
#include "omxpack/omxio/omxio.h"
#include "omxpack/omxio/omxio_types_internal.h"

namespace {

constexpr long kSide = 2048;
constexpr size_t kCount = static_cast<size_t>(kSide) * kSide;
constexpr size_t kBytes = kCount * 4;
const long kDim[] = {2, kSide, kSide};

// Each element i is stored as i times 2654435761 cut to 32 bits, copied in the machine's own byte
// order: i = 1 gives 2654435761 and i = 2 gives 5308871522 - 4294967296 = 1013904226, so
// neighbouring words differ in every byte.
std::vector<unsigned char> Stored32() {
  std::vector<unsigned char> bytes(kBytes);
  for (size_t i = 0; i < kCount; ++i) {
    uint32_t v = static_cast<uint32_t>(i * 2654435761u);
    std::memcpy(bytes.data() + 4 * i, &v, 4);
  }
  return bytes;
}

// All benchmarks report kBytes per iteration, the size of the float result, so their rates can be
// compared even when the input is smaller.
void SetBytes(benchmark::State &state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBytes));
}

// The floor for moving these bytes in memory; ClobberMemory keeps the copy from being dropped as
// unused.
void BM_Memcpy(benchmark::State &state) {
  std::vector<unsigned char> src = Stored32(), dst(kBytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), kBytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

// fread of the same bytes from a file in the page cache into a buffer.
void BM_Fread(benchmark::State &state) {
  std::string name = bench::ScratchFile("fread.bin");
  {
    std::vector<unsigned char> src = Stored32();
    FILE *f = std::fopen(name.c_str(), "wb");
    // A failed open or short write skips the benchmark before anything is timed.
    if (!f || std::fwrite(src.data(), 1, kBytes, f) != kBytes) {
      state.SkipWithError("cannot write the bench file");
      if (f) std::fclose(f);
      return;
    }
    std::fclose(f);
  }
  std::vector<unsigned char> dst(kBytes);
  // The file is opened once and rewound in each iteration, so only the fread is timed, not the
  // open and close.
  FILE *f = std::fopen(name.c_str(), "rb");
  for (auto _ : state) {
    std::rewind(f);
    if (std::fread(dst.data(), 1, kBytes, f) != kBytes) state.SkipWithError("short read");
    benchmark::DoNotOptimize(dst.data());
  }
  std::fclose(f);
  // The scratch file is removed once the timing ends.
  std::remove(name.c_str());
  SetBytes(state);
}
BENCHMARK(BM_Fread)->Unit(benchmark::kMillisecond);

// The conversion core into a caller's buffer (the source stays intact, so
// every iteration does the same work).
void Convert(benchmark::State &state, int data_type, int byte_order) {
  // The fourth argument is 0 here, so src is never changed and every iteration converts the same
  // stored words into dst.
  std::vector<unsigned char> src = Stored32();
  std::vector<float> dst(kCount);
  for (auto _ : state) {
    void *result = nullptr;
    size_t cap = 0, len = 0;
    int err = 0;
    // A nonzero return marks the benchmark as skipped; result, cap and len are reset before each
    // call.
    if (omx_convert_data_array(src.data(), kBytes, kBytes, 0, data_type, byte_order, 0, kDim, 1,
                               MFloat, dst.data(), kBytes, &result, &cap, &len, &err) != 0)
      state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}

void BM_NativeFloatToFloat(benchmark::State &state) {
  // The stored order is given as omx_byteorder(), the same order Stored32 wrote with memcpy.
  Convert(state, FloatIEEE32, omx_byteorder());
}
BENCHMARK(BM_NativeFloatToFloat)->Unit(benchmark::kMillisecond);

void BM_SwappedInt32ToFloat(benchmark::State &state) {
  // Whichever order omx_byteorder() does not report is chosen, so every word is byte-swapped
  // before it becomes a float.
  Convert(state, Signed32, omx_byteorder() == LowByteFirst ? HighByteFirst : LowByteFirst);
}
BENCHMARK(BM_SwappedInt32ToFloat)->Unit(benchmark::kMillisecond);

// In place in the buffer the array was read into: the swap and conversion
// alternate between stored and converted form, which costs the same.
void BM_SwappedInt32ToFloatInPlace(benchmark::State &state) {
  std::vector<unsigned char> buffer = Stored32();
  for (auto _ : state) {
    void *result = nullptr;
    size_t cap = 0, len = 0;
    int err = 0;
    // With the fourth argument 1 and no destination buffer (nullptr, 0), the result goes into
    // buffer itself.
    if (omx_convert_data_array(buffer.data(), kBytes, kBytes, 1, Signed32, HighByteFirst, 0, kDim,
                               1, MFloat, nullptr, 0, &result, &cap, &len, &err) != 0)
      state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}
BENCHMARK(BM_SwappedInt32ToFloatInPlace)->Unit(benchmark::kMillisecond);

void BM_SwappedInt16ToFloat(benchmark::State &state) {
  std::vector<unsigned char> src = Stored32();
  // Cutting the buffer to 2 bytes per element leaves kCount 16-bit values taken from the first
  // half of the 32-bit pattern.
  src.resize(kCount * 2);
  std::vector<float> dst(kCount);
  for (auto _ : state) {
    void *result = nullptr;
    size_t cap = 0, len = 0;
    int err = 0;
    // The two length arguments take src.size(), half of kBytes, while dst still holds kCount
    // floats.
    if (omx_convert_data_array(src.data(), src.size(), src.size(), 0, Signed16, HighByteFirst, 0,
                               kDim, 1, MFloat, dst.data(), kBytes, &result, &cap, &len,
                               &err) != 0)
      state.SkipWithError("conversion failed");
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}
BENCHMARK(BM_SwappedInt16ToFloat)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
