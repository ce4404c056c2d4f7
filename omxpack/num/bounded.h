// Bounded text copies and formatting into fixed buffers, used wherever a
// fixed-size buffer is written. Both always terminate the buffer (when it has
// room for the terminator) and report whether the whole text fitted, so that
// a cut is never silent.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>

// Copies src into dst (capacity cap bytes, terminator included). Returns true
// when the whole text fitted; false when it was cut, or when dst is null or
// cap is 0 (nothing written). A null src copies the empty text.
inline bool copy_bounded(char *dst, size_t cap, const char *src) {
  if (!dst || cap == 0) return false;
  if (!src) src = "";
  size_t n = std::strlen(src);
  bool fits = n < cap;
  if (!fits) n = cap - 1;
  std::memmove(dst, src, n);
  dst[n] = '\0';
  return fits;
}

// snprintf into dst with the same result convention as copy_bounded.
inline bool vformat_bounded(char *dst, size_t cap, const char *fmt, va_list ap) {
  if (!dst || cap == 0) return false;
  int n = std::vsnprintf(dst, cap, fmt, ap);
  if (n < 0) {
    dst[0] = '\0';
    return false;
  }
  return static_cast<size_t>(n) < cap;
}

__attribute__((format(printf, 3, 4))) inline bool format_bounded(char *dst, size_t cap,
                                                                 const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  bool fits = vformat_bounded(dst, cap, fmt, ap);
  va_end(ap);
  return fits;
}
