#include "omxpack/num/raster.h"

#include <gtest/gtest.h>

#include "raster_test_util.h"

#include <climits>
#include <cmath>
#include <functional>
#include <memory>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Order = std::vector<long>;  // element 0 = n, as the module's orders

using rastertest::str;

struct Freer {
  void operator()(void *p) const { std::free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Freer>;

Order order_of(long n, long number) {
  Owned<long> o(raster_number2order(nullptr, 0, n, number));
  if (!o) return {};
  return Order(o.get(), o.get() + n + 1);
}

// ---------------------------------------------------------------------------
// Independent reference: signed permutations, their matrices, determinants.
// ---------------------------------------------------------------------------

// All signed permutations of n axes, generated without the module.
std::vector<Order> all_signed_permutations(long n) {
  std::vector<Order> out;
  Order cur(n + 1, 0);
  cur[0] = n;
  std::vector<bool> used(n + 1, false);
  std::function<void(long)> rec = [&](long pos) {
    if (pos > n) {
      out.push_back(cur);
      return;
    }
    for (long j = 1; j <= n; ++j) {
      if (used[j]) continue;
      used[j] = true;
      for (long s : {1L, -1L}) {
        cur[pos] = s * j;
        rec(pos + 1);
      }
      used[j] = false;
    }
  };
  rec(1);
  return out;
}

// Column-major orientation matrix: column c has sign(o[c+1]) in row |o[c+1]|-1.
std::vector<double> matrix_of(const Order &o) {
  long n = o[0];
  std::vector<double> m(n * n, 0.0);
  for (long c = 0; c < n; ++c) {
    long e = o[c + 1];
    m[(std::labs(e) - 1) + c * n] = e > 0 ? 1.0 : -1.0;
  }
  return m;
}

std::vector<double> matmul(const std::vector<double> &a, const std::vector<double> &b, long n) {
  std::vector<double> c(n * n, 0.0);
  for (long i = 0; i < n; ++i)
    for (long j = 0; j < n; ++j)
      for (long k = 0; k < n; ++k) c[i + j * n] += a[i + k * n] * b[k + j * n];
  return c;
}

// Determinant by Gaussian elimination with partial pivoting.
double determinant(std::vector<double> m, long n) {
  double det = 1.0;
  for (long c = 0; c < n; ++c) {
    long piv = c;
    for (long r = c + 1; r < n; ++r)
      if (std::fabs(m[r + c * n]) > std::fabs(m[piv + c * n])) piv = r;
    if (m[piv + c * n] == 0.0) return 0.0;
    if (piv != c) {
      for (long k = 0; k < n; ++k) std::swap(m[c + k * n], m[piv + k * n]);
      det = -det;
    }
    det *= m[c + c * n];
    for (long r = c + 1; r < n; ++r) {
      double f = m[r + c * n] / m[c + c * n];
      for (long k = c; k < n; ++k) m[r + k * n] -= f * m[c + k * n];
    }
  }
  return det;
}

std::vector<double> identity(long n) {
  std::vector<double> m(n * n, 0.0);
  for (long i = 0; i < n; ++i) m[i + i * n] = 1.0;
  return m;
}

std::vector<double> transpose(const std::vector<double> &m, long n) {
  std::vector<double> t(n * n);
  for (long i = 0; i < n; ++i)
    for (long j = 0; j < n; ++j) t[j + i * n] = m[i + j * n];
  return t;
}

// ---------------------------------------------------------------------------
// Numbers and orders
// ---------------------------------------------------------------------------

TEST(RasterNumbersTest, CountsOrientations) {
  struct Case { long n, expect; };
  const Case cases[] = {{0, 1}, {1, 2}, {2, 8}, {3, 48}, {4, 384}, {9, 185794560},
                        {10, 0}, {-1, 0}, {LONG_MAX, 0}, {LONG_MIN, 0}};
  for (const auto &c : cases) EXPECT_EQ(raster_numbers(c.n), c.expect) << "n=" << c.n;
}

TEST(RasterNumbersTest, VersionText) {
  EXPECT_STREQ(raster_version(), "raster V1.5 2011-12-14");
}

TEST(RasterOrderTest, TwoDimensionalTableOfNumbersInversesDeterminants) {
  struct Case { long number; long o1, o2; long inverse, det; };
  const Case cases[] = {{1, 1, 2, 1, 1},   {2, -1, 2, 2, -1}, {3, 1, -2, 3, -1},
                        {4, -1, -2, 4, 1}, {5, 2, 1, 5, -1},  {6, 2, -1, 7, 1},
                        {7, -2, 1, 6, 1},  {8, -2, -1, 8, -1}};
  for (const auto &c : cases) {
    Order expect{2, c.o1, c.o2};
    EXPECT_EQ(order_of(2, c.number), expect) << "number " << c.number;
    EXPECT_EQ(raster_order2number(expect.data()), c.number) << str(expect);
    EXPECT_EQ(raster_inversion(c.number), c.inverse) << "number " << c.number;
    EXPECT_EQ(raster_order_determinante(expect.data()), c.det) << str(expect);
    // A negative number is the inverse orientation.
    EXPECT_EQ(order_of(2, -c.number), order_of(2, c.inverse)) << "number " << -c.number;
  }
}

TEST(RasterOrderTest, ThreeDimensionalExamples) {
  struct Case { long number; Order order; };
  const Case cases[] = {{9, {3, 1, 2, -3}},  {17, {3, 1, 3, 2}},  {19, {3, 1, 3, -2}},
                        {21, {3, 2, 3, 1}},  {33, {3, 3, 1, 2}},  {37, {3, 3, 2, 1}},
                        {48, {3, -3, -2, -1}}};
  for (const auto &c : cases) {
    EXPECT_EQ(order_of(3, c.number), c.order) << c.number;
    EXPECT_EQ(raster_order2number(c.order.data()), c.number) << str(c.order);
  }
}

TEST(RasterOrderTest, ThreeDimensionalGroupsOfEight) {
  // Group g places axis 3 (position, sign); the other two axes take the 2-d
  // orders 1..8 in the free positions, in stored order.
  struct Group { int pos; long sign; };
  const Group groups[] = {{3, 1}, {3, -1}, {2, 1}, {2, -1}, {1, 1}, {1, -1}};
  for (int g = 0; g < 6; ++g) {
    for (long w = 1; w <= 8; ++w) {
      Order two = order_of(2, w);
      Order expect{3, 0, 0, 0};
      expect[groups[g].pos] = 3 * groups[g].sign;
      int k = 1;
      for (int p = 1; p <= 3; ++p)
        if (p != groups[g].pos) expect[p] = two[k++];
      long number = 8 * g + w;
      EXPECT_EQ(order_of(3, number), expect) << number;
    }
  }
}

TEST(RasterOrderTest, ThreeDimensionalInversePairs) {
  const long pairs[][2] = {{6, 7},   {14, 15}, {19, 25}, {20, 26}, {21, 33},
                           {22, 41}, {23, 34}, {24, 42}, {29, 35}, {30, 43},
                           {31, 36}, {32, 44}, {38, 45}, {40, 47}};
  std::map<long, long> inv;
  for (auto &p : pairs) {
    inv[p[0]] = p[1];
    inv[p[1]] = p[0];
  }
  for (long k = 1; k <= 48; ++k) {
    long expect = inv.count(k) ? inv[k] : k;
    EXPECT_EQ(raster_inversion(k), expect) << k;
  }
}

TEST(RasterOrderTest, Order2NumberEdgeCases) {
  Order zero{0};
  EXPECT_EQ(raster_order2number(zero.data()), 1);
  Order negative{-3};
  EXPECT_EQ(raster_order2number(negative.data()), 1);
  EXPECT_EQ(raster_order2number(nullptr), 0);
  Order twice{2, 1, 1};
  EXPECT_EQ(raster_order2number(twice.data()), 0);
  // Orders that are no signed permutation have no number.
  for (const Order &bad : {Order{2, 2, 2}, Order{2, 0, 1}, Order{2, 1, 3}, Order{2, -2, -2},
                           Order{1, 0}, Order{3, 1, 2, 4}, Order{2, LONG_MIN, 1}})
    EXPECT_EQ(raster_order2number(bad.data()), 0) << str(bad);
  // Axes 10 and above in place: the number of the first nine axes.
  Order ten{10, -2, 1, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(raster_order2number(ten.data()), 7);
  Order ten_moved{10, 1, 2, 3, 4, 5, 6, 7, 8, 10, 9};
  EXPECT_EQ(raster_order2number(ten_moved.data()), 0);
  Order nine_last{9, -9, -8, -7, -6, -5, -4, -3, -2, -1};
  long last = raster_order2number(nine_last.data());
  EXPECT_GT(last, 0);
  EXPECT_LE(last, 185794560);
}

// The determinant rule (sign times parity of the rank among the free axes,
// later larger magnitudes decreased) for entries at the ends of the long
// range, expected values worked through the rule by hand: no overflow, and
// LONG_MIN has the even magnitude 2^63, which no later entry exceeds.
TEST(RasterOrderTest, DeterminantOfExtremeEntriesFollowsTheRule) {
  Order a{3, LONG_MIN, 1, 2};
  EXPECT_EQ(raster_order_determinante(a.data()), 1);
  Order b{3, 2, LONG_MIN, 1};
  EXPECT_EQ(raster_order_determinante(b.data()), 1);
  Order c{2, LONG_MAX, LONG_MIN};
  EXPECT_EQ(raster_order_determinante(c.data()), -1);
  Order d{3, -3, LONG_MIN, 2};
  EXPECT_EQ(raster_order_determinante(d.data()), -1);
}

TEST(RasterOrderTest, Number2OrderEdgeCases) {
  EXPECT_EQ(raster_number2order(nullptr, 0, 2, 9), nullptr);
  EXPECT_EQ(raster_number2order(nullptr, 0, 2, 0), nullptr);
  EXPECT_EQ(raster_number2order(nullptr, 0, 2, -9), nullptr);
  EXPECT_EQ(raster_number2order(nullptr, 0, 2, LONG_MIN), nullptr);
  EXPECT_EQ(raster_number2order(nullptr, 0, -1, 1), nullptr);
  EXPECT_EQ(order_of(2, -6), (Order{2, -2, 1}));
  Order twelve{12, 2, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(order_of(12, 5), twelve);
  EXPECT_EQ(order_of(0, 1), (Order{0}));
  EXPECT_EQ(order_of(1, 2), (Order{1, -1}));
  EXPECT_EQ(raster_number2order(nullptr, 0, 1, 3), nullptr);
  // The largest number of nine axes reverses all of them in reverse order.
  EXPECT_EQ(order_of(9, 185794560), (Order{9, -9, -8, -7, -6, -5, -4, -3, -2, -1}));
  EXPECT_EQ(raster_number2order(nullptr, 0, 9, 185794561), nullptr);
  EXPECT_EQ(raster_number2order(nullptr, 0, 12, 185794561), nullptr);
}

TEST(RasterOrderTest, Number2OrderIntoCallerBuffer) {
  long buf[4] = {99, 99, 99, 99};
  EXPECT_EQ(raster_number2order(buf, 4, 3, 21), buf);
  EXPECT_EQ(Order(buf, buf + 4), (Order{3, 2, 3, 1}));
  long small[3] = {7, 7, 7};
  testing::internal::CaptureStderr();
  EXPECT_EQ(raster_number2order(small, 3, 3, 21), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: raster_number2order: dimension mismatch\n");
  EXPECT_EQ(Order(small, small + 3), (Order{7, 7, 7}));
}

// ---------------------------------------------------------------------------
// Group laws for n = 1..4 against the independent reference.
// ---------------------------------------------------------------------------

TEST(RasterGroupTest, NumbersAreABijectionOntoSignedPermutations) {
  for (long n = 1; n <= 4; ++n) {
    auto perms = all_signed_permutations(n);
    ASSERT_EQ(static_cast<long>(perms.size()), raster_numbers(n));
    std::set<long> numbers;
    for (const auto &p : perms) {
      long k = raster_order2number(p.data());
      ASSERT_GE(k, 1) << str(p);
      ASSERT_LE(k, raster_numbers(n)) << str(p);
      numbers.insert(k);
      EXPECT_EQ(order_of(n, k), p) << "n=" << n << " k=" << k;
    }
    EXPECT_EQ(static_cast<long>(numbers.size()), raster_numbers(n));
    for (long k = 1; k <= raster_numbers(n); ++k) {
      EXPECT_EQ(raster_order2number(order_of(n, k).data()), k);
      EXPECT_EQ(raster_inversion(raster_inversion(k)), k);
    }
  }
}

TEST(RasterGroupTest, NumbersDoNotDependOnTheNumberOfAxes) {
  for (long n = 1; n <= 4; ++n) {
    for (long k = 1; k <= raster_numbers(n); ++k) {
      Order small = order_of(n, k);
      for (long m = n + 1; m <= 5; ++m) {
        Order big = order_of(m, k);
        Order expect = small;
        expect[0] = m;
        for (long i = n + 1; i <= m; ++i) expect.push_back(i);
        EXPECT_EQ(big, expect) << "k=" << k << " n=" << n << " m=" << m;
      }
    }
  }
}

TEST(RasterGroupTest, MatrixAndDeterminantMatchReference) {
  for (long n = 1; n <= 4; ++n) {
    for (const auto &p : all_signed_permutations(n)) {
      Owned<double> m(raster_order2matrix(nullptr, 0, p.data()));
      ASSERT_NE(m, nullptr);
      std::vector<double> got(m.get(), m.get() + n * n);
      EXPECT_EQ(got, matrix_of(p)) << str(p);
      double det = determinant(matrix_of(p), n);
      EXPECT_EQ(static_cast<double>(raster_order_determinante(p.data())), det) << str(p);
    }
  }
}

TEST(RasterGroupTest, InversionGivesTheTransposedMatrix) {
  for (long n = 1; n <= 4; ++n) {
    for (const auto &p : all_signed_permutations(n)) {
      Owned<long> inv(raster_order_inversion(nullptr, 0, p.data()));
      ASSERT_NE(inv, nullptr);
      Order q(inv.get(), inv.get() + n + 1);
      EXPECT_EQ(matrix_of(q), transpose(matrix_of(p), n)) << str(p);
      EXPECT_EQ(matmul(matrix_of(q), matrix_of(p), n), identity(n)) << str(p);
      long k = raster_order2number(p.data());
      EXPECT_EQ(raster_inversion(k), raster_order2number(q.data())) << str(p);
      EXPECT_EQ(order_of(n, -k), q) << str(p);
    }
  }
}

TEST(RasterGroupTest, MultiplicationComposesMatrices) {
  // M(a*x) = M(x) M(a): y_i = sign(a_i) x[|a_i|].
  for (long n = 1; n <= 4; ++n) {
    auto perms = all_signed_permutations(n);
    std::vector<std::vector<double>> mats;
    for (const auto &p : perms) mats.push_back(matrix_of(p));
    for (size_t ia = 0; ia < perms.size(); ++ia) {
      const Order &a = perms[ia];
      long ka = raster_order2number(a.data());
      long da = raster_order_determinante(a.data());
      for (size_t ix = 0; ix < perms.size(); ++ix) {
        const Order &x = perms[ix];
        long y[5];
        ASSERT_EQ(raster_order_multiplication(y, 5, a.data(), x.data()), y);
        Order yo(y, y + n + 1);
        ASSERT_EQ(matrix_of(yo), matmul(mats[ix], mats[ia], n)) << str(a) << str(x);
        long kx = raster_order2number(x.data());
        ASSERT_EQ(raster_multiplication(ka, kx), raster_order2number(y)) << ka << "*" << kx;
        ASSERT_EQ(raster_order_determinante(y), da * raster_order_determinante(x.data()));
      }
      // a * inverse(a) is the normal raster.
      EXPECT_EQ(raster_multiplication(ka, raster_inversion(ka)), 1) << ka;
      EXPECT_EQ(raster_multiplication(raster_inversion(ka), ka), 1) << ka;
      EXPECT_EQ(raster_multiplication(ka, 1), ka);
      EXPECT_EQ(raster_multiplication(1, ka), ka);
    }
  }
}

TEST(RasterGroupTest, MultiplicationIsAssociative) {
  for (long n = 1; n <= 3; ++n) {
    long N = raster_numbers(n);
    for (long a = 1; a <= N; ++a)
      for (long b = 1; b <= N; ++b)
        for (long c = 1; c <= N; ++c)
          ASSERT_EQ(raster_multiplication(raster_multiplication(a, b), c),
                    raster_multiplication(a, raster_multiplication(b, c)))
              << a << " " << b << " " << c;
  }
}

TEST(RasterGroupTest, InvalidNumbersGiveZero) {
  EXPECT_EQ(raster_inversion(0), 0);
  EXPECT_EQ(raster_inversion(185794561), 0);
  EXPECT_EQ(raster_inversion(LONG_MIN), 0);
  EXPECT_EQ(raster_inversion(-6), 6);  // the inverse of the inverse of 6
  EXPECT_EQ(raster_multiplication(0, 1), 0);
  EXPECT_EQ(raster_multiplication(1, 0), 0);
  EXPECT_EQ(raster_multiplication(1, -185794561), 0);
  EXPECT_EQ(raster_multiplication(-6, 6), 1);
}

// ---------------------------------------------------------------------------
// Entries 0 and beyond n
// ---------------------------------------------------------------------------

TEST(RasterOrderTest, InversionTreatsEntryZeroAsOutOfBounds) {
  struct Case { Order x; Order expect; };
  const Case cases[] = {
      {{2, 0, 1}, {2, 2, 0}},   // entry 0 is not written into y[0]
      {{2, 1, 0}, {2, 1, 0}},
      {{2, 3, 1}, {2, 2, 0}},
      {{2, -5, -1}, {2, -2, 0}},
      {{3, 0, 0, 0}, {3, 0, 0, 0}},
  };
  for (const auto &c : cases) {
    long y[8];
    std::fill(y, y + 8, 77);
    ASSERT_EQ(raster_order_inversion(y, 8, c.x.data()), y);
    EXPECT_EQ(Order(y, y + c.x.size()), c.expect) << str(c.x);
  }
  EXPECT_EQ(raster_order_inversion(nullptr, 0, nullptr), nullptr);
}

TEST(RasterOrderTest, InversionInPlaceAndBufferSize) {
  long x[4] = {3, 2, 3, -1};
  ASSERT_EQ(raster_order_inversion(x, 4, x), x);
  EXPECT_EQ(Order(x, x + 4), (Order{3, -3, 1, 2}));
  testing::internal::CaptureStderr();
  EXPECT_EQ(raster_order_inversion(x, 3, x), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: raster_order_inversion: dimension mismatch\n");
}

TEST(RasterOrderTest, MultiplicationTreatsEntryZeroAsOutOfBounds) {
  struct Case { Order a, x, expect; };
  const Case cases[] = {
      {{2, 0, 1}, {2, 2, -1}, {2, 0, 2}},  // a_1 = 0 does not pick x[0]
      {{2, 2, 3}, {2, 2, -1}, {2, -1, 0}},
      {{2, -2, 1}, {3, 3, -1, 2}, {2, 1, 3}},
      {{2, 1, 2}, {2, LONG_MIN, 1}, {2, LONG_MIN, 1}},
  };
  for (const auto &c : cases) {
    long y[8];
    ASSERT_EQ(raster_order_multiplication(y, 8, c.a.data(), c.x.data()), y);
    EXPECT_EQ(Order(y, y + c.a.size()), c.expect) << str(c.a) << "*" << str(c.x);
  }
  Order a{3, 1, 2, 3}, x{2, 1, 2};
  EXPECT_EQ(raster_order_multiplication(nullptr, 0, a.data(), x.data()), nullptr);
  EXPECT_EQ(raster_order_multiplication(nullptr, 0, nullptr, x.data()), nullptr);
  EXPECT_EQ(raster_order_multiplication(nullptr, 0, a.data(), nullptr), nullptr);
  long small[3];
  testing::internal::CaptureStderr();
  EXPECT_EQ(raster_order_multiplication(small, 3, a.data(), a.data()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: raster_order_multiplication: dimension mismatch\n");
  // The result may replace an operand.
  long p[3] = {2, 2, -1};
  ASSERT_EQ(raster_order_multiplication(p, 3, p, p), p);
  EXPECT_EQ(Order(p, p + 3), (Order{2, -1, -2}));
}

TEST(RasterMatrixTest, Order2MatrixRefusesEntriesZeroAndAboveN) {
  for (const Order &bad : {Order{2, 0, 1}, Order{2, 1, 3}, Order{2, -3, 1}, Order{1, 0}}) {
    double buf[4] = {5, 5, 5, 5};
    testing::internal::CaptureStderr();
    EXPECT_EQ(raster_order2matrix(buf, 4, bad.data()), nullptr) << str(bad);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: raster_order2matrix: order index out of bounds\n");
    for (double v : buf) EXPECT_EQ(v, 5.0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(raster_order2matrix(nullptr, 0, bad.data()), nullptr);
    testing::internal::GetCapturedStderr();
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(raster_order2matrix(nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: raster_order2matrix: order is NULL pointer:\n");
  Order ok{2, 2, -1};
  double small[3];
  testing::internal::CaptureStderr();
  EXPECT_EQ(raster_order2matrix(small, 3, ok.data()), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: raster_order2matrix: dimension mismatch\n");
  double m[4];
  ASSERT_EQ(raster_order2matrix(m, 4, ok.data()), m);
  EXPECT_EQ(std::vector<double>(m, m + 4), (std::vector<double>{0, 1, -1, 0}));
}

TEST(RasterMatrixTest, ProductIsColumnMajor) {
  // A: 2 rows x 3 columns, B: 3 rows x 2 columns, Out 2 x 2.
  double A[6] = {1, 4, 2, 5, 3, 6};     // [[1 2 3] [4 5 6]]
  double B[6] = {7, 9, 11, 8, 10, 12};  // [[7 8] [9 10] [11 12]]
  Owned<double> out(raster_matrix_product(nullptr, 0, A, B, 2, 3, 2));
  ASSERT_NE(out, nullptr);
  // [[58 64] [139 154]] column-major.
  EXPECT_EQ(std::vector<double>(out.get(), out.get() + 4),
            (std::vector<double>{58, 139, 64, 154}));
  double small[3];
  testing::internal::CaptureStderr();
  EXPECT_EQ(raster_matrix_product(small, 3, A, B, 2, 3, 2), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR: raster_matrix_product: dimension mismatch\n");
  // Result into A itself (square case).
  double S[4] = {1, 3, 2, 4};  // [[1 2] [3 4]]
  ASSERT_EQ(raster_matrix_product(S, 4, S, S, 2, 2, 2), S);
  EXPECT_EQ(std::vector<double>(S, S + 4), (std::vector<double>{7, 15, 10, 22}));
  EXPECT_EQ(raster_matrix_product(nullptr, 0, nullptr, B, 2, 3, 2), nullptr);
  EXPECT_EQ(raster_matrix_product(nullptr, 0, A, B, -1, 3, 2), nullptr);
}

TEST(RasterMatrixTest, FprintMatrixFormat) {
  double M[6] = {1, 4, 2.5, -5, 3, 6e10};  // 2 rows, 3 columns
  FILE *f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(raster_fprint_matrix(f, 2, 3, M, "T[2][3]"), 0);
  std::rewind(f);
  std::string got;
  char buf[256];
  while (std::fgets(buf, sizeof buf, f)) got += buf;
  std::fclose(f);
  char expect[512];
  std::snprintf(expect, sizeof expect, "%14s \n%14g %14g %14g \n%14g %14g %14g \n\n", "T[2][3]",
                1.0, 2.5, 3.0, 4.0, -5.0, 6e10);
  EXPECT_EQ(got, expect);
  EXPECT_EQ(got.substr(0, 16), "       T[2][3] \n");
}

// ---------------------------------------------------------------------------
// Texts
// ---------------------------------------------------------------------------

TEST(RasterTextTest, Order2Str) {
  Order o{2, -2, 1};
  int err = -1;
  Owned<char> s(raster_order2str(nullptr, 0, o.data(), &err));
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s.get(), "-2,1");
  EXPECT_EQ(err, 0);

  // The allocated text holds the longest signed permutations.
  Order ten{10, -10, -9, -8, -7, -6, -5, -4, -3, -2, -1};
  Owned<char> t(raster_order2str(nullptr, 0, ten.data(), &err));
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t.get(), "-10,-9,-8,-7,-6,-5,-4,-3,-2,-1");
  EXPECT_EQ(err, 0);

  char buf[8];
  EXPECT_EQ(raster_order2str(buf, 5, o.data(), &err), buf);  // exactly fits
  EXPECT_STREQ(buf, "-2,1");
  EXPECT_EQ(err, 0);
}

TEST(RasterTextTest, Order2StrReportsTextThatDoesNotFit) {
  Order o{2, -2, 1};
  int err = 0;
  char buf[8] = "xxxxxxx";
  EXPECT_EQ(raster_order2str(buf, 4, o.data(), &err), nullptr);
  EXPECT_EQ(err, RasterTextTooLong);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(raster_order2str(buf, 2, o.data(), &err), nullptr);
  EXPECT_EQ(err, RasterTextTooLong);
  // Entries beyond a signed permutation do not overflow the allocated text.
  Order big{2, LONG_MIN, LONG_MAX};
  EXPECT_EQ(raster_order2str(nullptr, 0, big.data(), &err), nullptr);
  EXPECT_EQ(err, RasterTextTooLong);
  char wide[64];
  EXPECT_EQ(raster_order2str(wide, sizeof wide, big.data(), &err), wide);
  EXPECT_STREQ(wide, "-9223372036854775808,9223372036854775807");
}

TEST(RasterTextTest, Order2StrCapacityAndEmptyOrders) {
  Order o{2, 1, 2}, zero{0};
  int err = 0;
  char buf[4] = "abc";
  EXPECT_EQ(raster_order2str(buf, 0, o.data(), &err), nullptr);
  EXPECT_EQ(err, RasterTextNoCapacity);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(raster_order2str(nullptr, 0, zero.data(), &err), nullptr);
  EXPECT_EQ(err, RasterTextNoCapacity);
  EXPECT_EQ(raster_order2str(buf, 4, zero.data(), &err), buf);
  EXPECT_EQ(err, 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(raster_order2str(buf, 4, nullptr, &err), nullptr);
  EXPECT_EQ(err, RasterTextNoOrder);
  EXPECT_EQ(raster_order2str(buf, 4, o.data(), nullptr), buf);  // perrval may be NULL
  EXPECT_STREQ(buf, "1,2");
}

struct ParseCase {
  long n;
  const char *text;
  int err;
  Order expect;     // empty when NULL is expected
  long tail;        // expected tail offset, -1: str itself
};

TEST(RasterTextTest, Str2OrderCases) {
  const ParseCase cases[] = {
      {2, "3", 0, {2, 1, -2}, 1},
      {2, "2,1", 0, {2, 2, 1}, 3},
      {2, "2 1", 0, {2, 2, 1}, 3},
      {2, "-1", 0, {2, 1, 2}, 2},
      {2, "-2,1", 0, {2, -2, 1}, 4},
      {2, "1,2,3", 7, {2, 1, 2}, 3},
      {2, "", 6, {}, -1},
      {2, "1,1", 3, {}, -1},
      {2, "0", 4, {}, -1},
      {2, "1,3", 4, {}, -1},
      {2, "9", 8, {}, -1},
      {2, "2", 0, {2, -1, 2}, 1},
      {2, "-6", 0, {2, -2, 1}, 2},
      {2, "1,2,", 7, {2, 1, 2}, 3},
      {2, " 2 , -1 ", 0, {2, 2, -1}, 8},
      {2, "2 , -1 x", 7, {2, 2, -1}, 7},
      {2, "7 x", 7, {2, -2, 1}, 2},
      {2, "9 x", 8, {}, -1},
      {2, "   ", 6, {}, -1},
      {3, "2", 0, {3, -1, 2, 3}, 1},
      {3, "2,1", 6, {}, -1},
      {3, "3,1", 5, {}, -1},
      {3, "21", 0, {3, 2, 3, 1}, 2},
      {3, "-21", 0, {3, 3, 1, 2}, 3},
      {3, "1,-3,2", 0, {3, 1, -3, 2}, 6},
      {3, "49", 8, {}, -1},
      {1, "-1", 0, {1, -1}, 2},
      {1, "2", 0, {1, -1}, 1},
      {1, "1", 0, {1, 1}, 1},
      {1, "3", 8, {}, -1},
      {1, "0", 4, {}, -1},
      {1, "-2", 4, {}, -1},
      {12, "5", 0, {12, 2, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("n=") + std::to_string(c.n) + " text |" + c.text + "|");
    for (bool own : {false, true}) {
      const char *tail = reinterpret_cast<const char *>(1);
      int err = -1;
      std::vector<long> buf(c.n + 1, 55);
      long *r = raster_str2order(own ? buf.data() : nullptr, own ? buf.size() : 0, c.n, c.text,
                                 &tail, &err);
      EXPECT_EQ(err, c.err);
      if (c.expect.empty()) {
        EXPECT_EQ(r, nullptr);
      } else {
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(Order(r, r + c.n + 1), c.expect);
        if (own) {
          EXPECT_EQ(r, buf.data());
        }
      }
      EXPECT_EQ(tail, c.tail < 0 ? c.text : c.text + c.tail);
      if (!own) std::free(r);
    }
  }
}

TEST(RasterTextTest, Str2OrderBufferAndTrivialCases) {
  long buf[3];
  int err = 0;
  const char *tail = nullptr;
  EXPECT_EQ(raster_str2order(buf, 2, 2, "2,1", &tail, &err), nullptr);
  EXPECT_EQ(err, RasterStrBufferTooSmall);
  long zero[1] = {9};
  EXPECT_EQ(raster_str2order(zero, 1, 0, "1,2", &tail, &err), zero);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(zero[0], 0);
  // NULL text counts as empty; NULL tail and error pointers are allowed.
  EXPECT_EQ(raster_str2order(buf, 3, 2, nullptr, &tail, &err), nullptr);
  EXPECT_EQ(err, RasterStrTooFewEntries);
  EXPECT_EQ(tail, nullptr);
  EXPECT_EQ(raster_str2order(buf, 3, 2, "2,-1", nullptr, nullptr), buf);
  EXPECT_EQ(Order(buf, buf + 3), (Order{2, 2, -1}));
}

TEST(RasterTextTest, Str2OrderEvaluatesIntegerExpressions) {
  long buf[4];
  int err = -1;
  const char *tail = nullptr;
  const char text[] = "1+1,3-4,2*2-1";
  ASSERT_EQ(raster_str2order(buf, 4, 3, text, &tail, &err), buf);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(Order(buf, buf + 4), (Order{3, 2, -1, 3}));
  EXPECT_EQ(tail, text + std::strlen(text));
  // An entry that is no integer expression: 1000 + the evaluator's error.
  const char bad[] = "1,(2";
  EXPECT_EQ(raster_str2order(buf, 4, 3, bad, &tail, &err), nullptr);
  EXPECT_GT(err, 1000);
  EXPECT_EQ(tail, bad);
}

TEST(RasterTextTest, Str2Number) {
  struct Case { long n; const char *text; long number; int err; };
  const Case cases[] = {
      {2, "2,-1", 6, 0},  {2, "-2,1", 7, 0}, {2, "6", 6, 0},   {2, "-6", 7, 0},
      {3, "1,3,-2", 19, 0}, {3, "-19", 25, 0}, {2, "1,2,x", 0, 7}, {2, "1,1", 0, 3},
      {2, "9", 0, 8},     {3, "3,2,1", 37, 0},
  };
  for (const auto &c : cases) {
    int err = -1;
    EXPECT_EQ(raster_str2number(c.n, c.text, nullptr, &err), c.number) << c.text;
    EXPECT_EQ(err, c.err) << c.text;
  }
}

// ---------------------------------------------------------------------------
// Debug traces
// ---------------------------------------------------------------------------

TEST(RasterDebugTest, TracesOnlyWhenSwitchedOn) {
  long dim[3] = {2, 2, 2};
  float a[4] = {1, 2, 3, 4}, b[4];
  int err = -1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(raster_normalization(b, a, dim, 5, sizeof(float), &err), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  raster_debug(1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(raster_normalization(a, a, dim, 1, sizeof(float), &err), 0);
  std::string out = testing::internal::GetCapturedStdout();
  raster_debug(0);
  EXPECT_NE(out.find(" raster_normalization BEGIN\n"), std::string::npos);
  EXPECT_NE(out.find(" raster_order_normalization BEGIN\n"), std::string::npos);
  EXPECT_NE(out.find("         src and dest arrays are identical\n"), std::string::npos);
  EXPECT_NE(out.find("         normalization not required\n"), std::string::npos);
  EXPECT_NE(out.find(" raster_normalization END\n"), std::string::npos);
}

}  // namespace
