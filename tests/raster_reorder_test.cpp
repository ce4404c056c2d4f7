/*
 * Checks the raster reordering functions against a reference written from the definition, for
 * every orientation of small arrays, samples on nine axes, large and unaligned arrays, overlapping
 * buffers and bad input. order_of turns a configuration number into its order array, and
 * reference/reference_into compute the expected bytes. Each test then compares the library's
 * result out of place, in place and through the number, order and product forms. The error tests
 * capture standard error and check the return value -1, the error code, the message and an
 * untouched destination.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "omxpack/num/raster.h"
#include "raster_test_util.h"

namespace {

using rastertest::count_of;
using rastertest::pattern;
using rastertest::str;
using Order = std::vector<long>;
using Dims = std::vector<long>;  // element 0 = n, then the normal sizes
using Bytes = std::vector<unsigned char>;

// Returns the order array for configuration number on n axes: n + 1 entries, element 0 being the
// axis count. It returns an empty vector when the library gives no array, and frees the library's
// allocation after copying.
Order order_of(long n, long number) {
  long *o = raster_number2order(nullptr, 0, n, number);
  if (!o) return {};
  Order out(o, o + n + 1);
  std::free(o);
  return out;
}

// Reference reordering written from the definition: stored axis i has the
// length of normal axis |o_i| and runs along it, backwards when o_i < 0; the
// stored array is read with axis 1 fastest. The destination offset is kept
// up to date like an odometer (per stored axis one step along its normal
// axis, and a return at the end of the axis), and common item sizes are
// copied with a fixed size, so that large arrays are checked quickly, also
// under the sanitizers.
template <size_t S>
void reference_copy(Bytes &dest, const Bytes &src, const Dims &d, const Order &o, size_t item) {
  // With S = 0 the item size is known only at run time; for S = 2, 4 or 8 the size is a
  // compile-time constant.
  const size_t sz = S ? S : item;
  long n = d[0];
  long total = count_of(d);
  // Offset of a step along normal axis j, in elements.
  std::vector<long> stride(n + 2, 1);
  // stride[j] is the product of the sizes of the normal axes below j, so for d = {2, 3, 2} it is
  // {1, 1, 3}: a step along axis 2 skips a whole row of 3.
  for (long j = 1; j <= n; ++j) stride[j + 1] = stride[j] * d[j];
  std::vector<long> len(n + 1), step(n + 1), idx(n + 1, 0);
  long off = 0;
  for (long i = 1; i <= n; ++i) {
    long j = std::labs(o[i]);
    len[i] = d[j];
    // Example: sizes {2, 3, 2} and order {2, -1, 2} give len {3, 2}, step {-1, 3} and a start
    // offset of 2. The source 0..5 then lands as {2, 1, 0, 5, 4, 3}.
    step[i] = o[i] > 0 ? stride[j] : -stride[j];
    if (o[i] < 0) off += (d[j] - 1) * stride[j];  // a reversed axis starts at its end
  }
  unsigned char *out = dest.data();
  const unsigned char *in = src.data();
  // Source elements are visited in storage order, so e is the source index while off follows the
  // matching destination element.
  for (long e = 0; e < total; ++e) {
    std::memcpy(out + off * sz, in + e * sz, S ? S : sz);
    // Odometer carry: the first stored axis that has not yet reached its length takes the step and
    // ends the loop. Each axis that has reached its length is rewound by step * len and passes the
    // carry to the next axis. After the last element every axis carries and off returns to its
    // start without being used.
    for (long i = 1; i <= n; ++i) {
      off += step[i];
      if (++idx[i] < len[i]) break;
      off -= step[i] * len[i];
      idx[i] = 0;
    }
  }
}

// Into dest, which has the size of src (every element is written).
void reference_into(Bytes &dest, const Bytes &src, const Dims &d, const Order &o, size_t item) {
  // dest must already be as large as src, because only the sizes d and the item size decide what
  // is written.
  switch (item) {
    case 2: reference_copy<2>(dest, src, d, o, item); break;
    case 4: reference_copy<4>(dest, src, d, o, item); break;
    case 8: reference_copy<8>(dest, src, d, o, item); break;
    default: reference_copy<0>(dest, src, d, o, item); break;
  }
}

// Allocates a destination of the source's size and fills it with the reference reordering.
Bytes reference(const Bytes &src, const Dims &d, const Order &o, size_t item) {
  Bytes dest(src.size());
  reference_into(dest, src, d, o, item);
  return dest;
}

// The stored sizes of an orientation: stored axis i has the length of normal axis |o_i|.
Dims stored_dims(const Dims &d, const Order &o) {
  // Entry 0, the axis count, is kept; only the sizes are permuted, and signs do not matter for
  // lengths.
  Dims s = d;
  for (long i = 1; i <= d[0]; ++i) s[i] = d[std::labs(o[i])];
  return s;
}

// On a 3 by 2 image (sizes {2, 3, 2}) with values 0..5, each of the eight two-dimensional
// configurations is given an expected layout. Each is checked out of place, where the source must
// stay unchanged, then in place, then through the order array that the number converts to.
TEST(RasterReorderTest, ExampleOfEveryTwoDimensionalConfiguration) {
  struct Case { long number; std::vector<int> expect; };
  const Case cases[] = {
      {1, {0, 1, 2, 3, 4, 5}}, {2, {2, 1, 0, 5, 4, 3}}, {3, {3, 4, 5, 0, 1, 2}},
      {4, {5, 4, 3, 2, 1, 0}}, {5, {0, 2, 4, 1, 3, 5}}, {6, {4, 2, 0, 5, 3, 1}},
      {7, {1, 3, 5, 0, 2, 4}}, {8, {5, 3, 1, 4, 2, 0}},
  };
  const long dim[3] = {2, 3, 2};
  for (const auto &c : cases) {
    // dest starts at -1 so that any element the call leaves unwritten fails the comparison.
    std::vector<int> src{0, 1, 2, 3, 4, 5}, dest(6, -1);
    int err = -1;
    EXPECT_EQ(raster_normalization(dest.data(), src.data(), dim, c.number, sizeof(int), &err), 0);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(dest, c.expect) << "configuration " << c.number;
    EXPECT_EQ(src, (std::vector<int>{0, 1, 2, 3, 4, 5}));

    std::vector<int> inplace{0, 1, 2, 3, 4, 5};
    EXPECT_EQ(raster_normalization(inplace.data(), inplace.data(), dim, c.number, sizeof(int),
                                   &err),
              0);
    EXPECT_EQ(inplace, c.expect) << "in place, configuration " << c.number;

    // The order form must agree with the number form, which ties raster_number2order to
    // raster_normalization.
    Order o = order_of(2, c.number);
    std::vector<int> viaorder(6, -1);
    EXPECT_EQ(raster_order_normalization(viaorder.data(), src.data(), dim, o.data(), sizeof(int),
                                         &err),
              0);
    EXPECT_EQ(viaorder, c.expect) << "order " << str(o);
  }
}

// Covers axes of length 1 and item sizes off the fixed 2, 4 and 8, which take the run-time size
// copy in the reference.
TEST(RasterReorderTest, EveryOrientationOfUpToFourAxesMatchesReference) {
  const Dims dims[] = {{1, 7}, {1, 1}, {2, 5, 3}, {2, 1, 6}, {2, 4, 1},
                       {3, 3, 2, 4}, {3, 1, 5, 2}, {4, 3, 2, 4, 2}, {4, 2, 1, 3, 1}};
  const size_t items[] = {1, 2, 3, 4, 8, 12, 16};
  for (const auto &d : dims) {
    long n = d[0];
    for (size_t item : items) {
      size_t bytes = count_of(d) * item;
      Bytes src = pattern(bytes, static_cast<unsigned>(bytes + n));
      // raster_numbers(n) bounds the loop, so every configuration number of n axes is tried.
      for (long k = 1; k <= raster_numbers(n); ++k) {
        Order o = order_of(n, k);
        Bytes expect = reference(src, d, o, item);
        // Filling with 0xEE makes an element the library skips differ from the reference, whose
        // output comes from src.
        Bytes dest(bytes, 0xEE);
        int err = -1;
        ASSERT_EQ(raster_order_normalization(dest.data(), src.data(), d.data(), o.data(), item,
                                             &err),
                  0);
        ASSERT_EQ(dest, expect) << "dims " << str(d) << " order " << str(o) << " item " << item;
        // The in-place buffer starts as a copy of src, so src stays intact for the by-number call
        // below.
        Bytes inplace = src;
        ASSERT_EQ(raster_order_normalization(inplace.data(), inplace.data(), d.data(), o.data(),
                                             item, &err),
                  0);
        ASSERT_EQ(inplace, expect) << "in place, dims " << str(d) << " order " << str(o);
        // By number as well.
        Bytes bynumber(bytes, 0xEE);
        ASSERT_EQ(raster_normalization(bynumber.data(), src.data(), d.data(), k, item, &err), 0);
        ASSERT_EQ(bynumber, expect);
      }
    }
  }
}

// 185794560 = 2^9 · 9!, the count of signed permutations of nine axes, so the last sample is the
// top of the numbering. The size check on o confirms that each sampled number converts to a
// nine-axis order.
TEST(RasterReorderTest, NineAxesTheMostTheNumberingAllows) {
  // Sizes 1 to 3 on nine axes; sampled orientations (with reversed axes and
  // axes of length 1 between others), in and out of place.
  const Dims d{9, 2, 3, 1, 2, 2, 1, 3, 2, 2};
  const size_t item = 4;
  size_t bytes = count_of(d) * item;
  Bytes src = pattern(bytes, 9);
  // Numbers from the start, middle and end of the range, each checked against the reference for
  // the order it converts to.
  const long numbers[] = {1, 2, 385, 46080, 645121, 10321920, 99999999, 185794560};
  for (long k : numbers) {
    Order o = order_of(9, k);
    ASSERT_EQ(o.size(), 10u) << k;
    Bytes expect = reference(src, d, o, item);
    Bytes dest(bytes, 0);
    int err = -1;
    ASSERT_EQ(raster_order_normalization(dest.data(), src.data(), d.data(), o.data(), item, &err),
              0)
        << "configuration " << k;
    ASSERT_EQ(dest, expect) << "order " << str(o);
    Bytes inplace = src;
    ASSERT_EQ(raster_normalization(inplace.data(), inplace.data(), d.data(), k, item, &err), 0);
    ASSERT_EQ(inplace, expect) << "in place, order " << str(o);
  }
}

// Sizes such as 300 by 257 and 65 by 129 are not multiples of small powers of two, and sizes of 1
// on either axis test degenerate images.
TEST(RasterReorderTest, LargeImagesMatchReferenceAcrossTileEdges) {
  const Dims dims[] = {{2, 300, 257}, {2, 1, 1000}, {2, 1000, 1}, {2, 65, 129}};
  for (const auto &d : dims) {
    // Item size 6 is not one of 2, 4 or 8, so the reference copies it with the run-time size.
    for (size_t item : {size_t{4}, size_t{2}, size_t{8}, size_t{6}}) {
      size_t bytes = count_of(d) * item;
      Bytes src = pattern(bytes, 7);
      for (long k = 1; k <= 8; ++k) {
        Order o = order_of(2, k);
        Bytes dest(bytes, 0);
        int err = -1;
        ASSERT_EQ(raster_order_normalization(dest.data(), src.data(), d.data(), o.data(), item,
                                             &err),
                  0);
        ASSERT_EQ(dest, reference(src, d, o, item))
            << "dims " << str(d) << " configuration " << k << " item " << item;
      }
    }
  }
}

TEST(RasterReorderTest, ArraysBeyondTheCachesMatchReference) {
  // Large arrays take the streaming path; odd sizes leave partial tiles and
  // unaligned runs. The buffers are allocated once per case and refilled
  // before every reordering, so that an element left unwritten shows.
  struct Case { Dims d; size_t item; };
  const Case cases[] = {{{2, 1501, 1499}, 4}, {{2, 2100, 2101}, 2}, {{2, 1030, 1031}, 8}};
  for (const auto &c : cases) {
    size_t bytes = count_of(c.d) * c.item;
    // Keeps every case at 8 MiB or more; for example 1501 · 1499 · 4 = 8,999,996 bytes, above
    // 8,388,608.
    ASSERT_GE(bytes, size_t{8} << 20);
    Bytes src = pattern(bytes, 5);
    Bytes dest(bytes), expect(bytes);
    // Unaligned destination and source.
    Bytes sbuf(bytes + 3), dbuf(bytes + 3);
    // The source copy starts one byte in and the destination three bytes in, so the two are
    // misaligned by different amounts.
    std::memcpy(sbuf.data() + 1, src.data(), bytes);
    // Starts at 2, skipping configuration 1, which the normal-raster test shows to be a plain
    // copy.
    for (long k = 2; k <= 8; ++k) {
      Order o = order_of(2, k);
      reference_into(expect, src, c.d, o, c.item);
      std::fill(dest.begin(), dest.end(), 0);
      int err = -1;
      ASSERT_EQ(raster_order_normalization(dest.data(), src.data(), c.d.data(), o.data(), c.item,
                                           &err),
                0);
      // ASSERT_TRUE on the comparison keeps a failure from printing two multi-megabyte vectors, as
      // ASSERT_EQ would.
      ASSERT_TRUE(dest == expect)
          << "dims " << str(c.d) << " configuration " << k << " item " << c.item;
      // Only configurations 2 and 6 are repeated on the unaligned buffers, which keeps the run
      // time of these large arrays down.
      if (k != 2 && k != 6) continue;
      std::fill(dbuf.begin(), dbuf.end(), 0);
      // A null error pointer is accepted here; the result is still checked byte for byte against
      // the same expected array.
      ASSERT_EQ(raster_order_normalization(dbuf.data() + 3, sbuf.data() + 1, c.d.data(), o.data(),
                                           c.item, nullptr),
                0);
      ASSERT_TRUE(std::memcmp(dbuf.data() + 3, expect.data(), bytes) == 0)
          << "unaligned, configuration " << k;
    }
  }
}

TEST(RasterReorderTest, MirrorsInPlaceMatchReferenceOnLargeAndOddArrays) {
  // In place, an orientation that only reverses axes is done without a copy
  // of the whole array: odd and even lengths (a middle block mirrored on
  // itself), axes of length 1 outermost, arrays beyond the caches, and an
  // unaligned array.
  struct Case { Dims d; size_t item; };
  const Case cases[] = {{{2, 2048, 2048}, 4}, {{2, 1501, 1499}, 4}, {{2, 7, 1}, 4},
                        {{3, 33, 17, 5}, 8},  {{3, 4, 6, 1}, 3},     {{2, 1, 1001}, 2},
                        {{1, 4097}, 4},       {{4, 3, 1, 5, 2}, 16}};
  for (const auto &c : cases) {
    const long n = c.d[0];
    size_t bytes = count_of(c.d) * c.item;
    Bytes src = pattern(bytes, static_cast<unsigned>(bytes));
    Bytes expect(bytes);
    for (long k = 1; k <= raster_numbers(n); ++k) {
      Order o = order_of(n, k);
      // Keeps only orientations whose stored axis i runs along normal axis i, so only directions
      // may flip.
      bool mirror = true;
      for (long i = 1; i <= n; ++i) mirror = mirror && std::labs(o[i]) == i;
      if (!mirror) continue;
      reference_into(expect, src, c.d, o, c.item);
      // A fresh buffer per orientation, offset by one byte so that the in-place array is
      // unaligned.
      Bytes buf(bytes + 1);
      std::memcpy(buf.data() + 1, src.data(), bytes);
      int err = -1;
      ASSERT_EQ(raster_order_normalization(buf.data() + 1, buf.data() + 1, c.d.data(), o.data(),
                                           c.item, &err),
                0);
      EXPECT_EQ(err, RasterSuccess);
      ASSERT_TRUE(std::memcmp(buf.data() + 1, expect.data(), bytes) == 0)
          << "dims " << str(c.d) << " order " << str(o) << " item " << c.item;
    }
  }
}

// The destination and source share one buffer at offsets of -8, -1, 1 and 5 items. The result must
// equal the reference computed from an untouched copy, since the call overwrites its own source.
TEST(RasterReorderTest, OverlappingArraysAreCopiedFirst) {
  const Dims d{2, 4, 3};
  const size_t item = 4;
  size_t bytes = count_of(d) * item;
  Bytes src = pattern(bytes, 3);
  for (long k = 1; k <= 8; ++k) {
    Order o = order_of(2, k);
    Bytes expect = reference(src, d, o, item);
    for (long shift : {-8L, -1L, 1L, 5L}) {
      // One buffer holding both: the destination starts shift items from the source.
      Bytes big(bytes + 16 * item, 0);
      // With 8 items of room before s and 8 after the array, every shift from -8 to 5 keeps dst
      // and its bytes inside big: 5 + 4·3 ≤ 8 + 12 + 8 items.
      unsigned char *s = big.data() + 8 * item;
      std::memcpy(s, src.data(), bytes);
      unsigned char *dst = s + shift * static_cast<long>(item);
      int err = -1;
      ASSERT_EQ(raster_order_normalization(dst, s, d.data(), o.data(), item, &err), 0);
      ASSERT_EQ(Bytes(dst, dst + bytes), expect) << "configuration " << k << " shift " << shift;
    }
  }
}

// Composes two reorderings and compares them with one reordering by the product order. It also
// checks that the number of the product order equals the product of the two numbers.
TEST(RasterReorderTest, ReorderingTwiceIsReorderingWithTheProduct) {
  // Reordering with x and then with a equals reordering with x * a.
  for (const Dims &d : {Dims{2, 3, 5}, Dims{3, 2, 3, 4}}) {
    long n = d[0];
    size_t item = 2;
    size_t bytes = count_of(d) * item;
    Bytes src = pattern(bytes, 11);
    for (long kx = 1; kx <= raster_numbers(n); ++kx) {
      Order x = order_of(n, kx);
      // step1 holds src in normal orientation for x, with the normal sizes d.
      Bytes step1(bytes);
      ASSERT_EQ(raster_order_normalization(step1.data(), src.data(), d.data(), x.data(), item,
                                           nullptr),
                0);
      for (long ka = 1; ka <= raster_numbers(n); ++ka) {
        Order a = order_of(n, ka);
        // step1 (sizes d) read as stored in orientation a: normal sizes d2 with
        // d2[|a_i|] = d[i].
        Dims d2 = d;
        for (long i = 1; i <= n; ++i) d2[std::labs(a[i])] = d[i];
        Bytes step2(bytes);
        ASSERT_EQ(raster_order_normalization(step2.data(), step1.data(), d2.data(), a.data(),
                                             item, nullptr),
                  0);
        // Five entries are enough for the product order of up to three axes plus its count entry;
        // the call returns null when it gives no product.
        long p[5];
        ASSERT_NE(raster_order_multiplication(p, 5, x.data(), a.data()), nullptr);
        // The product reorders the original array (stored sizes those of x
        // on d) into normal sizes d2.
        ASSERT_EQ(stored_dims(d2, Order(p, p + n + 1)), stored_dims(d, x));
        Bytes direct(bytes);
        ASSERT_EQ(raster_order_normalization(direct.data(), src.data(), d2.data(), p, item,
                                             nullptr),
                  0);
        ASSERT_EQ(step2, direct) << "x " << str(x) << " a " << str(a);
        // Ties the order product to the number product: converting p back gives the same
        // configuration as multiplying kx by ka.
        ASSERT_EQ(raster_order2number(p), raster_multiplication(kx, ka));
      }
    }
  }
}

// Configuration 1 is the normal raster, so in place nothing may change and out of place the bytes
// are copied as they are.
TEST(RasterReorderTest, NormalRasterInPlaceLeavesArrayUntouched) {
  long dim[3] = {2, 3, 2};
  float a[6] = {1, 2, 3, 4, 5, 6};
  int err = -1;
  EXPECT_EQ(raster_normalization(a, a, dim, 1, sizeof(float), &err), 0);
  EXPECT_EQ(err, 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(a[i], i + 1.0f);
  // Out of place, the normal raster is a plain copy.
  float b[6] = {};
  EXPECT_EQ(raster_normalization(b, a, dim, 1, sizeof(float), &err), 0);
  EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
}

// Both calls must give {1, 3, 5, 0, 2, 4}, the layout of the two-dimensional case for the same
// orientation. So a third axis of length 1, or an array of only two axes, leaves the result
// unchanged.
TEST(RasterReorderTest, OrderLongerThanTheArrayUsesItsFirstAxes) {
  // Three-axis orders on an image: the third axis stays in place.
  long dim[4] = {3, 3, 2, 1};
  int src[6] = {0, 1, 2, 3, 4, 5}, dest[6];
  // Stored axis 1 runs backwards along normal axis 2 and stored axis 2 along normal axis 1. With
  // start offset 3 the values 0..5 land at destination offsets 3, 0, 4, 1, 5, 2.
  long o[4] = {3, -2, 1, 3};  // configuration 7
  int err = -1;
  ASSERT_EQ(raster_order_normalization(dest, src, dim, o, sizeof(int), &err), 0);
  EXPECT_EQ(std::vector<int>(dest, dest + 6), (std::vector<int>{1, 3, 5, 0, 2, 4}));
  long dim2[3] = {2, 3, 2};
  ASSERT_EQ(raster_order_normalization(dest, src, dim2, o, sizeof(int), &err), 0);
  EXPECT_EQ(std::vector<int>(dest, dest + 6), (std::vector<int>{1, 3, 5, 0, 2, 4}));
}

// One refused input: its label, the sizes and order passed, the item size, the error code expected
// in err and the exact text expected on standard error.
struct BadCase {
  const char *what;
  std::vector<long> dim;
  std::vector<long> order;
  size_t item;
  int err;
  const char *message;
};

// Every case must return -1, print its message, set err and leave dest at 0xAB, so a check must
// run before any byte is written. The 16-byte buffers are only safe because no copy happens.
TEST(RasterReorderTest, RefusesBadDimensionsAndOrdersBeforeCopying) {
  const BadCase cases[] = {
      {"n = 0", {0}, {0}, 4, RasterNoDimension,
       "ERROR: raster_order_normalization: data_dim no or zero dimension\n"},
      {"n < 0", {-2, 1, 1}, {2, 1, 2}, 4, RasterNoDimension,
       "ERROR: raster_order_normalization: data_dim no or zero dimension\n"},
      {"n = 10", {10, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 4,
       RasterTooManyDimensions, "ERROR: raster_order_normalization: data_dim too many dimensions\n"},
      {"size 0", {2, 0, 3}, {2, 1, 2}, 4, RasterBadSize,
       "ERROR: raster_order_normalization: data_dim[1] = 0 size below 1\n"},
      {"negative size", {2, 3, -1}, {2, 1, 2}, 4, RasterBadSize,
       "ERROR: raster_order_normalization: data_dim[2] = -1 size below 1\n"},
      {"item 0", {2, 2, 2}, {2, 1, 2}, 0, RasterBadSize,
       "ERROR: raster_order_normalization: item size is zero\n"},
      {"product overflows", {3, 1L << 40, 1L << 40, 2}, {3, 1, 2, 3}, 1, RasterSizeOverflow,
       "ERROR: raster_order_normalization: data_dim size overflow\n"},
      {"bytes overflow", {2, 1L << 31, 1L << 31}, {2, 2, 1}, 4, RasterSizeOverflow,
       "ERROR: raster_order_normalization: data_dim size overflow\n"},
      {"LONG_MAX sizes", {2, LONG_MAX, LONG_MAX}, {2, 1, 2}, 1, RasterSizeOverflow,
       "ERROR: raster_order_normalization: data_dim size overflow\n"},
      {"entry 0", {2, 2, 2}, {2, 0, 1}, 4, RasterBadOrder,
       "ERROR: raster_order_normalization: order is no signed permutation of the axes\n"},
      {"entry above n", {2, 2, 2}, {2, 1, 3}, 4, RasterBadOrder,
       "ERROR: raster_order_normalization: order is no signed permutation of the axes\n"},
      {"axis twice", {2, 2, 2}, {2, -1, 1}, 4, RasterBadOrder,
       "ERROR: raster_order_normalization: order is no signed permutation of the axes\n"},
      {"order of fewer axes", {2, 2, 2}, {1, 1, 2}, 4, RasterBadOrder,
       "ERROR: raster_order_normalization: order is no signed permutation of the axes\n"},
      {"LONG_MIN entry", {2, 2, 2}, {2, LONG_MIN, 1}, 4, RasterBadOrder,
       "ERROR: raster_order_normalization: order is no signed permutation of the axes\n"},
  };
  for (const auto &c : cases) {
    unsigned char dest[16], src[16];
    std::memset(dest, 0xAB, sizeof dest);
    std::memset(src, 0x11, sizeof src);
    int err = -1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(raster_order_normalization(dest, src, c.dim.data(), c.order.data(), c.item, &err),
              -1)
        << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.what;
    EXPECT_EQ(err, c.err) << c.what;
    // Any byte of dest other than 0xAB means the call wrote before refusing.
    for (unsigned char v : dest) ASSERT_EQ(v, 0xAB) << c.what;
  }
}

// Configuration numbers 0, 9 and -9 are refused for two axes. Per the expected messages, the
// checks of the axis count report under raster_normalization, while the size checks report under
// raster_order_normalization.
TEST(RasterReorderTest, NormalizationByNumberRefusesBadInput) {
  struct Case { std::vector<long> dim; long number; int err; const char *message; };
  const Case cases[] = {
      {{2, 2, 2}, 9, RasterBadConfiguration,
       "ERROR: raster_normalization: raster_number=9 bad raster configuration\n"},
      {{2, 2, 2}, 0, RasterBadConfiguration,
       "ERROR: raster_normalization: raster_number=0 bad raster configuration\n"},
      {{2, 2, 2}, -9, RasterBadConfiguration,
       "ERROR: raster_normalization: raster_number=-9 bad raster configuration\n"},
      {{0}, 1, RasterNoDimension, "ERROR: raster_normalization: data_dim no or zero dimension\n"},
      {{10, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 1, RasterTooManyDimensions,
       "ERROR: raster_normalization: data_dim too many dimensions\n"},
      {{2, 0, 2}, 5, RasterBadSize,
       "ERROR: raster_order_normalization: data_dim[1] = 0 size below 1\n"},
      {{2, LONG_MAX, 3}, 5, RasterSizeOverflow,
       "ERROR: raster_order_normalization: data_dim size overflow\n"},
  };
  for (const auto &c : cases) {
    float dest[4] = {9, 9, 9, 9}, src[4] = {1, 2, 3, 4};
    int err = -1;
    testing::internal::CaptureStderr();
    // dest starts at 9 in every element, and the loop below requires it to stay so after a
    // refusal.
    EXPECT_EQ(raster_normalization(dest, src, c.dim.data(), c.number, sizeof(float), &err), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(err, c.err) << c.message;
    for (float v : dest) EXPECT_EQ(v, 9.0f);
  }
}

using RasterReorderDeathTest = testing::Test;

// A null sizes, order, destination or source pointer ends the process with exit code 255 and a
// one-line SEVERE ERROR message instead of returning -1.
TEST_F(RasterReorderDeathTest, MissingPointersEndTheProgram) {
  // The threadsafe style runs each death test in a freshly started copy of the test program rather
  // than a plain fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  long dim[3] = {2, 2, 2};
  long order[3] = {2, 1, 2};
  float a[4] = {}, b[4] = {};
  struct Case { std::function<void()> call; const char *message; };
  const Case cases[] = {
      {[&] { raster_order_normalization(b, a, nullptr, order, 4, nullptr); },
       "^SEVERE ERROR: raster_order_normalization: Data dimension pointer missing!$"},
      {[&] { raster_order_normalization(b, a, dim, nullptr, 4, nullptr); },
       "^SEVERE ERROR: raster_order_normalization: Order array  pointer missing!$"},
      {[&] { raster_order_normalization(nullptr, a, dim, order, 4, nullptr); },
       "^SEVERE ERROR: raster_order_normalization: Destination pointer missing!$"},
      {[&] { raster_order_normalization(b, nullptr, dim, order, 4, nullptr); },
       "^SEVERE ERROR: raster_order_normalization: Source pointer missing!$"},
      {[&] { raster_normalization(b, a, nullptr, 1, 4, nullptr); },
       "^SEVERE ERROR: raster_normalization: Data dimension pointer missing!$"},
  };
  // Each message regex is anchored with ^ and $, so it must match a line of standard error
  // exactly.
  for (const auto &c : cases) EXPECT_EXIT(c.call(), testing::ExitedWithCode(255), c.message);
}

}  // namespace
