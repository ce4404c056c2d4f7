/*
 * Tests the large-array allocator through its counters in large_array_stats: live, kept, fresh and
 * reused blocks. Requests of at least LargeArrayMinBytes start on LargeArrayAlignment boundaries,
 * are counted as live, and on release are kept up to LargeArrayKeptMax. A kept block is handed
 * back for a request of its size or one less than a sixteenth smaller, and a request of another
 * size releases every kept block. Zero and overflowing sizes give null. The kept blocks are shared
 * by the whole process, so each test trims them before and after.
 */
#include "omxpack/num/large_array.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr size_t MiB = size_t{1} << 20;

// The pointer is taken as an integer because a pointer has no remainder operator.
bool aligned(const void *p) { return reinterpret_cast<uintptr_t>(p) % LargeArrayAlignment == 0; }

// Every test starts without kept blocks.
class LargeArrayTest : public ::testing::Test {
 protected:
  // Trimming here means a block kept by an earlier test cannot be reused and throw off the fresh
  // and reused counts.
  void SetUp() override { large_array_trim(); }
  void TearDown() override { large_array_trim(); }
};

TEST_F(LargeArrayTest, LargeBlocksStartOnHugePageBoundaries) {
  // The sizes include one a byte over 2 MiB and an odd one, so the alignment cannot come from the
  // size itself.
  for (size_t bytes : {2 * MiB, 2 * MiB + 1, 5 * MiB + 3, 16 * MiB}) {
    auto *p = static_cast<unsigned char *>(large_array_alloc(bytes));
    ASSERT_NE(p, nullptr) << bytes;
    EXPECT_TRUE(aligned(p)) << bytes;
    std::memset(p, 0x5a, bytes);  // the whole request is writable
    EXPECT_EQ(p[bytes - 1], 0x5a);
    EXPECT_EQ(large_array_stats().live_blocks, 1u);
    large_array_free(p);
    EXPECT_EQ(large_array_stats().live_blocks, 0u);
    // Trimmed each round, so the next size gets a fresh block rather than the one just kept.
    large_array_trim();
  }
}

TEST_F(LargeArrayTest, SmallBlocksArePlainAndNeverKept) {
  const LargeArrayStats before = large_array_stats();
  // One byte below the threshold: the block is never counted as live, is not kept on release, and
  // adds nothing to fresh_blocks.
  void *p = large_array_alloc(LargeArrayMinBytes - 1);
  ASSERT_NE(p, nullptr);
  std::memset(p, 1, LargeArrayMinBytes - 1);
  EXPECT_EQ(large_array_stats().live_blocks, 0u);
  large_array_free(p);
  const LargeArrayStats after = large_array_stats();
  EXPECT_EQ(after.kept_blocks, 0u);
  EXPECT_EQ(after.fresh_blocks, before.fresh_blocks);
}

TEST_F(LargeArrayTest, ReleasedBlockIsGivenBackWithItsOldContents) {
  const size_t bytes = 4 * MiB;
  auto *p = static_cast<unsigned char *>(large_array_alloc(bytes));
  ASSERT_NE(p, nullptr);
  std::memset(p, 0xa7, bytes);
  large_array_free(p);
  LargeArrayStats s = large_array_stats();
  EXPECT_EQ(s.kept_blocks, 1u);
  EXPECT_EQ(s.kept_bytes, bytes);
  // The counts before the two reuses; comparing them afterwards shows that no new block was made.
  const size_t fresh = s.fresh_blocks, reused = s.reused_blocks;

  // The same size, and a size that leaves less than a sixteenth of it unused,
  // get the block.
  for (size_t again : {bytes, bytes - bytes / 32}) {
    // bytes - bytes/32 is 4 MiB less 128 KiB, a thirty-second smaller, so it is within the
    // sixteenth that still reuses the block.
    auto *q = static_cast<unsigned char *>(large_array_alloc(again));
    EXPECT_EQ(q, p) << again;
    EXPECT_EQ(q[0], 0xa7);  // not cleared: callers fill what they ask for
    EXPECT_EQ(q[again - 1], 0xa7);
    large_array_free(q);
  }
  s = large_array_stats();
  EXPECT_EQ(s.fresh_blocks, fresh);
  // Both requests were served from the one kept block, so reused_blocks rose by two and
  // fresh_blocks did not move.
  EXPECT_EQ(s.reused_blocks, reused + 2);
}

TEST_F(LargeArrayTest, RequestOfAnotherSizeReleasesKeptBlocks) {
  void *a = large_array_alloc(4 * MiB);
  void *b = large_array_alloc(4 * MiB);
  ASSERT_TRUE(a && b);
  large_array_free(a);
  large_array_free(b);
  EXPECT_EQ(large_array_stats().kept_blocks, 2u);
  // 8 MiB cannot fit in a 4 MiB block, and 3 MiB would leave a quarter of it unused, which is more
  // than a sixteenth.
  const size_t fresh = large_array_stats().fresh_blocks;
  // Larger, and smaller by more than a sixteenth: neither reuses a 4 MiB block.
  for (size_t bytes : {8 * MiB, 3 * MiB}) {
    void *c = large_array_alloc(bytes);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(large_array_stats().kept_blocks, 0u) << bytes;
    large_array_free(c);
  }
  // One fresh block per size. The 8 MiB block freed in the first round was kept, and the 3 MiB
  // request then released it, which is why kept_blocks is zero at both checks.
  EXPECT_EQ(large_array_stats().fresh_blocks, fresh + 2);
}

