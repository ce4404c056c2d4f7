// The number formatter against snprintf on every float32 bit pattern, widened
// to double, at "%g" (six significant digits). Not a CI test: it takes minutes.
//
//   gfmt_exhaustive [threads]     (default: the hardware's threads)
//
// Prints the count of differing patterns (and the first few); exit status 0
// when there are none, 1 otherwise.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "omxpack/num/gfmt.h"

int main(int argc, char **argv) {
  unsigned threads = argc > 1 ? static_cast<unsigned>(std::atoi(argv[1]))
                              : std::thread::hardware_concurrency();
  if (threads < 1) threads = 1;
  constexpr std::uint64_t kPatterns = 1ULL << 32;
  constexpr std::uint64_t kChunk = 1ULL << 20;
  std::atomic<std::uint64_t> next{0}, differing{0};
  std::mutex report;
  auto work = [&] {
    char mine[64], ref[64];
    for (;;) {
      const std::uint64_t start = next.fetch_add(kChunk);
      if (start >= kPatterns) return;
      for (std::uint64_t u = start; u < start + kChunk; ++u) {
        const std::uint32_t bits = static_cast<std::uint32_t>(u);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        *gfmt_g(mine, f, 6) = '\0';
        std::snprintf(ref, sizeof ref, "%g", static_cast<double>(f));
        if (std::strcmp(mine, ref) != 0 && differing.fetch_add(1) < 20) {
          std::lock_guard<std::mutex> lock(report);
          std::printf("0x%08x: \"%s\", snprintf \"%s\"\n", bits, mine, ref);
        }
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
  for (auto &t : pool) t.join();
  std::printf("%llu of %llu float32 patterns differ from snprintf(\"%%g\")\n",
              static_cast<unsigned long long>(differing.load()),
              static_cast<unsigned long long>(kPatterns));
  return differing.load() ? 1 : 0;
}
