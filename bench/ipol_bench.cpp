// Speed of the dummy-aware rebinning and of the area integration over a whole
// 2048 x 2048 float image, in time per output pixel (counter per_output):
// BM_IpolRebin2 against the plain loops BM_BaselineSumFloats and
// BM_BaselineBlockSum2x2 that read the same floats, and BM_IntegrateRow (the
// row routines Isum2ldwRow and Isum2ldwERow, one call per output row)
// against BM_Integrate (one per-call routine call per output pixel) over the
// same rectangles into the same outputs; BM_IntegrateSquares: the unit
// squares of a 1-degree rotation, Isum2ldwESquares per output row against
// Isum2ldwE per output pixel.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "omxpack/num/ipol.h"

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

// An integration of the whole image onto an output of kDim/step pixels per
// axis: each output pixel integrates the input rectangle of width step
// starting at 0.3 + i*step - 0.5, the positions accumulated step by step as
// the curve program does. Run times the whole output, row(a2, o, vo) filling
// the output row at a2 (values o, variances vo).
struct Integration {
  Routine routine;
  float step;
  int nout;
  std::vector<float> in, var, out, vout;
  explicit Integration(const benchmark::State &state)
      : routine(static_cast<Routine>(state.range(0))),
        step(static_cast<float>(state.range(1)) / 4.0f),
        nout(static_cast<int>(kDim / step) - 1),
        in(Image()),
        var(Variance()),
        out(static_cast<size_t>(nout) * nout),
        vout(out.size()) {}
  template <class Row>
  void Run(benchmark::State &state, Row row) {
    for (auto _ : state) {
      float a2 = -0.2f;
      for (int i2 = 0; i2 < nout; ++i2, a2 += step)
        row(a2, out.data() + static_cast<size_t>(i2) * nout,
            vout.data() + static_cast<size_t>(i2) * nout);
      benchmark::DoNotOptimize(out.data());
      benchmark::DoNotOptimize(vout.data());
      benchmark::ClobberMemory();
    }
    PerOutput(state, static_cast<double>(out.size()));
  }
};

// One per-call routine call per output pixel.
void BM_Integrate(benchmark::State &state) {
  Integration g(state);
  float *in = g.in.data(), *var = g.var.data();
  const float step = g.step;
  g.Run(state, [&](float a2, float *o, float *vo) {
    float a1 = -0.2f;
    for (int i1 = 0; i1 < g.nout; ++i1, a1 += step) {
      float sum, weight, varsum = 0.0f, varweight = 1.0f;
      int cnt;
      if (g.routine == kIsum2ldw)
        cnt = Isum2ldw(in, kDim, kDim, kDummy, kDDummy, a1, a2, a1 + step, a2 + step, &sum,
                       &weight);
      else if (g.routine == kIsum2ldwEe)
        cnt = Isum2ldwEe(in, var, kDim, kDim, kDummy, kDDummy, a1, a2, a1 + step, a2 + step, &sum,
                         &weight, &varsum, &varweight);
      else
        cnt = Isum2ldwEw(in, var, kDim, kDim, kDummy, kDDummy, a1, a2, a1 + step, a2 + step, &sum,
                         &weight, &varsum, &varweight);
      o[i1] = cnt ? sum / weight : kDummy;
      vo[i1] = varsum / (varweight * varweight);
    }
  });
}
// Second argument: the rectangle width in quarter pixels (4: unit squares,
// which Isum2ldw interpolates; 8: 2 x 2 pixels; 5: 1.25 pixels).
void IntegrateArgs(benchmark::internal::Benchmark *b) {
  b->ArgNames({"routine", "width4"})
      ->Args({kIsum2ldw, 8})
      ->Args({kIsum2ldwEe, 8})
      ->Args({kIsum2ldwEw, 8})
      ->Args({kIsum2ldw, 5})
      ->Args({kIsum2ldwEe, 5})
      ->Args({kIsum2ldw, 4})
      ->Args({kIsum2ldwEe, 4})
      ->Unit(benchmark::kMillisecond);
}
BENCHMARK(BM_Integrate)->Apply(IntegrateArgs);

