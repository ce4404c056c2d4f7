// Helpers shared by the benchmark programs: a scratch directory that is
// removed with everything in it when the program ends, a realistic detector
// image of counts, and the best time of a few runs of a pass.
#ifndef VEXA_BENCH_UTIL_H
#define VEXA_BENCH_UTIL_H

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace bench {

// A fresh directory under the temporary directory, created on first use and
// removed with its files at exit; the returned text is the directory path.
inline const std::string &ScratchDir() {
  struct Dir {
    std::string path;
    Dir() {
      std::string tmpl = (std::filesystem::temp_directory_path() / "vexa_bench_XXXXXX").string();
      const char *d = ::mkdtemp(tmpl.data());
      path = d ? d : "";
    }
    ~Dir() {
      std::error_code ec;
      if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
  };
  static const Dir dir;
  return dir.path;
}

// The path of a file called name in the scratch directory.
inline std::string ScratchFile(const char *name) { return ScratchDir() + "/" + name; }

// A scattering-like side x side image of counts: a radial fall-off from a
// centre near the middle with Poisson noise, so that neighbouring values
// differ as in a detector image (and compress as one does).
inline std::vector<float> ScatteringImage(int side) {
  std::mt19937 gen(1);
  std::vector<float> img(static_cast<size_t>(side) * side);
  const double ci = side / 2.0, cj = side / 2.0 - 24.0;
  for (int j = 0; j < side; ++j)
    for (int i = 0; i < side; ++i) {
      double r = std::hypot(i - ci, j - cj) + 1.0;
      std::poisson_distribution<int> p(1e5 / (r * r) + 5.0);
      img[static_cast<size_t>(j) * side + i] = static_cast<float>(p(gen));
    }
  return img;
}

// Seconds of one call of pass, the best of three.
template <typename F>
double BestSeconds(F pass) {
  double best = 1e30;
  for (int r = 0; r < 3; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    pass();
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

}  // namespace bench

#endif  // VEXA_BENCH_UTIL_H
