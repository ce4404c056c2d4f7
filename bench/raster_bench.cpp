// Reordering a 2048 x 2048 float image into the normal raster from each
// orientation (2-4 mirrors, 5-8 transposes), out of place and in place.
//
// Baseline: a cache-bypassing copy of the same array (BM_StreamCopy:
// streaming stores, as the reordering writes arrays of this size); memcpy
// is shown beside it. Compare each reordering's time with BM_StreamCopy.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "raster.h"

namespace {

constexpr long kSide = 2048;
constexpr size_t kCount = static_cast<size_t>(kSide) * kSide;

std::vector<float> &source() {
  static std::vector<float> src = [] {
    std::vector<float> v(kCount);
    for (size_t i = 0; i < kCount; ++i) v[i] = static_cast<float>(i % 65521);
    return v;
  }();
  return src;
}

void BM_Memcpy(benchmark::State &state) {
  std::vector<float> &src = source();
  std::vector<float> dest(kCount, 0.0f);
  for (auto _ : state) {
    std::memcpy(dest.data(), src.data(), kCount * sizeof(float));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kCount * sizeof(float)));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

// The same bytes copied with streaming stores, which bypass the caches.
void BM_StreamCopy(benchmark::State &state) {
  std::vector<float> &src = source();
  std::vector<float> dest(kCount, 0.0f);
  for (auto _ : state) {
#if defined(__SSE2__)
    for (size_t i = 0; i + 4 <= kCount; i += 4)
      _mm_stream_si128(reinterpret_cast<__m128i *>(dest.data() + i),
                       _mm_loadu_si128(reinterpret_cast<const __m128i *>(src.data() + i)));
    _mm_sfence();
#else
    std::memcpy(dest.data(), src.data(), kCount * sizeof(float));
#endif
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kCount * sizeof(float)));
}
BENCHMARK(BM_StreamCopy)->Unit(benchmark::kMillisecond);

void BM_Reorder(benchmark::State &state) {
  std::vector<float> &src = source();
  std::vector<float> dest(kCount, 0.0f);
  const long dim[3] = {2, kSide, kSide};
  const long number = state.range(0);
  for (auto _ : state) {
    int err = 0;
    raster_normalization(dest.data(), src.data(), dim, number, sizeof(float), &err);
    benchmark::ClobberMemory();
    if (err) state.SkipWithError("reordering failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kCount * sizeof(float)));
}
BENCHMARK(BM_Reorder)->DenseRange(2, 8)->Unit(benchmark::kMillisecond);

// In place: mirrors exchange rows through a one-row copy; transposes copy
// the source aside first.
void BM_ReorderInPlace(benchmark::State &state) {
  std::vector<float> data = source();
  const long dim[3] = {2, kSide, kSide};
  const long number = state.range(0);
  for (auto _ : state) {
    int err = 0;
    raster_normalization(data.data(), data.data(), dim, number, sizeof(float), &err);
    benchmark::ClobberMemory();
    if (err) state.SkipWithError("reordering failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kCount * sizeof(float)));
}
BENCHMARK(BM_ReorderInPlace)->DenseRange(2, 8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