// The same rectangles and outputs as BM_Integrate, one call of the row
// routines per output row (Isum2ldwRow, and Isum2ldwERow with the weighting
// set to equal or weighted).
void BM_IntegrateRow(benchmark::State &state) {
  Integration g(state);
  float *in = g.in.data(), *var = g.var.data();
  const float step = g.step;
  const size_t n = static_cast<size_t>(g.nout);
  std::vector<float> sum(n), weight(n), varsum(n, 0.0f), varweight(n, 1.0f);
  std::vector<int> cnt(n);
  const int weighting = Ipolweight(0);
  Ipolweight(g.routine == kIsum2ldwEw ? IPOL_WEIGHTED : IPOL_EQUAL);
  g.Run(state, [&](float a2, float *o, float *vo) {
    if (g.routine == kIsum2ldw)
      Isum2ldwRow(in, kDim, kDim, kDummy, kDDummy, -0.2f, step, g.nout, a2, a2 + step, sum.data(),
                  weight.data(), cnt.data());
    else
      Isum2ldwERow(in, var, kDim, kDim, kDummy, kDDummy, -0.2f, step, g.nout, a2, a2 + step,
                   sum.data(), weight.data(), varsum.data(), varweight.data(), cnt.data());
    for (size_t i1 = 0; i1 < n; ++i1) {
      o[i1] = cnt[i1] ? sum[i1] / weight[i1] : kDummy;
      vo[i1] = varsum[i1] / (varweight[i1] * varweight[i1]);
    }
  });
  Ipolweight(weighting);
}
BENCHMARK(BM_IntegrateRow)->Apply(IntegrateArgs);

// The unit squares centred on the points of a 1-degree rotation about the
// image centre, as the integrating mode of the affine resampling takes them,
// with the variance weighting equal or weighted: Isum2ldwESquares once per
// output row (squares 1), or Isum2ldwE once per output pixel (squares 0).
void BM_IntegrateSquares(benchmark::State &state) {
  const bool rows = state.range(0) != 0;
  std::vector<float> in(Image()), var(Variance()), out(in.size()), vout(in.size());
  const size_t n = kDim;
  std::vector<float> u1(n), u2(n), sum(n), weight(n), varsum(n), varweight(n);
  std::vector<int> cnt(n);
  const int weighting = Ipolweight(0);
  Ipolweight(state.range(1) ? IPOL_WEIGHTED : IPOL_EQUAL);
  const double c = std::cos(0.0174533), s = std::sin(0.0174533), m = (kDim - 1) / 2.0;
  for (auto _ : state) {
    for (int i2 = 0; i2 < kDim; ++i2) {
      for (int i1 = 0; i1 < kDim; ++i1) {
        u1[i1] = static_cast<float>(c * (i1 - m) - s * (i2 - m) + m);
        u2[i1] = static_cast<float>(s * (i1 - m) + c * (i2 - m) + m);
      }
      if (rows)
        Isum2ldwESquares(in.data(), var.data(), kDim, kDim, kDummy, kDDummy, u1.data(), u2.data(),
                         kDim, sum.data(), weight.data(), varsum.data(), varweight.data(),
                         cnt.data());
      else
        for (size_t k = 0; k < n; ++k)
          cnt[k] = Isum2ldwE(in.data(), var.data(), kDim, kDim, kDummy, kDDummy,
                             static_cast<float>(u1[k] - 0.5), static_cast<float>(u2[k] - 0.5),
                             static_cast<float>(u1[k] + 0.5), static_cast<float>(u2[k] + 0.5),
                             &sum[k], &weight[k], &varsum[k], &varweight[k]);
      float *o = out.data() + static_cast<size_t>(i2) * n;
      float *vo = vout.data() + static_cast<size_t>(i2) * n;
      for (size_t k = 0; k < n; ++k) {
        o[k] = cnt[k] ? sum[k] / weight[k] : kDummy;
        vo[k] = varsum[k] / (varweight[k] * varweight[k]);
      }
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(vout.data());
    benchmark::ClobberMemory();
  }
  PerOutput(state, static_cast<double>(out.size()));
  Ipolweight(weighting);
}
BENCHMARK(BM_IntegrateSquares)
    ->ArgNames({"squares", "weighted"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
