// Affine resampling and binning of a 2048 x 2048 float image.
// Baselines (written here): a plain bilinear loop over the output pixels
// (point mapped in double, four neighbours inside the array, no dummies, no
// minimum fraction), and a plain 2 x 2 block sum without dummies.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include "vexapack/VexaImage.h"
#include "vexapack/VexaRoutine.h"

namespace {

// kDim * kDim = 4194304 fits in int, so the item counts below need no wider type.
constexpr int kDim = 2048;

// The fixed seed 11 gives the same image in every run. Each pixel draws p first and becomes -1
// with probability dummy_fraction; otherwise it takes u in [0, 1000). With 0.01, about 41943 of
// the 4194304 pixels are -1.
std::vector<float> Noise(float dummy_fraction) {
  std::vector<float> v(static_cast<size_t>(kDim) * kDim);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(0.0f, 1000.0f), p(0.0f, 1.0f);
  for (float &x : v) x = p(rng) < dummy_fraction ? -1.0f : u(rng);
  return v;
}

// A rotation by deg degrees about the image centre, input to output indices.
void Rotation(double t[3][2], double deg = 0.5) {
  const double a = deg * 3.14159265358979323846 / 180.0, c = std::cos(a), s = std::sin(a);
  // m is the centre index, 1023.5.
  const double m = 0.5 * (kDim - 1);
  t[0][0] = c;
  t[0][1] = s;
  t[1][0] = -s;
  t[1][1] = c;
  // The offsets keep the centre fixed: with i1 = i2 = m, c*m - s*m + t[2][0] and s*m + c*m +
  // t[2][1] both reduce to m.
  t[2][0] = m - (c * m - s * m);
  t[2][1] = m - (s * m + c * m);
}

// Arguments: with dummies (1) or without (0); the angle in tenths of a degree.
void BM_AffineFloat2d(benchmark::State &state) {
  // With range 1 the dummy passed is -1, the value Noise writes; with range 0 the image has no -1
  // pixels.
  const float dummy = state.range(0) ? -1.0f : 0.0f;
  std::vector<float> in = Noise(state.range(0) ? 0.01f : 0.0f), out(in.size());
  for (auto _ : state) {
    double t[3][2];
    // The second argument is the angle in tenths of a degree: 5 gives 0.5 and 450 gives 45.
    Rotation(t, 0.1 * static_cast<double>(state.range(1)));
    int status;
    AffineFloat2d(in.data(), nullptr, kDim, kDim, dummy, 0.1f, out.data(), nullptr, kDim, kDim,
                  -1.0f, 0.1f, t, -1, 1, &status);
    benchmark::DoNotOptimize(out.data());
  }
  // Items are output pixels, one per input pixel here.
  state.SetItemsProcessed(state.iterations() * kDim * kDim);
}
BENCHMARK(BM_AffineFloat2d)
    ->Args({0, 5})
    ->Args({1, 5})
    ->Args({1, 10})
    ->Args({1, 100})
    ->Args({1, 450})
    ->Unit(benchmark::kMillisecond);

void BM_PlainBilinear(benchmark::State &state) {
  std::vector<float> in = Noise(0.0f), out(in.size());
  double t[3][2];
  Rotation(t);
  // After inversion, t maps output indices back to input indices, so the loop visits each output
  // pixel once.
  invert_amat(t, t);
  for (auto _ : state) {
    for (int i2 = 0; i2 < kDim; ++i2)
      for (int i1 = 0; i1 < kDim; ++i1) {
        const float u1 = static_cast<float>(t[0][0] * i1 + t[1][0] * i2 + t[2][0]);
        const float u2 = static_cast<float>(t[0][1] * i1 + t[1][1] * i2 + t[2][1]);
        float r = -1.0f;
        // The strict bound kDim - 1 keeps j1 + 1 and j2 + 1 inside the array; points outside keep
        // -1.
        if (u1 >= 0.0f && u2 >= 0.0f && u1 < kDim - 1 && u2 < kDim - 1) {
          // For u >= 0 the cast to int truncates, which equals the floor.
          const int j1 = static_cast<int>(u1), j2 = static_cast<int>(u2);
          const float a = u1 - j1, b = u2 - j2;
          const float *p = in.data() + j1 + static_cast<std::ptrdiff_t>(j2) * kDim;
          // The four weights add to 1: a = 0.25 and b = 0.5 give 0.375, 0.125, 0.375 and 0.125.
          r = (1 - a) * (1 - b) * p[0] + a * (1 - b) * p[1] + (1 - a) * b * p[kDim] +
              a * b * p[kDim + 1];
        }
        out[i1 + static_cast<std::ptrdiff_t>(i2) * kDim] = r;
      }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kDim * kDim);
}
BENCHMARK(BM_PlainBilinear)->Unit(benchmark::kMillisecond);

void BM_AffineFloat2dIntegrating(benchmark::State &state) {
  // The variance array of ones and its output are passed along with the image; Noise(0.0f) leaves
  // no -1 pixels.
  std::vector<float> in = Noise(0.0f), var(in.size(), 1.0f), out(in.size()), vout(in.size());
  for (auto _ : state) {
    double t[3][2];
    Rotation(t);
    int status;
    AffineFloat2d(in.data(), var.data(), kDim, kDim, 0.0f, 0.1f, out.data(), vout.data(), kDim,
                  kDim, -1.0f, 0.1f, t, -1, 1, &status);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kDim * kDim);
}
BENCHMARK(BM_AffineFloat2dIntegrating)->Unit(benchmark::kMillisecond);

void BM_RebinFloat2d(benchmark::State &state) {
  const float dummy = state.range(0) ? -1.0f : 0.0f;
  // 2 x 2 binning makes a 1024 x 1024 output, a quarter of the input.
  std::vector<float> in = Noise(state.range(0) ? 0.01f : 0.0f), out(in.size() / 4);
  for (auto _ : state) {
    // d1 and d2 are passed by pointer, so they are set again before every call.
    long d1 = kDim, d2 = kDim;
    rebin_float_2d(in.data(), out.data(), &d1, &d2, dummy, 0.1f, 2, 2, 0);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kDim * kDim);
}
BENCHMARK(BM_RebinFloat2d)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RebinData2dWithVariance(benchmark::State &state) {
  std::vector<float> in = Noise(0.01f), var(in.size(), 1.0f), out(in.size() / 4), vout(out.size());
  for (auto _ : state) {
    long d1 = kDim, d2 = kDim;
    rebin_data_2d(in.data(), out.data(), var.data(), vout.data(), &d1, &d2, -1.0f, 0.1f, 2, 2, 0);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kDim * kDim);
}
BENCHMARK(BM_RebinData2dWithVariance)->Unit(benchmark::kMillisecond);

void BM_Plain2x2BlockSum(benchmark::State &state) {
  std::vector<float> in = Noise(0.0f), out(in.size() / 4);
  const int n = kDim / 2;
  for (auto _ : state) {
    for (int o2 = 0; o2 < n; ++o2) {
      // r0 and r1 are input rows 2*o2 and 2*o2 + 1, which feed output row o2.
      const float *r0 = in.data() + static_cast<std::ptrdiff_t>(2 * o2) * kDim, *r1 = r0 + kDim;
      float *o = out.data() + static_cast<std::ptrdiff_t>(o2) * n;
      // For o1 = 3, columns 6 and 7 of both rows are summed.
      for (int o1 = 0; o1 < n; ++o1) o[o1] = r0[2 * o1] + r0[2 * o1 + 1] + r1[2 * o1] + r1[2 * o1 + 1];
    }
    benchmark::DoNotOptimize(out.data());
  }
  // Items count the input pixels, four for each output pixel.
  state.SetItemsProcessed(state.iterations() * kDim * kDim);
}
BENCHMARK(BM_Plain2x2BlockSum)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
