// "%g" formatting by integer arithmetic. A finite nonzero double is m * 2^e
// exactly; its P significant digits are D = round(m * 2^e * 10^s) with
// s = P - 1 - X, X its decimal exponent. The scaled value is computed as m,
// normalised to 64 bits, times a 128-bit mantissa of 10^s from the table
// (truncated, so the product is at most 2^-70 below the exact value): its
// integer part and the top 64 bits of its fraction decide the rounding,
// except when the fraction lies within 2^-63 of one half; there the exact
// value is compared with D + 1/2 in big integers, and an exact tie goes to
// the even D. Precision 6 of a normal double, the common case, has a shorter
// path of its own (below), falling back on this one near a half.
#include "gfmt.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;
using u128 = unsigned __int128;

// An unsigned big integer of kLimbs 32-bit limbs, lowest first; enough for
// 2^1400 (the table's reciprocals) and for the tie comparisons (below 2^900).
class Big {
 public:
  static constexpr int kLimbs = 48;

  constexpr explicit Big(u64 v) {
    d_[0] = static_cast<u32>(v);
    d_[1] = static_cast<u32>(v >> 32);
    n_ = d_[1] ? 2 : d_[0] ? 1 : 0;
  }

  constexpr void mul(u32 f) {
    u64 carry = 0;
    for (int i = 0; i < n_; ++i) {
      carry += static_cast<u64>(d_[i]) * f;
      d_[i] = static_cast<u32>(carry);
      carry >>= 32;
    }
    if (carry) d_[n_++] = static_cast<u32>(carry);
  }

  // Times 5^k.
  constexpr void mul_pow5(int k) {
    constexpr u32 kFive13 = 1220703125;  // 5^13, the largest power below 2^32
    for (; k >= 13; k -= 13) mul(kFive13);
    u32 f = 1;
    for (; k > 0; --k) f *= 5;
    if (f > 1) mul(f);
  }

  // Floor of this divided by f.
  constexpr void div(u32 f) {
    u64 rem = 0;
    for (int i = n_ - 1; i >= 0; --i) {
      const u64 cur = (rem << 32) | d_[i];
      d_[i] = static_cast<u32>(cur / f);
      rem = cur % f;
    }
    while (n_ > 0 && d_[n_ - 1] == 0) --n_;
  }

  constexpr void shift_left(int bits) {
    if (n_ == 0 || bits == 0) return;
    const int limbs = bits / 32, r = bits % 32;
    u32 out[kLimbs + 1] = {};
    for (int i = 0; i < n_; ++i) {
      const u64 w = static_cast<u64>(d_[i]) << r;
      out[i + limbs] |= static_cast<u32>(w);
      out[i + limbs + 1] |= static_cast<u32>(w >> 32);
    }
    n_ += limbs + 1;
    for (int i = 0; i < kLimbs; ++i) d_[i] = out[i];
    while (n_ > 0 && d_[n_ - 1] == 0) --n_;
  }

  constexpr int bit_length() const { return n_ == 0 ? 0 : 32 * (n_ - 1) + std::bit_width(d_[n_ - 1]); }

  // Bits [from, from + 64) as an integer; bits below 0 are zeros.
  constexpr u64 bits64(int from) const { return chunk(from) | static_cast<u64>(chunk(from + 32)) << 32; }

  friend constexpr int compare(const Big &a, const Big &b) {
    if (a.n_ != b.n_) return a.n_ < b.n_ ? -1 : 1;
    for (int i = a.n_ - 1; i >= 0; --i)
      if (a.d_[i] != b.d_[i]) return a.d_[i] < b.d_[i] ? -1 : 1;
    return 0;
  }

 private:
  // Bits [at, at + 32).
  constexpr u32 chunk(int at) const {
    if (at <= -32) return 0;
    if (at < 0) return d_[0] << -at;
    const int limb = at / 32;
    const u64 w = (limb < n_ ? d_[limb] : 0) |
                  (limb + 1 < n_ ? static_cast<u64>(d_[limb + 1]) << 32 : 0);
    return static_cast<u32>(w >> (at % 32));
  }

  u32 d_[kLimbs] = {};
  int n_ = 0;
};

