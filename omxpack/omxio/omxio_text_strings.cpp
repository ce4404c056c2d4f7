// Small string and number routines of the data-file library.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "omxpack/num/bounded.h"
#include "omxio_text_internal.h"

namespace {

// Takes the byte as unsigned char so the value passed to toupper is always in its valid range; the
// case-insensitive comparisons below go through it.
unsigned char upper(unsigned char c) { return static_cast<unsigned char>(std::toupper(c)); }

}  // namespace

// Returns a malloc'd copy including the terminator, which the caller releases with free; a NULL
// text or a failed allocation gives NULL.
char *newstr(const char *s) {
  if (!s) return nullptr;
  size_t n = std::strlen(s);
  char *p = static_cast<char *>(std::malloc(n + 1));
  if (p) std::memcpy(p, s, n + 1);
  return p;
}

// Copies at most maxlen characters and always terminates the copy: "abcdef" with maxlen 3 gives
// "abc". A NULL text or maxlen 0 gives NULL, not an empty string.
char *newstrn(const char *s, size_t maxlen) {
  if (!s || maxlen == 0) return nullptr;
  size_t n = strnlen(s, maxlen);
  char *p = static_cast<char *>(std::malloc(n + 1));
  if (!p) return nullptr;
  std::memcpy(p, s, n);
  p[n] = '\0';
  return p;
}

// Room for len characters plus the terminator, starting as an empty string; len equal to SIZE_MAX
// is refused because len + 1 would wrap to 0.
char *newstring(size_t len) {
  if (len == static_cast<size_t>(-1)) return nullptr;
  char *p = static_cast<char *>(std::malloc(len + 1));
  if (p) p[0] = '\0';
  return p;
}

// A new buffer holding a followed by b; the second copy includes b's terminator.
char *catstr(const char *a, const char *b) {
  if (!a || !b) return nullptr;
  size_t na = std::strlen(a), nb = std::strlen(b);
  char *p = static_cast<char *>(std::malloc(na + nb + 1));
  if (!p) return nullptr;
  std::memcpy(p, a, na);
  std::memcpy(p + na, b, nb + 1);
  return p;
}

// The old string is freed only after the copy exists, so on any failure *pstring is left as it
// was. A NULL s gives -1 because newstr returns NULL.
int replace_string(char **pstring, const char *s) {
  if (!pstring) return -1;
  char *copy = newstr(s);
  if (!copy) return -1;
  std::free(*pstring);
  *pstring = copy;
  return 0;
}

// Counts the entries before the terminating NULL pointer; a NULL array counts as 0.
long strarrlen(const char **strarr) {
  if (!strarr) return 0;
  long n = 0;
  while (strarr[n]) ++n;
  return n;
}

// These formatters return buffer when format_bounded succeeds and NULL otherwise.
char *float2s(char *buffer, size_t buflen, float value) {
  return format_bounded(buffer, buflen, "%g", static_cast<double>(value)) ? buffer : nullptr;
}

char *long2s(char *buffer, size_t buflen, long value) {
  return format_bounded(buffer, buflen, "%ld", value) ? buffer : nullptr;
}

char *u_long2s(char *buffer, size_t buflen, unsigned long value) {
  return format_bounded(buffer, buflen, "%lu", value) ? buffer : nullptr;
}

// Skips leading white space and one '+', then reads digits up to the first non-digit. No digits,
// or a leading '-', gives 0; overflow saturates at ULONG_MAX.
unsigned long s2u_long(const char *s) {
  if (!s) return 0;
  while (std::isspace(static_cast<unsigned char>(*s))) ++s;
  if (*s == '+') ++s;
  unsigned long v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    unsigned long d = static_cast<unsigned long>(*s - '0');
    // v * 10 + d stays within ULONG_MAX exactly when v <= (ULONG_MAX - d) / 10, and this form of
    // the test cannot overflow itself.
    if (v > (ULONG_MAX - d) / 10) return ULONG_MAX;
    v = v * 10 + d;
  }
  return v;
}

char *strtolower(char *s) {
  if (!s) return s;
  for (char *p = s; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  return s;
}

// 1 when key starts with prefix, exactly when csens is nonzero and ignoring case otherwise. An
// empty or NULL prefix gives 0, a NULL key counts as empty, and both lengths are capped at
// OmxMaxKeyLen.
int is_prefix(const char *key, const char *prefix, int csens) {
  if (!prefix || !*prefix) return 0;
  if (!key) key = "";
  size_t n = strnlen(prefix, OmxMaxKeyLen);
  // A key shorter than the prefix cannot match, and this test also keeps the loop from reading
  // past the key's end.
  if (strnlen(key, OmxMaxKeyLen) < n) return 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned char a = static_cast<unsigned char>(key[i]);
    unsigned char b = static_cast<unsigned char>(prefix[i]);
    if (csens ? a != b : upper(a) != upper(b)) return 0;
  }
  return 1;
}

int has_extension(const char *s) { return s && std::strchr(s, '.') ? 1 : 0; }

// Copies key into buffer, then removes suffix only when its first occurrence ends exactly at the
// end of key. For key "a.b.b" with suffix ".b", the first match is at 1 and 1 + 2 != 5, so nothing
// is removed.
char *suppress_suffix(char *buffer, size_t buflen, const char *key, const char *suffix,
                      int csens) {
  if (!buffer || !key) return nullptr;
  if (!copy_bounded(buffer, buflen, key)) return nullptr;
  if (!suffix || !*suffix) return buffer;
  size_t nk = std::strlen(key), ns = std::strlen(suffix);
  // The first occurrence of suffix in key.
  for (size_t at = 0; at + ns <= nk; ++at) {
    bool match = true;
    for (size_t i = 0; i < ns && match; ++i) {
      unsigned char a = static_cast<unsigned char>(key[at + i]);
      unsigned char b = static_cast<unsigned char>(suffix[i]);
      match = csens ? a == b : upper(a) == upper(b);
    }
    if (match) {
      if (at + ns == nk) buffer[at] = '\0';
      break;
    }
  }
  return buffer;
}

// Gives the directory part of filename with a trailing '/' ("dir/file" gives "dir/"), or the
// working directory plus '/' when filename has no slash. filename must be shorter than buflen. A
// NULL buffer yields malloc'd storage of buflen bytes that the caller frees.
char *getpath_omx(char *buffer, size_t buflen, const char *filename) {
  if (!filename || buflen == 0 || std::strlen(filename) >= buflen) return nullptr;
  std::string dir;
  if (const char *slash = std::strrchr(filename, '/')) {
    // "/file" gives an empty directory here, and with the '/' added below the result is "/".
    dir.assign(filename, static_cast<size_t>(slash - filename));
  } else {
    std::string cwd(4096, '\0');
    // Doubles the buffer on ERANGE; any other error, or a buffer already past 1 MiB, gives NULL.
    while (!getcwd(cwd.data(), cwd.size())) {
      if (errno != ERANGE || cwd.size() > (1u << 20)) return nullptr;
      cwd.resize(cwd.size() * 2);
    }
    dir = cwd.c_str();
    if (dir == "/") dir.clear();  // the root gives "/", not "//"
  }
  dir += '/';
  // The directory plus its terminator must fit in buflen.
  if (dir.size() >= buflen) return nullptr;
  char *out = buffer ? buffer : static_cast<char *>(std::malloc(buflen));
  if (!out) return nullptr;
  copy_bounded(out, buflen, dir.c_str());
  return out;
}
