// Large arrays: the one allocation routine of image-sized memory (image and
// variance arrays, the data-file library's arrays, work arrays). Blocks of at
// least LargeArrayMinBytes start on a 2 MiB boundary and are advised for
// transparent huge pages where the system has them, so that filling one
// faults in few pages; a few released blocks are kept and given back to a
// request of their size, so that a sequence of equal images does not fault
// its arrays in afresh for every image. Smaller blocks are plain malloc.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>

// Blocks of at least this many bytes are large: aligned, advised, kept.
inline constexpr size_t LargeArrayMinBytes = size_t{1} << 21;
// The start of a large block is a multiple of this (one huge page).
inline constexpr size_t LargeArrayAlignment = size_t{1} << 21;

// A block of `bytes` bytes, released with large_array_free. Its contents are
// unspecified (as malloc's): a large block may be one released earlier, with
// its old contents. Null for 0 bytes, for more than PTRDIFF_MAX bytes
// (nothing is allocated), or when memory runs out.
void *large_array_alloc(size_t bytes);

// A block of count elements of size bytes each (large_array_alloc). Null when
// count or size is 0 or count * size overflows (nothing is allocated).
void *large_array_alloc_n(size_t count, size_t size);

// Releases a block of large_array_alloc; null does nothing. A large block
// may be kept for a later request of its size: at most LargeArrayKeptMax
// blocks, and all kept blocks are released when a large request matches
// none of them, so kept memory never adds to the peak of live arrays beyond
// the small blocks allocated meanwhile. A pointer that large_array_alloc did
// not give as a large block is released with free.
void large_array_free(void *array);

// The number of released large blocks kept at most.
inline constexpr int LargeArrayKeptMax = 8;

// Releases every kept block (also done at exit); allocation goes on as before.
void large_array_trim();

// Counters of the allocation routine, for tests and benchmarks.
struct LargeArrayStats {
  size_t live_blocks;   // large blocks given out and not released
  size_t kept_blocks;   // released large blocks kept for reuse
  size_t kept_bytes;    // their capacity in bytes
  size_t fresh_blocks;  // large blocks allocated from the system so far
  size_t reused_blocks; // large requests served from the kept blocks so far
};
LargeArrayStats large_array_stats();

// Owning pointer of a large array of T, released with large_array_free.
struct LargeArrayFree {
  void operator()(void *array) const noexcept { large_array_free(array); }
};
template <class T>
using LargeArrayPtr = std::unique_ptr<T[], LargeArrayFree>;

// An array of count elements of T (contents unspecified), null as
// large_array_alloc_n.
template <class T>
LargeArrayPtr<T> make_large_array(size_t count) {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>,
                "large arrays hold plain values");
  return LargeArrayPtr<T>(static_cast<T *>(large_array_alloc_n(count, sizeof(T))));
}
