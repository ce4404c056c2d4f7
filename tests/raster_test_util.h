// Shared pieces of the raster tests: orders and dimension arrays as texts,
// element counts and reproducible byte fills.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rastertest {

// "(e1,e2,...)" of an order or dimension array (element 0 = n left out).
inline std::string str(const std::vector<long> &o) {
  std::string s = "(";
  for (size_t i = 1; i < o.size(); ++i) {
    if (i > 1) s += ',';
    s += std::to_string(o[i]);
  }
  return s + ")";
}

// The number of elements of a dimension array (element 0 = n).
inline long count_of(const std::vector<long> &d) {
  long c = 1;
  for (size_t i = 1; i < d.size(); ++i) c *= d[i];
  return c;
}

// bytes pseudo-random bytes (xorshift) from a seed.
inline std::vector<unsigned char> pattern(size_t bytes, unsigned seed) {
  std::vector<unsigned char> b(bytes);
  uint32_t x = 2463534242u ^ seed;
  for (auto &v : b) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v = static_cast<unsigned char>(x);
  }
  return b;
}

}  // namespace rastertest