// 10^k ~ (hi * 2^64 + lo) * 2^t with the top bit of hi set, truncated.
struct Pow10 {
  u64 hi, lo;
  int t;
};

// The scale exponents s = P - 1 - X used: X from -325 (an estimate one below
// the smallest subnormal's -324) to 308, P from 1 to 17.
constexpr int kMinPow = -308;
constexpr int kMaxPow = 341;

constexpr Pow10 top128(const Big &b, int t_offset) {
  const int n = b.bit_length();
  return Pow10{b.bits64(n - 64), b.bits64(n - 128), n - 128 + t_offset};
}

// The table, computed by the compiler: 10^k from the exact integers for
// k >= 0, from floor(2^L / 10^j) (divided by ten j times, each floor exact)
// for k = -j < 0.
struct Pow10Table {
  Pow10 at[kMaxPow - kMinPow + 1];
  constexpr const Pow10 &operator[](int k) const { return at[k - kMinPow]; }
};

constexpr Pow10Table kPow10 = [] {
  Pow10Table t{};
  Big p(1);
  for (int k = 0; k <= kMaxPow; ++k, p.mul(10)) t.at[k - kMinPow] = top128(p, 0);
  constexpr int kL = 1400;  // floor(2^L / 10^308) still has above 350 bits
  Big q(1);
  q.shift_left(kL);
  for (int j = 1; j <= -kMinPow; ++j) {
    q.div(10);
    t.at[-j - kMinPow] = top128(q, -kL);
  }
  return t;
}();

// floor(log10(2^e2)) as (e2 * 1292913986) >> 32 (log10(2) in 32 bits), for
// the binary exponents of doubles.
constexpr int floor_log10_pow2(int e2) {
  return static_cast<int>((static_cast<std::int64_t>(e2) * 1292913986) >> 32);
}

// Whether 10^k <= 2^e2, from the exact powers of the table: 10^j for j > 0
// lies strictly between 2^(t + 127) and 2^(t + 128).
constexpr bool pow10_at_most_pow2(int k, int e2) {
  if (k == 0) return e2 >= 0;
  if (k > 0) return e2 >= kPow10[k].t + 128;
  return -e2 <= kPow10[-k].t + 127;  // 2^-e2 <= 10^-k
}

static_assert([] {
  for (int e2 = -1074; e2 <= 1023; ++e2) {
    const int k = floor_log10_pow2(e2);
    if (!pow10_at_most_pow2(k, e2) || pow10_at_most_pow2(k + 1, e2)) return false;
  }
  return true;
}());

constexpr u64 kPow10u[] = {1ULL,
                           10ULL,
                           100ULL,
                           1000ULL,
                           10000ULL,
                           100000ULL,
                           1000000ULL,
                           10000000ULL,
                           100000000ULL,
                           1000000000ULL,
                           10000000000ULL,
                           100000000000ULL,
                           1000000000000ULL,
                           10000000000000ULL,
                           100000000000000ULL,
                           1000000000000000ULL,
                           10000000000000000ULL,
                           100000000000000000ULL};

// The sign of m * 2^e * 10^s - (d + 1/2), exactly.
int compare_with_half(u64 m, int e, int s, u64 d) {
  Big lhs(2 * m), rhs(2 * d + 1);
  if (s > 0) lhs.mul_pow5(s);
  if (s < 0) rhs.mul_pow5(-s);
  const int shift = e + s;  // the power of two left after 10^s = 5^s 2^s
  if (shift > 0) lhs.shift_left(shift);
  if (shift < 0) rhs.shift_left(-shift);
  return compare(lhs, rhs);
}

