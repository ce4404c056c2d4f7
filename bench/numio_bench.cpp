// Per-value cost of running a compiled expression program, the hot path of
// the image programs' value programs, against the same formula in C++: one
// call per value (num_runprog) and one call for all values (num_runprog_rows).
//
// Baseline: the formula compiled as C++ (BM_CppFormula). Counters:
// ns_per_value (time per value) for all, and on the program benchmarks
// cpp_ns_per_value and ratio_to_cpp (program time / C++ time), both passes
// timed in the same process, best of three.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "bench_util.h"
#include "omxpack/num/numio.h"

namespace {

constexpr size_t kValues = 4000000;
constexpr const char *kFormula = "_x*2.5+sqrt(_x)";

const std::vector<double> &inputs() {
  static const std::vector<double> values = [] {
    std::vector<double> v(kValues);
    for (size_t i = 0; i < kValues; ++i) v[i] = static_cast<double>(i % 10007) * 0.37;
    return v;
  }();
  return values;
}

// The formula written in C++, as the compiler optimises it.
double cpp_pass(const std::vector<double> &in, std::vector<double> &out) {
  for (size_t i = 0; i < in.size(); ++i) out[i] = in[i] * 2.5 + std::sqrt(in[i]);
  return out[in.size() - 1];
}

double program_pass(NumProg *program, const std::vector<double> &in, std::vector<double> &out) {
  int err = NumSuccess;
  for (size_t i = 0; i < in.size(); ++i) out[i] = num_runprog(program, &err, in[i]);
  return out[in.size() - 1];
}

double rows_pass(NumProg *program, const std::vector<double> &in, std::vector<double> &out) {
  int err = NumSuccess;
  const double *columns[] = {in.data()};
  num_runprog_rows(program, static_cast<long>(in.size()), columns, 1, out.data(), nullptr, &err);
  return out[in.size() - 1];
}

NumProg *compiled_program() {
  int err = NumSuccess;
  NumProg *program = num_str2prog("bench", kFormula, nullptr, &err, 1, "x");
  if (!program || err) std::fprintf(stderr, "cannot compile %s: error %d\n", kFormula, err);
  return program;
}

void BM_CppFormula(benchmark::State &state) {
  const auto &in = inputs();
  std::vector<double> out(in.size());
  for (auto _ : state) benchmark::DoNotOptimize(cpp_pass(in, out));
  double cpp = bench::BestSeconds([&] { benchmark::DoNotOptimize(cpp_pass(in, out)); });
  state.counters["ns_per_value"] = cpp * 1e9 / static_cast<double>(in.size());
}

// Times pass (program, in, out) per value against the C++ formula.
template <typename Pass>
void RunProgram(benchmark::State &state, Pass pass) {
  const auto &in = inputs();
  std::vector<double> out(in.size());
  NumProg *program = compiled_program();
  if (!program) {
    state.SkipWithError("compilation failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(pass(program, in, out));
  // Direct timings of both passes (same data, same process), best of three.
  double cpp = bench::BestSeconds([&] { benchmark::DoNotOptimize(cpp_pass(in, out)); });
  double prog = bench::BestSeconds([&] { benchmark::DoNotOptimize(pass(program, in, out)); });
  state.counters["ns_per_value"] = prog * 1e9 / static_cast<double>(in.size());
  state.counters["cpp_ns_per_value"] = cpp * 1e9 / static_cast<double>(in.size());
  state.counters["ratio_to_cpp"] = prog / cpp;
  num_rmprog(program, nullptr);
}

void BM_RunProg(benchmark::State &state) { RunProgram(state, program_pass); }
void BM_RunProgRows(benchmark::State &state) { RunProgram(state, rows_pass); }

}  // namespace

BENCHMARK(BM_CppFormula)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunProg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RunProgRows)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
