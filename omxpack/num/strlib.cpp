// String helpers: plain text routines working in place on NUL-terminated texts.
#include "strlib.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char kVersion[] = "strlib V1.06 2012-08-02";

// The module's own white-space set.
constexpr const char kWhite[] = " \t\r\n\f\v";

// Texts that leave a value unset.
constexpr const char *kSkipMarkers[] = {"...", "-", "."};

// Returned for NULL by the routines that return a text; never written.
char kEmpty[1] = {'\0'};

// Position of strlib_tok.
char *tok_state = nullptr;

bool is_white(char c) { return c != '\0' && std::strchr(kWhite, c) != nullptr; }

// Whether c is one of the characters of set (never true for NUL).
bool in_set(char c, const char *set) { return c != '\0' && set && std::strchr(set, c) != nullptr; }

}  // namespace

const char *strlib_version(void) { return kVersion; }

int strlib_is_white(char c) { return is_white(c) ? 1 : 0; }

int strlib_is_empty(const char *s) {
  if (!s) return 1;
  for (; *s; ++s)
    if (!is_white(*s)) return 0;
  return 1;
}

int strlib_is_no_skip(const char *s) {
  if (!s) return 1;
  for (const char *m : kSkipMarkers)
    if (std::strcmp(s, m) == 0) return 0;
  return 1;
}

char *strlib_uncomment(char *s) {
  if (!s) return kEmpty;
  if (char *hash = std::strchr(s, '#')) *hash = '\0';
  return s;
}

char *strlib_newstr(const char *string) {
  if (!string) return nullptr;
  size_t n = std::strlen(string) + 1;
  char *copy = static_cast<char *>(std::malloc(n));
  if (copy) std::memcpy(copy, string, n);
  return copy;
}

char *strlib_tok_r(char *s, const char *sep, char **lasts) {
  if (!lasts) return nullptr;
  char *token;
  if (s) {
    // A new text: leading separators are skipped.
    while (in_set(*s, sep)) ++s;
    if (*s == '\0') {
      *lasts = nullptr;
      return nullptr;
    }
    token = s;
  } else {
    // A continuation starts exactly at the saved position.
    if (!*lasts) return nullptr;
    token = *lasts;
  }
  *lasts = nullptr;
  char *p = token;
  while (*p && !in_set(*p, sep)) ++p;
  if (*p) {
    *p = '\0';
    *lasts = p + 1;
  }
  return token;
}

char *strlib_tok(char *s, const char *sep) { return strlib_tok_r(s, sep, &tok_state); }

size_t strlib_spn(const char *s, const char *accept) {
  if (!s || !accept) return 0;
  return std::strspn(s, accept);
}

int strlib_split(char **sv, int sc, char *s) {
  if (!sv || !s || sc < 1) return 0;
  int count = 0;
  while (is_white(*s)) ++s;
  while (*s) {
    if (count + 1 < sc) sv[count++] = s;
    while (*s && !is_white(*s)) ++s;
    if (*s) {
      *s++ = '\0';
      while (is_white(*s)) ++s;
    }
  }
  sv[count] = nullptr;
  return count;
}

char *strlib_collapse(char *s) {
  if (!s) return kEmpty;
  char *out = s;
  for (const char *in = s; *in;) {
    if (is_white(*in)) {
      *out++ = ' ';
      while (is_white(*in)) ++in;
    } else {
      *out++ = *in++;
    }
  }
  *out = '\0';
  return s;
}

char *strlib_trim(char *s) {
  if (!s) return kEmpty;
  const char *begin = s;
  while (is_white(*begin)) ++begin;
  size_t n = std::strlen(begin);
  while (n > 0 && is_white(begin[n - 1])) --n;
  std::memmove(s, begin, n);
  s[n] = '\0';
  return s;
}

char *strlib_tolower(char *s) {
  if (!s) return nullptr;
  for (char *p = s; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return s;
}

char *strlib_toupper(char *s) {
  if (!s) return nullptr;
  for (char *p = s; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  return s;
}

// Byte comparison of the lower-cased prefixes of at most n characters, done
// character by character instead of on temporary copies (same result).
int strlib_ncasecmp(const char *s1, const char *s2, size_t n) {
  if (!s1) s1 = "";
  if (!s2) s2 = "";
  for (size_t k = 0; k < n; ++k) {
    unsigned char c1 = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(s1[k])));
    unsigned char c2 = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(s2[k])));
    if (c1 != c2) return c1 < c2 ? -1 : 1;
    if (c1 == '\0') return 0;
  }
  return 0;
}

char *strlib_param(char *buffer, size_t buflen, const char *s, char separator, int parno) {
  if (!buffer || buflen == 0 || !s || parno < 1) return nullptr;
  // Walk to the start of field parno; each field ends at the next separator
  // or at the end, and no field follows one that ended at the end.
  const char *field = s;
  for (int k = 1; k < parno; ++k) {
    const char *end = separator ? std::strchr(field, separator) : nullptr;
    if (!end) return nullptr;
    field = end + 1;
  }
  const char *end = separator ? std::strchr(field, separator) : nullptr;
  size_t len = end ? static_cast<size_t>(end - field) : std::strlen(field);
  if (len > buflen - 1) len = buflen - 1;
  std::memmove(buffer, field, len);
  buffer[len] = '\0';
  return buffer;
}

char *strlib_nconcat(char *buffer, size_t buflen, const char *a, const char *b, size_t n) {
  if (!buffer || buflen == 0) return buffer;
  if (!a) a = "";
  if (!b) b = "";
  buffer[buflen - 1] = '\0';
  size_t la;
  if (a == buffer) {
    la = std::strlen(buffer);
  } else {
    la = std::strlen(a);
    if (la > buflen - 1) la = buflen - 1;
    std::memmove(buffer, a, la);
    buffer[la] = '\0';
  }
  size_t lb = std::strlen(b);
  size_t room = buflen - 1 - la;
  if (lb > room) lb = room;
  if (lb > n) lb = n;
  std::memmove(buffer + la, b, lb);
  buffer[la + lb] = '\0';
  return buffer;
}

char *strlib_concat(char *buffer, size_t buflen, const char *a, const char *b) {
  return strlib_nconcat(buffer, buflen, a, b, static_cast<size_t>(-1));
}