// The P-digit integer nearest m * 2^e * 10^s (m < 2^53), ties to even, from
// the table entry of 10^s; *too_big when the scaled value is 10^P or more
// (the integer part tells so only then, and the caller takes the next power).
u64 scaled_digits(u64 m, int e, int s, int P, bool *too_big) {
  const Pow10 &p = kPow10[s];
  const int b = std::bit_width(m);
  const u64 m64 = m << (64 - b);
  const u128 lo = static_cast<u128>(m64) * p.lo, hi = static_cast<u128>(m64) * p.hi;
  const u128 mid = (lo >> 64) + static_cast<u64>(hi);
  const u64 w1 = static_cast<u64>(mid);
  const u64 w2 = static_cast<u64>(hi >> 64) + static_cast<u64>(mid >> 64);
  // The scaled value is the 192-bit product w2:w1:w0 over 2^(128 + r); the
  // range of 10^s keeps its integer part below 2^60 and r in 3 .. 63.
  const int r = -(e - (64 - b) + p.t) - 128;
  const u64 whole = w2 >> r;
  const u64 fraction = (w2 << (64 - r)) | (w1 >> r);
  *too_big = whole >= kPow10u[P];
  if (*too_big) return 0;
  constexpr u64 kHalf = 1ULL << 63;
  if (fraction < kHalf - 1) return whole;
  if (fraction > kHalf) return whole + 1;
  const int c = compare_with_half(m, e, s, whole);
  return c > 0 || (c == 0 && (whole & 1)) ? whole + 1 : whole;
}

