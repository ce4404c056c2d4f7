// Reorderings into the normal raster checked element by element against the
// orientation rules: every two-axis orientation, item sizes 1 to 16, shapes
// that cut the block kernels' tiles and blocks at every kind of edge, in
// place and out of place, with each vector unit; square transposes in place
// without a copy aside; arrays large enough for streaming stores, with
// aligned and unaligned destinations. The fills are random bytes, so that
// float and double items include NaN and denormal bit patterns.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "omxpack/num/raster.h"
#include "omxpack/num/raster_internal.h"
#include "raster_test_util.h"

namespace {

using rastertest::count_of;
using rastertest::pattern;
using rastertest::str;

using Bytes = std::vector<unsigned char>;
using Longs = std::vector<long>;  // dimensions or an order: element 0 = n

// The orders of the two-axis numbers 1..8 (stored axis 1, stored axis 2).
const long kOrders2[9][2] = {{0, 0},  {1, 2},  {-1, 2}, {1, -2}, {-1, -2},
                             {2, 1},  {2, -1}, {-2, 1}, {-2, -1}};

// Index in the stored array of the element that belongs at the normal
// position x[1..n]: stored axis i runs along normal axis j = |o_i|, so its
// length is d_j and its coordinate x_j, or d_j - 1 - x_j when o_i < 0; the
// stored array has axis 1 fastest.
long stored_index(const Longs &d, const Longs &o, const Longs &x) {
  long index = 0, stride = 1;
  for (size_t i = 1; i < o.size(); ++i) {
    const long j = std::labs(o[i]);
    index += (o[i] > 0 ? x[j] : d[j] - 1 - x[j]) * stride;
    stride *= d[j];
  }
  return index;
}

// The first normal position (as text) whose element in dest is not the
// stored element the rules give, or "" when all are.
std::string first_mismatch(const unsigned char *dest, const unsigned char *src, const Longs &d,
                           const Longs &o, size_t item) {
  const long n = d[0];
  Longs x(n + 1, 0);
  for (long pos = 0; pos < count_of(d); ++pos) {
    const long from = stored_index(d, o, x);
    if (std::memcmp(dest + pos * item, src + from * item, item) != 0) return "at " + str(x);
    for (long j = 1; j <= n; ++j) {
      if (++x[j] < d[j]) break;
      x[j] = 0;
    }
  }
  return "";
}

// Restores the widest vector unit when a test ends.
struct VectorLevel {
  explicit VectorLevel(int level) : saved(raster_detail::raster_vector_level(level)) {}
  ~VectorLevel() { raster_detail::raster_vector_level(saved); }
  int saved;
};

TEST(RasterTransposeTest, TwoAxisOrientationsFollowTheRulesForEveryItemSizeAndShape) {
  // Normal sizes d1 x d2: lines, small odd shapes, non-square ones around
  // the tile size, and squares on both sides of the block sizes (2, 4, 8,
  // 16 elements and pairs of them), of the 64-row tiles and of the 256-byte
  // tile rows.
  std::vector<Longs> shapes = {{2, 1, 100}, {2, 100, 1}, {2, 3, 5},    {2, 5, 3},
                               {2, 33, 65}, {2, 65, 33}, {2, 130, 70}, {2, 70, 130}};
  for (long side : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 24, 31, 32, 33, 47, 63, 64, 65, 127, 128,
                    129, 200, 300})
    shapes.push_back({2, side, side});
  for (int level : {0, 1, 2, 3}) {
    VectorLevel unit(level);
    for (size_t item : {size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{8}, size_t{16}}) {
      for (const Longs &d : shapes) {
        const size_t bytes = count_of(d) * item;
        const Bytes src = pattern(bytes, static_cast<unsigned>(bytes * 31 + item));
        for (long k = 1; k <= 8; ++k) {
          const Longs o = {2, kOrders2[k][0], kOrders2[k][1]};
          SCOPED_TRACE(testing::Message() << "level " << level << " item " << item
                                          << " normal sizes " << str(d) << " configuration " << k);
          Bytes out(bytes, 0xA5);
          int err = -1;
          ASSERT_EQ(raster_normalization(out.data(), src.data(), d.data(), k, item, &err), 0);
          ASSERT_EQ(err, RasterSuccess);
          ASSERT_EQ(first_mismatch(out.data(), src.data(), d, o, item), "");
          Bytes inplace = src;
          ASSERT_EQ(raster_order_normalization(inplace.data(), inplace.data(), d.data(), o.data(),
                                               item, &err),
                    0);
          ASSERT_EQ(first_mismatch(inplace.data(), src.data(), d, o, item), "") << "in place";
        }
      }
    }
  }
}

