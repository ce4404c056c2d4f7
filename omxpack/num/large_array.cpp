// Large arrays: aligned blocks advised for huge pages, a table of the large
// blocks given out (their capacity, needed when one is released) and a few
// released blocks kept for reuse.
#include "large_array.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

namespace {

constexpr size_t kPage = 4096;
// Large blocks given out at once that the table follows; beyond them a
// large request is served by plain malloc (still correct, not kept).
constexpr int kLiveMax = 64;

struct Block {
  void *p;
  size_t cap;  // the request rounded up to whole pages
};

// Process-wide state of the module: constant-initialised and trivially
// destructible, so that blocks released by other objects' destructors at
// exit find it intact. The kept blocks are reachable from it (no leak
// report), and released at exit.
struct State {
  std::mutex lock;
  Block live[kLiveMax];
  int n_live;
  Block kept[LargeArrayKeptMax];
  int n_kept;
  bool closed;        // after the exit handler: nothing is kept any more
  bool exit_handler;  // registered
  size_t fresh, reused;
};
constinit State state{};

void release_kept() {
  for (int i = 0; i < state.n_kept; ++i) std::free(state.kept[i].p);
  state.n_kept = 0;
}

void at_exit() {
  std::lock_guard<std::mutex> guard(state.lock);
  release_kept();
  state.closed = true;
}

// A fresh large block of cap bytes on a LargeArrayAlignment boundary, its
// whole huge pages advised; null when memory runs out.
void *fresh_block(size_t cap) {
  void *p = nullptr;
#if __has_include(<sys/mman.h>)
  if (posix_memalign(&p, LargeArrayAlignment, cap) != 0) return nullptr;
#ifdef MADV_HUGEPAGE
  // Without transparent huge pages (or with them off) this fails and the
  // block keeps ordinary pages.
  const size_t huge = cap / LargeArrayAlignment * LargeArrayAlignment;
  if (huge > 0) (void)madvise(p, huge, MADV_HUGEPAGE);
#endif
#else
  p = std::malloc(cap);
#endif
  return p;
}

// The smallest kept block that holds cap bytes and wastes at most a
// sixteenth of them; -1 when none does.
int matching_kept(size_t cap) {
  int best = -1;
  for (int i = 0; i < state.n_kept; ++i) {
    const size_t c = state.kept[i].cap;
    if (c >= cap && c - cap <= cap / 16 && (best < 0 || c < state.kept[best].cap)) best = i;
  }
  return best;
}

}  // namespace

void *large_array_alloc(size_t bytes) {
  if (bytes == 0 || bytes > static_cast<size_t>(PTRDIFF_MAX)) return nullptr;
  if (bytes < LargeArrayMinBytes) return std::malloc(bytes);
  const size_t cap = (bytes + kPage - 1) / kPage * kPage;  // no overflow below PTRDIFF_MAX
  std::lock_guard<std::mutex> guard(state.lock);
  if (state.n_live == kLiveMax) return std::malloc(bytes);
  if (!state.exit_handler) {
    state.exit_handler = true;
    std::atexit(at_exit);
  }
  Block b{nullptr, cap};
  const int k = matching_kept(cap);
  if (k >= 0) {
    b = state.kept[k];
    state.kept[k] = state.kept[--state.n_kept];
    ++state.reused;
  } else {
    // A request of another size: kept blocks would only add to the peak.
    release_kept();
    b.p = fresh_block(cap);
    if (!b.p) return nullptr;
    ++state.fresh;
    // An entry of the same address would be one released with plain free.
    for (int i = 0; i < state.n_live; ++i)
      if (state.live[i].p == b.p) state.live[i--] = state.live[--state.n_live];
  }
  state.live[state.n_live++] = b;
  return b.p;
}

void *large_array_alloc_n(size_t count, size_t size) {
  if (count == 0 || size == 0 || count > SIZE_MAX / size) return nullptr;
  return large_array_alloc(count * size);
}

void large_array_free(void *array) {
  if (!array) return;
  std::lock_guard<std::mutex> guard(state.lock);
  for (int i = 0; i < state.n_live; ++i) {
    if (state.live[i].p != array) continue;
    const Block b = state.live[i];
    state.live[i] = state.live[--state.n_live];
    if (!state.closed && state.n_kept < LargeArrayKeptMax)
      state.kept[state.n_kept++] = b;
    else
      std::free(b.p);
    return;
  }
  std::free(array);
}

void large_array_trim() {
  std::lock_guard<std::mutex> guard(state.lock);
  release_kept();
}

LargeArrayStats large_array_stats() {
  std::lock_guard<std::mutex> guard(state.lock);
  LargeArrayStats s{};
  s.live_blocks = static_cast<size_t>(state.n_live);
  s.kept_blocks = static_cast<size_t>(state.n_kept);
  for (int i = 0; i < state.n_kept; ++i) s.kept_bytes += state.kept[i].cap;
  s.fresh_blocks = state.fresh;
  s.reused_blocks = state.reused;
  return s;
}