// "00" "01" ... "99".
constexpr auto kDigitPairs = [] {
  struct Pairs {
    char c[200];
  } t{};
  for (int i = 0; i < 100; ++i) {
    t.c[2 * i] = static_cast<char>('0' + i / 10);
    t.c[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

// The P decimal digits of d < 10^P, two at a time, in 32 bits when they fit.
template <typename U>
void put_digits(char *digits, U d, int P) {
  int k = P;
  for (; k >= 2; k -= 2, d /= 100) std::memcpy(digits + k - 2, kDigitPairs.c + 2 * (d % 100), 2);
  if (k) digits[0] = static_cast<char>('0' + d);
}

char *put_g(char *out, double value, int precision);

// Six significant digits of a normal double, the common case, in one pass.
// The value is m64 * 2^(e2 - 63), m64 its mantissa at the top of 64 bits.
// Its decimal exponent X is floor(log10(2^e2)), or one more when the binade
// holds the next power of ten and m64 reaches it (a table by exponent). The
// scaled value * 10^s, s = 5 - X, comes from the top 64 bits of 10^s alone,
// so that the 128-bit product m64 * hi falls short of the exact one by less
// than m64 < 2^64 of its units: by less than 2^-41 (the product is at least
// 2^126, the scaled value below 2^20). Its fraction decides the rounding
// unless it lies within kBand below one half or is one half; those values
// (ties among them) take the general path.

// By biased exponent: the least m64 at which the value reaches the power of
// ten above 2^e2 when that power lies below 2^(e2 + 1), else all ones (no
// m64 reaches it: its 11 low bits are zeros). In the binade of 10^k, k != 0,
// 10^k * 2^(63 - e2) is hi + (lo + rest) / 2^64, so the least integer at or
// above it is hi, or hi + 1 when 10^k has bits below its top 64: for k < 0
// and for k > 27 (5^k above 2^64).
constexpr auto kTenInBinade = [] {
  struct Table {
    u64 at[2047];
  } t{};
  for (int biased = 1; biased <= 2046; ++biased) {
    const int e2 = biased - 1023, k = floor_log10_pow2(e2) + 1;
    const Pow10 &p = kPow10[k];
    t.at[biased] = p.t + 127 == e2 ? p.hi + (k < 0 || k > 27) : ~0ULL;
  }
  return t;
}();

// By biased exponent, for the decimal exponents X = floor(log10(2^e2)) and
// X + 1: the top 64 bits of 10^(5 - X), and the r of its product (below).
// One entry holds both, so that the loads need not wait for X: the compare
// with kTenInBinade only selects. The compiler branches on that compare; it
// is the same for most numbers of a binade, and a predicted X lets the rest,
// and the next number's place after this one's text, start early.
struct Scale6 {
  u64 hi[2];
  int r[2];
};

constexpr auto kScaleByBinade = [] {
  struct Table {
    Scale6 at[2047];
  } t{};
  for (int biased = 1; biased <= 2046; ++biased) {
    const int e2 = biased - 1023, X = floor_log10_pow2(e2);
    for (int up = 0; up < 2; ++up) {
      const Pow10 &p = kPow10[5 - X - up];
      t.at[biased].hi[up] = p.hi;
      t.at[biased].r[up] = -p.t - 65 - e2;
    }
  }
  return t;
}();

// The product's shortfall with its low word left out, in units of the
// fraction (2^-64): below two units of high, 2 * 2^(64 - 42).
constexpr u64 kBand = 1ULL << 24;

// "000" "001" ... "999" as 32-bit words, the first digit in the low byte;
// the high byte holds the count of digits up to the last nonzero one (0 for
// "000").
constexpr auto kTriples = [] {
  struct Words {
    u32 w[1000];
  } t{};
  for (int i = 0; i < 1000; ++i) {
    const int kept = i == 0 ? 0 : i % 100 == 0 ? 1 : i % 10 == 0 ? 2 : 3;
    t.w[i] = static_cast<u32>(('0' + i / 100) | ('0' + i / 10 % 10) << 8 | ('0' + i % 10) << 16 |
                              kept << 24);
  }
  return t;
}();

constexpr u32 kTripleText = 0xffffff;

// The six digits of d (10^5 <= d < 10^6) as text, the first in the low byte
// of the word, the two high bytes zeros, and the count of its significant
// digits (up to the last nonzero one). d * 4294968 / 2^32 is d / 1000 plus
// less than 10^-3 (d < 10^6): its integer part is the first three digits.
// The count comes with the triples' words, not from the text, so that the
// text's length, on which the next number's place depends, is known early.
// (The compiler branches on whether the second triple is "000"; a select
// there measured slower on curve texts: a predicted length lets the next
// number's stores start before this number's digits are known.)
struct SixDigits {
  u64 text;
  int kept;
};

inline SixDigits six_digits(u32 d) {
  const u32 first = static_cast<u32>((static_cast<u64>(d) * 4294968) >> 32);
  const u32 a = kTriples.w[first], b = kTriples.w[d - first * 1000];
  const int kept_a = static_cast<int>(a >> 24), kept_b = static_cast<int>(b >> 24);
  return {(a & kTripleText) | static_cast<u64>(b & kTripleText) << 24, kept_b ? 3 + kept_b : kept_a};
}

// Stores the 8 bytes of w at p, the low byte first.
inline void store8(char *p, u64 w) {
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  std::memcpy(p, &w, sizeof w);
}

// The text of a normal double (its bits) at precision 6. Writes up to 16
// bytes at out, beyond the text's end too.
inline char *put_g6(char *const start, u64 bits) {
  char *out = start;
  *out = '-';
  out += bits >> 63;
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  const int e2 = biased - 1023;
  const u64 m64 = bits << 11 | 1ULL << 63;
  const bool up = m64 >= kTenInBinade.at[biased];
  std::int64_t X = floor_log10_pow2(e2) + up;
  const Scale6 &scale = kScaleByBinade.at[biased];
  const u64 hi0 = scale.hi[0], hi1 = scale.hi[1];
  const u128 product = static_cast<u128>(m64) * (up ? hi1 : hi0);
  const u64 high = static_cast<u64>(product >> 64);
  // value * 10^s = product * 2^(e2 - 63 + t + 64) = (product / 2^64) / 2^r,
  // r in 42 .. 47 by the bounds above. The fraction (less the low word, one
  // unit of high at most) at the top of 64 bits.
  const int r = up ? scale.r[1] : scale.r[0];
  const u64 whole = high >> r, fraction = high << (64 - r);
  if (fraction - ((1ULL << 63) - kBand) <= kBand) [[unlikely]]
    return put_g(start, std::bit_cast<double>(bits), 6);
  u64 d = whole + (fraction >> 63);
  if (d == 1000000) [[unlikely]] {  // rounded up to the next power of ten
    d = 100000;
    ++X;
  }
  const auto [w, n] = six_digits(static_cast<u32>(d));

  if (X < -4 || X > 5) {  // d.ddddde+XX
    store8(out, (w & 0xff) | static_cast<u64>('.') << 8 | (w & 0xffffffffff00ULL) << 8);
    out += n > 1 ? n + 1 : 1;
    const int ax = static_cast<int>(X < 0 ? -X : X);
    const u64 e_sign = 'e' | static_cast<u64>(X < 0 ? '-' : '+') << 8;
    const u64 triple = kTriples.w[ax] & kTripleText;
    if (ax < 100) {
      store8(out, e_sign | (triple >> 8) << 16);  // its last two digits
      return out + 4;
    }
    store8(out, e_sign | triple << 16);
    return out + 5;
  }
  if (X >= 0) {  // ddd.ddd, the point after X + 1 digits unless nothing follows
    const int whole_digits = static_cast<int>(X) + 1;
    store8(out, w);
    out[whole_digits] = '.';
    store8(out + whole_digits + 1, w >> (8 * whole_digits));
    return out + std::max(n, whole_digits) + (n > whole_digits);
  }
  store8(out, 0x3030303030302e30ULL);  // "0.000000"
  store8(out + 1 - X, w);              // after "0." and -X - 1 zeros
  return out + 1 - X + n;
}

char *put_text(char *out, const char *text) {
  const size_t n = std::strlen(text);
  std::memcpy(out, text, n);
  return out + n;
}

// Any precision 0 to 17 and every value.
[[gnu::noinline]] char *put_g(char *out, double value, int precision) {
  const int P = precision == 0 ? 1 : precision;
  const u64 bits = std::bit_cast<u64>(value);
  const bool negative = bits >> 63;
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  u64 m = bits & ((1ULL << 52) - 1);
  if (biased == 0x7ff)
    return put_text(out, m ? (negative ? "-nan" : "nan") : (negative ? "-inf" : "inf"));
  if (negative) *out++ = '-';
  if (biased == 0 && m == 0) {
    *out++ = '0';
    return out;
  }
  int e = -1074;
  if (biased) {
    m |= 1ULL << 52;
    e = biased - 1075;
  }
  // X at most one below the decimal exponent: floor(log10(2^(top bit))),
  // with log10(2) as 1292913986 / 2^32 (exact enough for |exponent| < 1100).
  const int top = std::bit_width(m) - 1 + e;
  int X = static_cast<int>((static_cast<std::int64_t>(top) * 1292913986) >> 32);
  bool too_big = false;
  u64 d = 0;
  for (;; ++X) {  // at most twice
    d = scaled_digits(m, e, P - 1 - X, P, &too_big);
    if (!too_big) break;
  }
  if (d == kPow10u[P]) {  // rounded up to the next power of ten
    d = kPow10u[P - 1];
    ++X;
  }

  char digits[17];
  if (P <= 9)
    put_digits(digits, static_cast<u32>(d), P);
  else
    put_digits(digits, d, P);
  int n = P;
  while (n > 1 && digits[n - 1] == '0') --n;

  if (X < -4 || X >= P) {
    *out++ = digits[0];
    if (n > 1) {
      *out++ = '.';
      std::memcpy(out, digits + 1, static_cast<size_t>(n - 1));
      out += n - 1;
    }
    *out++ = 'e';
    *out++ = X < 0 ? '-' : '+';
    const int ax = static_cast<int>(X < 0 ? -X : X);
    if (ax >= 100) *out++ = static_cast<char>('0' + ax / 100);
    *out++ = static_cast<char>('0' + ax / 10 % 10);
    *out++ = static_cast<char>('0' + ax % 10);
    return out;
  }
  if (X >= 0) {
    const int whole = X + 1;  // digits before the point
    if (n <= whole) {
      std::memcpy(out, digits, static_cast<size_t>(n));
      out += n;
      for (int k = n; k < whole; ++k) *out++ = '0';
      return out;
    }
    std::memcpy(out, digits, static_cast<size_t>(whole));
    out += whole;
    *out++ = '.';
    std::memcpy(out, digits + whole, static_cast<size_t>(n - whole));
    return out + (n - whole);
  }
  *out++ = '0';
  *out++ = '.';
  for (int k = -X - 1; k > 0; --k) *out++ = '0';
  std::memcpy(out, digits, static_cast<size_t>(n));
  return out + n;
}

}  // namespace

char *gfmt_g(char *out, double value, int precision) {
  const u64 bits = std::bit_cast<u64>(value);
  const u64 biased = (bits >> 52) & 0x7ff;
  if (precision == 6 && biased - 1 < 0x7fe) [[likely]] return put_g6(out, bits);  // normal
  if (precision < 0 || precision > 17) return nullptr;
  return put_g(out, value, precision);
}