// Every signed permutation of three axes (48 orders), made here.
std::vector<Longs> orders3() {
  const long perms[6][3] = {{1, 2, 3}, {1, 3, 2}, {2, 1, 3}, {2, 3, 1}, {3, 1, 2}, {3, 2, 1}};
  std::vector<Longs> all;
  for (const auto &p : perms)
    for (int signs = 0; signs < 8; ++signs)
      all.push_back(
          {3, signs & 1 ? -p[0] : p[0], signs & 2 ? -p[1] : p[1], signs & 4 ? -p[2] : p[2]});
  return all;
}

TEST(RasterTransposeTest, ThreeAxisOrientationsFollowTheRulesInAndOutOfPlace) {
  // Stacks of square and non-square images, a cube, and arrays whose stored
  // axes merge into a square (4 x 2 x 8 as 8 x 8) or into a line.
  const Longs dims[] = {{3, 16, 16, 3}, {3, 17, 17, 2}, {3, 5, 7, 3}, {3, 9, 9, 9},
                        {3, 4, 2, 8},   {3, 1, 33, 33}, {3, 33, 1, 33}};
  for (int level : {0, 2, 3}) {
    VectorLevel unit(level);
    for (size_t item : {size_t{1}, size_t{4}, size_t{8}, size_t{6}}) {
      for (const Longs &d : dims) {
        const size_t bytes = count_of(d) * item;
        const Bytes src = pattern(bytes, static_cast<unsigned>(bytes + item));
        for (const Longs &o : orders3()) {
          SCOPED_TRACE(testing::Message() << "level " << level << " item " << item
                                          << " normal sizes " << str(d) << " order " << str(o));
          Bytes out(bytes, 0x5A);
          ASSERT_EQ(raster_order_normalization(out.data(), src.data(), d.data(), o.data(), item,
                                               nullptr),
                    0);
          ASSERT_EQ(first_mismatch(out.data(), src.data(), d, o, item), "");
          Bytes inplace = src;
          ASSERT_EQ(raster_order_normalization(inplace.data(), inplace.data(), d.data(), o.data(),
                                               item, nullptr),
                    0);
          ASSERT_EQ(first_mismatch(inplace.data(), src.data(), d, o, item), "") << "in place";
        }
      }
    }
  }
}

// Whether reordering in place printed the debug line of the copy aside.
bool copies_aside(Bytes &data, const Longs &d, const Longs &o, size_t item) {
  raster_debug(1);
  testing::internal::CaptureStdout();
  const int rc = raster_order_normalization(data.data(), data.data(), d.data(), o.data(), item,
                                            nullptr);
  const std::string out = testing::internal::GetCapturedStdout();
  raster_debug(0);
  EXPECT_EQ(rc, 0);
  return out.find(" raster_order_normalization: creating temporory copy \n") != std::string::npos;
}

TEST(RasterTransposeTest, SquareTransposesAndMirrorsInPlaceCopyNothingAside) {
  struct Case {
    Longs d, o;
    size_t item;
    bool aside;
  };
  const Case cases[] = {
      {{2, 64, 64}, {2, 2, 1}, 4, false},       {{2, 65, 65}, {2, 2, -1}, 4, false},
      {{2, 33, 33}, {2, -2, 1}, 8, false},      {{2, 40, 40}, {2, -2, -1}, 2, false},
      {{2, 19, 19}, {2, 2, -1}, 1, false},      {{2, 9, 9}, {2, -2, 1}, 16, false},
      {{3, 16, 16, 3}, {3, 2, -1, 3}, 4, false},  // each image of the stack on itself
      {{3, 4, 2, 8}, {3, 3, 1, 2}, 4, false},   // stored axes 2 and 3 merge: 8 x 8
      {{2, 70, 70}, {2, -1, -2}, 4, false},     {{3, 5, 6, 7}, {3, -1, 2, -3}, 3, false},
      // Not square, a stack whose images change places, an item size
      // without a block kernel: through a copy.
      {{2, 3, 5}, {2, 2, 1}, 4, true},          {{3, 8, 8, 2}, {3, 2, 1, -3}, 4, true},
      {{2, 8, 8}, {2, 2, 1}, 3, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "normal sizes " << str(c.d) << " order " << str(c.o)
                                    << " item " << c.item);
    const size_t bytes = count_of(c.d) * c.item;
    const Bytes src = pattern(bytes, static_cast<unsigned>(bytes));
    Bytes data = src;
    EXPECT_EQ(copies_aside(data, c.d, c.o, c.item), c.aside);
    EXPECT_EQ(first_mismatch(data.data(), src.data(), c.d, c.o, c.item), "");
  }
}

