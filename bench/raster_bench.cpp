// Reordering a 2048 x 2048 float image into the normal raster from each
// orientation (2-4 mirrors, 5-8 transposes), out of place and in place.
//
// Baseline: a cache-bypassing copy of the same array (BM_StreamCopy:
// streaming stores, as the reordering writes arrays of this size); memcpy
// is shown beside it. Compare each reordering's time with BM_StreamCopy.
//
// Second baselines for the transposes, written here: a plain tiled
// transpose (32 x 32 tiles, element by element) out of place and in place,
// and, in place, tile pairs across the diagonal exchanged row by row without
// transposing them (BM_BlockPairSwapInPlace): the memory traffic of an in-place
// transpose without its shuffles.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "omxpack/num/raster.h"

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

// In place: mirrors exchange elements pairwise from both ends, square
// transposes exchange blocks across the diagonal; nothing is copied aside.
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

constexpr long kTile = 32;

void BM_PlainTiledTranspose(benchmark::State &state) {
  std::vector<float> &src = source();
  std::vector<float> dest(kCount, 0.0f);
  for (auto _ : state) {
    for (long b0 = 0; b0 < kSide; b0 += kTile)
      for (long a0 = 0; a0 < kSide; a0 += kTile)
        for (long b = b0; b < b0 + kTile; ++b)
          for (long a = a0; a < a0 + kTile; ++a) dest[a * kSide + b] = src[b * kSide + a];
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kCount * sizeof(float)));
}
BENCHMARK(BM_PlainTiledTranspose)->Unit(benchmark::kMillisecond);

void BM_PlainTiledTransposeInPlace(benchmark::State &state) {
  std::vector<float> data = source();
  for (auto _ : state) {
    for (long i0 = 0; i0 < kSide; i0 += kTile)
      for (long j0 = i0; j0 < kSide; j0 += kTile)
        for (long i = i0; i < i0 + kTile; ++i)
          for (long j = (i0 == j0 ? i + 1 : j0); j < j0 + kTile; ++j)
            std::swap(data[i * kSide + j], data[j * kSide + i]);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kCount * sizeof(float)));
}
BENCHMARK(BM_PlainTiledTransposeInPlace)->Unit(benchmark::kMillisecond);

// Tiles (i, j) and (j, i) of 16 x 16 elements exchanged, row r of one with
// row r of the other: every element read and written once, in the order of
// a tiled in-place transpose, with no shuffles.
void BM_BlockPairSwapInPlace(benchmark::State &state) {
  std::vector<float> data = source();
  constexpr long kBlock = 16;
  for (auto _ : state) {
    for (long i = 0; i < kSide; i += kBlock)
      for (long j = i + kBlock; j < kSide; j += kBlock)
        for (long r = 0; r < kBlock; ++r)
          std::swap_ranges(data.begin() + (i + r) * kSide + j,
                           data.begin() + (i + r) * kSide + j + kBlock,
                           data.begin() + (j + r) * kSide + i);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kCount * sizeof(float)));
}
BENCHMARK(BM_BlockPairSwapInPlace)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
