// The number formatter against snprintf on every float32 bit pattern, widened
// to double, at "%g" (six significant digits); or on random doubles. Not a
// CI test: it takes minutes.
//
//   gfmt_exhaustive [threads]             every float32 pattern
//   gfmt_exhaustive threads doubles N     N random double bit patterns (every
//                                         exponent) and N doubles 10^u, u
//                                         uniform in -30 .. 30
//
// Threads default to the hardware's. Prints the count of differing values
// (and the first few); exit status 0 when there are none, 1 otherwise.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "omxpack/num/gfmt.h"

namespace {

std::atomic<std::uint64_t> differing{0};
std::mutex report;

void check(double v) {
  char mine[64], ref[64];
  *gfmt_g(mine, v, 6) = '\0';
  std::snprintf(ref, sizeof ref, "%g", v);
  if (std::strcmp(mine, ref) != 0 && differing.fetch_add(1) < 20) {
    std::lock_guard<std::mutex> lock(report);
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    std::printf("0x%016llx: \"%s\", snprintf \"%s\"\n", static_cast<unsigned long long>(bits), mine,
                ref);
  }
}

}  // namespace

int main(int argc, char **argv) {
  unsigned threads = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1]))
                              : std::thread::hardware_concurrency();
  if (threads < 1) threads = 1;
  const bool doubles = argc > 3 && std::strcmp(argv[2], "doubles") == 0;
  // The float32 patterns, or the random doubles (a pair per index).
  const std::uint64_t count = doubles ? std::strtoull(argv[3], nullptr, 10) : 1ULL << 32;
  constexpr std::uint64_t kChunk = 1ULL << 20;
  std::atomic<std::uint64_t> next{0};
  auto work = [&] {
    for (;;) {
      const std::uint64_t start = next.fetch_add(kChunk);
      if (start >= count) return;
      const std::uint64_t end = start + kChunk < count ? start + kChunk : count;
      if (doubles) {
        std::mt19937_64 gen(start);  // one stream per chunk: reproducible
        std::uniform_real_distribution<double> decades(-30.0, 30.0);
        for (std::uint64_t u = start; u < end; ++u) {
          const std::uint64_t bits = gen();
          double v;
          std::memcpy(&v, &bits, sizeof v);
          check(v);
          check(std::pow(10.0, decades(gen)));
        }
        continue;
      }
      for (std::uint64_t u = start; u < end; ++u) {
        const std::uint32_t bits = static_cast<std::uint32_t>(u);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        check(f);
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
  for (auto &t : pool) t.join();
  if (doubles)
    std::printf("%llu of %llu random doubles differ from snprintf(\"%%g\")\n",
                static_cast<unsigned long long>(differing.load()),
                static_cast<unsigned long long>(2 * count));
  else
    std::printf("%llu of %llu float32 patterns differ from snprintf(\"%%g\")\n",
                static_cast<unsigned long long>(differing.load()),
                static_cast<unsigned long long>(count));
  return differing.load() ? 1 : 0;
}