TEST(RasterTransposeTest, SquareTransposesInPlaceAtEveryStartWithinACacheLine) {
  // The in-place transposes of 4-byte squares start their blocks at the
  // first column whose rows begin on a 64-byte boundary: every start offset
  // of the array within a line (0 to 60 bytes in steps of 4, and one inside
  // an item, where no column is aligned), sides below, at and across the
  // block size and one with several groups of blocks, for the transposes
  // across either diagonal and those with one direction reversed. The bytes
  // around the array must stay as they were (partial blocks use masked
  // stores).
  constexpr size_t kItem = 4;
  constexpr size_t kGuard = 128;
  for (int level : {2, 3}) {
    VectorLevel unit(level);
    for (long side : {1L, 3L, 12L, 15L, 16L, 17L, 29L, 31L, 33L, 64L, 77L, 300L}) {
      for (long k = 5; k <= 8; ++k) {
        const Longs d = {2, side, side};
        const Longs o = {2, kOrders2[k][0], kOrders2[k][1]};
        const size_t bytes = count_of(d) * kItem;
        const Bytes src = pattern(bytes, static_cast<unsigned>(side));
        for (size_t shift = 0; shift <= 64; shift += (shift < 60 ? 4 : 1)) {
          SCOPED_TRACE(testing::Message() << "level " << level << " side " << side << " order "
                                          << str(o) << " shift " << shift);
          Bytes buffer(bytes + 2 * kGuard + 64, 0x5A);
          unsigned char *line = buffer.data() + kGuard;
          line += (64 - reinterpret_cast<uintptr_t>(line) % 64) % 64;
          unsigned char *at = line + shift % 64;
          if (shift == 64) ++at;  // inside an item
          std::memcpy(at, src.data(), bytes);
          int err = -1;
          ASSERT_EQ(raster_order_normalization(at, at, d.data(), o.data(), kItem, &err), 0);
          ASSERT_EQ(err, RasterSuccess);
          ASSERT_EQ(first_mismatch(at, src.data(), d, o, kItem), "");
          for (unsigned char *q = buffer.data(); q < at; ++q) ASSERT_EQ(*q, 0x5A);
          for (unsigned char *q = at + bytes; q < buffer.data() + buffer.size(); ++q)
            ASSERT_EQ(*q, 0x5A);
        }
      }
    }
  }
}

TEST(RasterTransposeTest, ArraysBeyondTheCachesWithAlignedAndShiftedArrays) {
  // Large enough for streaming stores. Source and destination start on a
  // 64-byte boundary, one item after it (the blocks then start one column
  // or one row later), or inside an item (no aligned blocks possible). The
  // three-axis array transposes rows of 64-byte multiples into columns of
  // three elements, fewer than a pair of blocks; the last array's rows of
  // three elements are shorter than a vector.
  struct Case {
    Longs d;
    std::vector<Longs> orders;
    size_t item;
  };
  std::vector<Longs> two;
  for (long k = 2; k <= 8; ++k) two.push_back({2, kOrders2[k][0], kOrders2[k][1]});
  const Case cases[] = {{{2, 1536, 1536}, two, 4},
                        {{2, 2048, 1040}, two, 4},
                        {{2, 1024, 1024}, two, 8},
                        {{2, 2100, 2100}, two, 2},
                        {{3, 3, 64, 11000}, {{3, 3, 1, -2}, {3, -3, -1, 2}}, 4},
                        {{2, 3, 1 << 20}, {{2, 1, -2}, {2, -1, -2}}, 4}};
  for (const auto &c : cases) {
    const size_t bytes = count_of(c.d) * c.item;
    ASSERT_GE(bytes, size_t{8} << 20);
    const Bytes src = pattern(bytes, 17);
    Bytes in(bytes + 128), buffer(bytes + 128);
    auto at64 = [](Bytes &b) {
      return b.data() + (64 - reinterpret_cast<uintptr_t>(b.data()) % 64);
    };
    const size_t shifts[][2] = {{0, 0}, {c.item, 0}, {0, c.item}, {1, 2 * c.item + 1}};
    for (const Longs &o : c.orders) {
      for (const auto &shift : shifts) {
        SCOPED_TRACE(testing::Message() << "normal sizes " << str(c.d) << " item " << c.item
                                        << " order " << str(o) << " shifts " << shift[0] << ", "
                                        << shift[1]);
        const unsigned char *from = at64(in) + shift[0];
        std::memcpy(at64(in) + shift[0], src.data(), bytes);
        unsigned char *out = at64(buffer) + shift[1];
        std::memset(buffer.data(), 0, buffer.size());
        ASSERT_EQ(raster_order_normalization(out, from, c.d.data(), o.data(), c.item, nullptr), 0);
        ASSERT_EQ(first_mismatch(out, src.data(), c.d, o, c.item), "");
        // Nothing written outside the array.
        for (unsigned char *p = buffer.data(); p < out; ++p) ASSERT_EQ(*p, 0);
        for (unsigned char *p = out + bytes; p < buffer.data() + buffer.size(); ++p)
          ASSERT_EQ(*p, 0);
      }
      Bytes inplace = src;
      ASSERT_EQ(raster_order_normalization(inplace.data(), inplace.data(), c.d.data(), o.data(),
                                           c.item, nullptr),
                0);
      ASSERT_EQ(first_mismatch(inplace.data(), src.data(), c.d, o, c.item), "")
          << "in place, order " << str(o);
    }
  }
}

}  // namespace