TEST_F(LargeArrayTest, KeepsAtMostTheBoundOfReleasedBlocks) {
  std::vector<void *> blocks;
  // All of these blocks are live at once, so each one is fresh, and the last three releases go
  // over the bound.
  for (int i = 0; i < LargeArrayKeptMax + 3; ++i) {
    blocks.push_back(large_array_alloc(2 * MiB));
    ASSERT_NE(blocks.back(), nullptr);
  }
  EXPECT_EQ(large_array_stats().live_blocks, blocks.size());
  for (void *p : blocks) large_array_free(p);
  const LargeArrayStats s = large_array_stats();
  EXPECT_EQ(s.live_blocks, 0u);
  // Only LargeArrayKeptMax blocks of 2 MiB each stay kept; the releases beyond the bound are not
  // kept.
  EXPECT_EQ(s.kept_blocks, static_cast<size_t>(LargeArrayKeptMax));
  EXPECT_EQ(s.kept_bytes, static_cast<size_t>(LargeArrayKeptMax) * 2 * MiB);
  large_array_trim();
  EXPECT_EQ(large_array_stats().kept_blocks, 0u);
}

TEST_F(LargeArrayTest, ZeroSizesAndOverflowsGiveNullWithoutAllocating) {
  // With one block kept, the test can see that a refused request neither reuses nor releases it.
  void *kept = large_array_alloc(2 * MiB);
  ASSERT_NE(kept, nullptr);
  large_array_free(kept);
  const LargeArrayStats before = large_array_stats();
  ASSERT_EQ(before.kept_blocks, 1u);
  struct Case { size_t count, size; };
  // The cases cover zero counts or sizes, products above SIZE_MAX, and products that fit in size_t
  // but exceed PTRDIFF_MAX. For example, (PTRDIFF_MAX/2+1)*2 is PTRDIFF_MAX+1 when PTRDIFF_MAX is
  // 2^63-1.
  const Case cases[] = {
      {0, 4},
      {4, 0},
      {0, 0},
      {SIZE_MAX / 4 + 1, 4},                           // the product overflows
      {SIZE_MAX, SIZE_MAX},
      {static_cast<size_t>(PTRDIFF_MAX) / 2 + 1, 2},   // beyond PTRDIFF_MAX bytes
      {static_cast<size_t>(PTRDIFF_MAX) + 1, 1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(large_array_alloc_n(c.count, c.size), nullptr) << c.count << " x " << c.size;
  EXPECT_EQ(large_array_alloc(0), nullptr);
  EXPECT_EQ(large_array_alloc(SIZE_MAX), nullptr);
  const LargeArrayStats after = large_array_stats();
  // Refused before anything was allocated or released.
  EXPECT_EQ(after.fresh_blocks, before.fresh_blocks);
  EXPECT_EQ(after.kept_blocks, 1u);
  EXPECT_EQ(after.live_blocks, 0u);
  // Freeing null is accepted and leaves the kept block alone.
  large_array_free(nullptr);
  EXPECT_EQ(large_array_stats().kept_blocks, 1u);
}

TEST_F(LargeArrayTest, CountedRequestsHoldTheirElements) {
  const size_t count = 1024 * 1024 + 7;
  // 1024*1024+7 floats is 4 MiB plus 28 bytes; every element is written to show that the whole
  // count fits.
  auto *p = static_cast<float *>(large_array_alloc_n(count, sizeof(float)));
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(aligned(p));
  for (size_t i = 0; i < count; ++i) p[i] = static_cast<float>(i);
  EXPECT_EQ(p[count - 1], static_cast<float>(count - 1));
  large_array_free(p);
}

TEST_F(LargeArrayTest, OwningPointerReleasesIntoTheKeptBlocks) {
  {
    // The owning pointer releases its block when it leaves the scope, and the block joins the kept
    // ones.
    LargeArrayPtr<float> a = make_large_array<float>(1024 * 1024);
    ASSERT_TRUE(a);
    a[1024 * 1024 - 1] = 2.5f;
    EXPECT_EQ(large_array_stats().live_blocks, 1u);
  }
  EXPECT_EQ(large_array_stats().live_blocks, 0u);
  EXPECT_EQ(large_array_stats().kept_blocks, 1u);
  // A zero count gives an empty owning pointer.
  EXPECT_FALSE(make_large_array<double>(0));
}

TEST_F(LargeArrayTest, ForeignPointerIsReleasedWithFree) {
  // This block never came from the allocator, so it must not join the kept blocks.
  void *p = std::malloc(3 * MiB);
  ASSERT_NE(p, nullptr);
  large_array_free(p);  // AddressSanitizer reports a wrong release or a leak
  EXPECT_EQ(large_array_stats().kept_blocks, 0u);
}

}  // namespace
