// Speed of the dummy-aware rebinning and of the area integration over a whole
// 2048 x 2048 float image, in time per output pixel, against plain loops that
// read the same floats.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <vector>

#include "ipol.h"

namespace {

constexpr int kDim = 2048;
constexpr float kDummy = -1.0f;
constexpr float kDDummy = 0.1f;

// A random image with about one dummy in a hundred pixels, and its variance.
const std::vector<float> &Image() {
  static const std::vector<float> img = [] {
    std::vector<float> v(static_cast<size_t>(kDim) * kDim);
    std::mt19937 gen(1);
    std::uniform_real_distribution<float> val(0.0f, 1000.0f);
    std::uniform_int_distribution<int> pct(0, 99);
    for (float &x : v) x = pct(gen) == 0 ? kDummy : val(gen);
    return v;
  }();
  return img;
}

const std::vector<float> &Variance() {
  static const std::vector<float> var = [] {
    std::vector<float> v(Image());
    for (float &x : v) x = x < 0.0f ? 1.0f : x + 1.0f;
    return v;
  }();
  return var;
}

void PerOutput(benchmark::State &state, double outputs) {
  state.counters["per_output"] = benchmark::Counter(
      outputs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Baseline: the sum of all floats of the image (per output = per float).
void BM_BaselineSumFloats(benchmark::State &state) {
  const std::vector<float> &img = Image();
  for (auto _ : state) {
    float s = 0.0f;
    for (float x : img) s += x;
    benchmark::DoNotOptimize(s);
  }
  PerOutput(state, static_cast<double>(img.size()));
}
BENCHMARK(BM_BaselineSumFloats);

// Baseline: plain 2 x 2 block sums into a 1024 x 1024 output (the floats a
// 2 x 2 rebinning reads), without dummy tests.
void BM_BaselineBlockSum2x2(benchmark::State &state) {
  const std::vector<float> &img = Image();
  std::vector<float> out(static_cast<size_t>(kDim / 2) * (kDim / 2));
  for (auto _ : state) {
    float *o = out.data();
    for (int j2 = 0; j2 < kDim; j2 += 2) {
      const float *r0 = img.data() + static_cast<size_t>(j2) * kDim, *r1 = r0 + kDim;
      for (int j1 = 0; j1 < kDim; j1 += 2) *o++ = r0[j1] + r0[j1 + 1] + r1[j1] + r1[j1 + 1];
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  PerOutput(state, static_cast<double>(out.size()));
}
BENCHMARK(BM_BaselineBlockSum2x2);

// Dummy-aware rebinning, bins b x b, averaged, into a separate output.
void BM_IpolRebin2(benchmark::State &state) {
  const int b = static_cast<int>(state.range(0));
  const bool dummy = state.range(1) != 0;
  const std::vector<float> &img = Image();
  std::vector<float> in(img), out(static_cast<size_t>(kDim / b) * (kDim / b));
  int o1 = 0, o2 = 0;
  for (auto _ : state) {
    IpolRebin2(in.data(), kDim, kDim, out.data(), &o1, &o2, dummy ? kDummy : 0.0f, kDDummy, b, b,
               1);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  PerOutput(state, static_cast<double>(out.size()));
}
BENCHMARK(BM_IpolRebin2)->ArgNames({"bin", "dummy"})->Args({2, 1})->Args({2, 0})->Args({4, 1});

enum Routine { kIsum2ldw, kIsum2ldwEe, kIsum2ldwEw };

// Integration of the whole image onto an output of kDim/step pixels per axis:
// each output pixel integrates the input rectangle of width step starting at
// 0.3 + i*step - 0.5, the positions accumulated step by step as the curve
// program does.
void BM_Integrate(benchmark::State &state) {
  const Routine routine = static_cast<Routine>(state.range(0));
  const float step = static_cast<float>(state.range(1)) / 4.0f;
  const int nout = static_cast<int>(kDim / step) - 1;
  std::vector<float> in(Image()), var(Variance());
  std::vector<float> out(static_cast<size_t>(nout) * nout), vout(out.size());
  for (auto _ : state) {
    float *o = out.data(), *vo = vout.data();
    float a2 = -0.2f;
    for (int i2 = 0; i2 < nout; ++i2, a2 += step) {
      float a1 = -0.2f;
      for (int i1 = 0; i1 < nout; ++i1, a1 += step) {
        float sum, weight, varsum = 0.0f, varweight = 1.0f;
        int cnt;
        if (routine == kIsum2ldw)
          cnt = Isum2ldw(in.data(), kDim, kDim, kDummy, kDDummy, a1, a2, a1 + step, a2 + step,
                         &sum, &weight);
        else if (routine == kIsum2ldwEe)
          cnt = Isum2ldwEe(in.data(), var.data(), kDim, kDim, kDummy, kDDummy, a1, a2, a1 + step,
                           a2 + step, &sum, &weight, &varsum, &varweight);
        else
          cnt = Isum2ldwEw(in.data(), var.data(), kDim, kDim, kDummy, kDDummy, a1, a2, a1 + step,
                           a2 + step, &sum, &weight, &varsum, &varweight);
        *o++ = cnt ? sum / weight : kDummy;
        *vo++ = varsum / (varweight * varweight);
      }
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(vout.data());
    benchmark::ClobberMemory();
  }
  PerOutput(state, static_cast<double>(out.size()));
}
// Second argument: the rectangle width in quarter pixels (4: unit squares,
// which Isum2ldw interpolates; 8: 2 x 2 pixels; 5: 1.25 pixels).
BENCHMARK(BM_Integrate)
    ->ArgNames({"routine", "width4"})
    ->Args({kIsum2ldw, 8})
    ->Args({kIsum2ldwEe, 8})
    ->Args({kIsum2ldwEw, 8})
    ->Args({kIsum2ldw, 5})
    ->Args({kIsum2ldw, 4})
    ->Args({kIsum2ldwEe, 4})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
