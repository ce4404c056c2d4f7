// Per-number cost of writing the numbers of a text curve in the "%g" style:
// the 2 x 2 means of a detector image of counts (single precision, widened)
// alternating with their errors (square roots in double), as vexa_curves
// writes them. BM_GfmtCurve takes the numbers of a whole curve text in file
// order: per line an abscissa (a float near -0.15 .. 0.15), the values and
// errors of a column of means, then as many dummies (1024) with error -1, so
// that the layout (integer digits, digits kept) changes from number to number.
//
// Baseline: snprintf(buf, n, "%g", v) (BM_Snprintf). Counters: ns_per_value
// for both, and on BM_Gfmt snprintf_ns_per_value and ratio_to_snprintf
// (gfmt time / snprintf time), both passes timed in the same process, best
// of three. BM_Gfmt also checks every text against snprintf's once.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_util.h"
#include "omxpack/num/gfmt.h"

namespace {

constexpr int kSide = 1024;

const std::vector<double> &values() {
  static const std::vector<double> v = [] {
    const std::vector<float> img = bench::ScatteringImage(2 * kSide);
    std::vector<double> out;
    out.reserve(2 * static_cast<size_t>(kSide) * kSide);
    for (int j = 0; j < kSide; ++j)
      for (int i = 0; i < kSide; ++i) {
        auto at = [&](int di, int dj) {
          return img[static_cast<size_t>(2 * j + dj) * (2 * kSide) + 2 * i + di];
        };
        const float mean = (at(0, 0) + at(1, 0) + at(0, 1) + at(1, 1)) / 4.0f;
        out.push_back(mean);
        out.push_back(std::sqrt(static_cast<double>(mean)));
      }
    return out;
  }();
  return v;
}

// The numbers of the curve text, in file order.
const std::vector<double> &curve_values() {
  static const std::vector<double> v = [] {
    const std::vector<double> &pairs = values();
    std::vector<double> out;
    out.reserve(static_cast<size_t>(kSide) * (1 + 4 * kSide));
    for (int i = 0; i < kSide; ++i) {
      out.push_back(static_cast<float>((static_cast<float>(i) - 511.65f) * 2.8664e-4f));
      for (int j = 0; j < kSide; ++j) {
        const size_t at = 2 * (static_cast<size_t>(j) * kSide + i);
        out.push_back(pairs[at]);
        out.push_back(pairs[at + 1]);
      }
      for (int j = 0; j < kSide; ++j) {
        out.push_back(1024.0);
        out.push_back(-1.0);
      }
    }
    return out;
  }();
  return v;
}

// Bytes written by a pass (kept so that the work is not optimised away).
size_t snprintf_pass(const std::vector<double> &in, char *buf) {
  size_t total = 0;
  for (double v : in) total += static_cast<size_t>(std::snprintf(buf, 32, "%g", v));
  return total;
}

size_t gfmt_pass(const std::vector<double> &in, char *buf) {
  size_t total = 0;
  for (double v : in) total += static_cast<size_t>(gfmt_g(buf, v, 6) - buf);
  return total;
}

void BM_Snprintf(benchmark::State &state) {
  const auto &in = values();
  char buf[64];
  for (auto _ : state) benchmark::DoNotOptimize(snprintf_pass(in, buf));
  const double s = bench::BestSeconds([&] { benchmark::DoNotOptimize(snprintf_pass(in, buf)); });
  state.counters["ns_per_value"] = s * 1e9 / static_cast<double>(in.size());
}

// The curve's numbers written one after the other, a tab after each, into
// a 256 KiB chunk that starts again when full, as vexa_curves writes them.
size_t gfmt_text_pass(const std::vector<double> &in, std::vector<char> *chunk) {
  size_t total = 0;
  char *const begin = chunk->data(), *const last = begin + chunk->size() - kGfmtMaxChars - 1;
  char *p = begin;
  for (double v : in) {
    if (p > last) {
      total += static_cast<size_t>(p - begin);
      p = begin;
    }
    p = gfmt_g(p, v, 6);
    *p++ = '\t';
  }
  return total + static_cast<size_t>(p - begin);
}

void run_gfmt(benchmark::State &state, const std::vector<double> &in) {
  char buf[64], ref[64];
  for (double v : in) {
    *gfmt_g(buf, v, 6) = '\0';
    std::snprintf(ref, sizeof ref, "%g", v);
    if (std::strcmp(buf, ref) != 0) {
      state.SkipWithError("a text differs from snprintf's");
      return;
    }
  }
  for (auto _ : state) benchmark::DoNotOptimize(gfmt_pass(in, buf));
  const double s = bench::BestSeconds([&] { benchmark::DoNotOptimize(snprintf_pass(in, buf)); });
  const double g = bench::BestSeconds([&] { benchmark::DoNotOptimize(gfmt_pass(in, buf)); });
  state.counters["ns_per_value"] = g * 1e9 / static_cast<double>(in.size());
  state.counters["snprintf_ns_per_value"] = s * 1e9 / static_cast<double>(in.size());
  state.counters["ratio_to_snprintf"] = g / s;
}

void BM_Gfmt(benchmark::State &state) { run_gfmt(state, values()); }
void BM_GfmtCurve(benchmark::State &state) {
  run_gfmt(state, curve_values());
  std::vector<char> chunk(256 * 1024);
  const double t = bench::BestSeconds([&] { benchmark::DoNotOptimize(gfmt_text_pass(curve_values(), &chunk)); });
  state.counters["text_ns_per_value"] = t * 1e9 / static_cast<double>(curve_values().size());
}

}  // namespace

BENCHMARK(BM_Snprintf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gfmt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GfmtCurve)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
