// File names: parameters, number patterns, environment and home-directory
// expansion, absolute names, splitting and existence tests.
#include "filename.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

constexpr const char *kVersion = "filename V1.10 2010-12-18";

// Longest text a working buffer holds.
constexpr size_t kMaxText = FILENAME_MAXLEN - 1;

// Takes an argument into a working copy; false for NULL or a text longer than
// a working buffer holds (a cut name would name another file).
bool take(const char *text, std::string &out) {
  if (!text) return false;
  size_t n = strnlen(text, FILENAME_MAXLEN);
  if (n > kMaxText) return false;
  out.assign(text, n);
  return true;
}

// Puts a result into the caller's buffer (or a malloc'd one for a NULL
// buffer). NULL when it does not fit: a shorter name is never delivered.
char *deliver(char *buffer, size_t buflen, const std::string &text) {
  if (text.size() > kMaxText) {
    if (buffer && buflen > 0) buffer[0] = '\0';
    return nullptr;
  }
  if (!buffer) {
    char *m = static_cast<char *>(std::malloc(text.size() + 1));
    if (!m) return nullptr;
    std::memcpy(m, text.c_str(), text.size() + 1);
    return m;
  }
  if (buflen == 0) return nullptr;
  if (text.size() >= buflen) {
    buffer[0] = '\0';
    return nullptr;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return buffer;
}

char *fail(char *buffer, size_t buflen) {
  if (buffer && buflen > 0) buffer[0] = '\0';
  return nullptr;
}

// Part parno of arg: parts are separated by ",", part 0 is the name; a part
// ended by the end of the text has no successor.
bool part_of(const std::string &arg, int parno, std::string &out) {
  if (parno < 0) return false;
  size_t start = 0;
  for (int k = 0;; ++k) {
    size_t comma = arg.find(',', start);
    if (k == parno) {
      out = arg.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      return true;
    }
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

// Takes a variable name (or a braced text) starting at s[pos]; pos moves behind
// it. A name beginning with "{" runs to the matching "}"; otherwise it runs up
// to the next "/" or "$" or the end. Braces are dropped and must balance.
bool env_extract(const std::string &s, size_t &pos, std::string &name) {
  name.clear();
  long depth = 0;
  if (pos < s.size() && s[pos] == '{') {
    for (size_t k = pos; k < s.size(); ++k) {
      char c = s[k];
      if (c == '{') {
        ++depth;
      } else if (c == '}') {
        if (--depth == 0) {
          pos = k + 1;
          return true;
        }
      } else {
        name += c;
      }
    }
    return false;  // no matching "}"
  }
  size_t k = pos;
  for (; k < s.size() && s[k] != '/' && s[k] != '$'; ++k) {
    char c = s[k];
    if (c == '{') {
      ++depth;
    } else if (c == '}') {
      if (--depth < 0) return false;
    } else {
      name += c;
    }
  }
  pos = k;
  return depth == 0;
}

// Environment and home-directory expansion; false for an invalid name.
bool expand(const std::string &s, std::string &out) {
  out.clear();
  size_t i = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '$') {
      size_t j = i + 1;
      if (j == s.size() || s[j] == '/' || s[j] == '$') {
        out += '$';  // empty name: the "$" itself
        i = j;
        continue;
      }
      std::string name;
      if (!env_extract(s, j, name)) return false;
      const char *value = std::getenv(name.c_str());
      if (!value) return false;
      out += value;
      i = j;
    } else if (c == '{') {
      std::string text;
      if (!env_extract(s, i, text)) return false;
      out += text;
    } else if (c == '}') {
      return false;  // closes nothing
    } else if (c == '~' && out.empty()) {  // "~" as the first character written
      size_t j = i + 1;
      while (j < s.size() && s[j] != '/' && s[j] != '$') ++j;
      std::string user = s.substr(i + 1, j - i - 1);
      const struct passwd *pw = user.empty() ? getpwuid(getuid()) : getpwnam(user.c_str());
      if (!pw || !pw->pw_dir || !pw->pw_dir[0]) return false;
      out += pw->pw_dir;
      i = j;
    } else {
      out += c;
      ++i;
    }
    if (out.size() > kMaxText) return false;
  }
  return true;
}

// filename_unix on std::string.
bool unix_name(const char *pattern, std::string &out) {
  std::string arg, name;
  if (!take(pattern, arg) || !part_of(arg, 0, name) || !expand(name, out)) return false;
  for (char &c : out)
    if (c == '\\') c = '/';
  return true;
}

// Splits a name into its directory ("." without "/", "/" for "/x") and its
// last component.
void split_dir(const std::string &n, std::string &dir, std::string &last) {
  size_t slash = n.rfind('/');
  if (slash == std::string::npos) {
    dir = std::string(1, '.');
    last = n;
  } else {
    dir = slash == 0 ? std::string(1, '/') : n.substr(0, slash);
    last = n.substr(slash + 1);
  }
}

// Absolute form of a name: the directory resolved, the last component kept.
// False with errno: the system's reason, ENOTDIR for a directory that is no
// directory, EINVAL for an invalid name, ENAMETOOLONG for a result too long.
bool full_name(const char *pattern, std::string &out) {
  std::string n;
  if (!unix_name(pattern, n)) {
    errno = EINVAL;
    return false;
  }
  if (n == "/dev/null") {
    out = n;
    return true;
  }
  std::string dir, last;
  split_dir(n, dir, last);
  // The directory must be one that could be entered.
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  if (access(dir.c_str(), X_OK) != 0) return false;
  std::unique_ptr<char, decltype(&std::free)> resolved(realpath(dir.c_str(), nullptr), &std::free);
  if (!resolved) return false;
  std::string d = resolved.get();
  if (!d.empty() && d.back() == '/') d.pop_back();
  out = d + "/" + last;
  if (out.size() > kMaxText) {
    errno = ENAMETOOLONG;
    return false;
  }
  return true;
}

// Part 0 of the argument split at the last "." of its last path component.
bool ext_split(const char *pattern, bool want_extension, std::string &out) {
  std::string arg, name;
  if (!take(pattern, arg) || !part_of(arg, 0, name)) return false;
  size_t slash = name.rfind('/');
  size_t from = slash == std::string::npos ? 0 : slash + 1;
  size_t point = name.rfind('.');
  if (point == std::string::npos || point < from) {
    out = want_extension ? std::string() : name;
  } else {
    out = want_extension ? name.substr(point + 1) : name.substr(0, point);
  }
  return true;
}

}  // namespace

char *filename_parameter(char *buffer, size_t buflen, const char *pattern, int parno) {
  std::string arg, part;
  if (!take(pattern, arg) || !part_of(arg, parno, part)) return fail(buffer, buflen);
  return deliver(buffer, buflen, part);
}

int filename_has_pattern(const char *filename) {
  return filename && std::strchr(filename, '%') ? 1 : 0;
}

int filename_has_path(const char *filename) {
  return filename && std::strchr(filename, '/') ? 1 : 0;
}

char *filename_pattern(char *buffer, size_t buflen, const char *pattern, long number) {
  std::string s;
  if (!take(pattern, s)) return fail(buffer, buflen);
  size_t first = s.find('%');
  if (first != std::string::npos) {
    // |number| without overflow for the most negative value.
    unsigned long magnitude = number < 0 ? 0UL - static_cast<unsigned long>(number)
                                         : static_cast<unsigned long>(number);
    std::string digits = std::to_string(magnitude);
    size_t next = digits.size();  // digits are taken from the right
    for (size_t k = s.size(); k-- > first;) {
      if (s[k] != '%') continue;
      s[k] = next > 0 ? digits[--next] : '0';
    }
    if (number < 0) s[first] = '-';
  }
  return deliver(buffer, buflen, s);
}

char *env_subst(char *buffer, size_t buflen, const char *filepattern) {
  std::string s, out;
  if (!take(filepattern, s) || !expand(s, out)) return fail(buffer, buflen);
  return deliver(buffer, buflen, out);
}

char *filename_unix(char *buffer, size_t buflen, const char *pattern) {
  std::string out;
  if (!unix_name(pattern, out)) return fail(buffer, buflen);
  return deliver(buffer, buflen, out);
}

char *filename_full(char *buffer, size_t buflen, const char *pattern) {
  std::string out;
  if (!full_name(pattern, out)) return fail(buffer, buflen);
  return deliver(buffer, buflen, out);
}

int filename_compare(const char *filename1, const char *filename2) {
  std::string a, b;
  bool ok1 = full_name(filename1, a);
  bool ok2 = full_name(filename2, b);
  if (!ok1 && !ok2) return 1;  // two unknown names are not one file
  if (!ok1) return -1;
  if (!ok2) return 1;
  int c = std::strcmp(a.c_str(), b.c_str());
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int filename_exists(const char *filename) {
  std::string n;
  if (!unix_name(filename, n)) return 0;
  std::string dir, last;
  split_dir(n, dir, last);
  if (last.empty()) return 0;
  DIR *d = opendir(dir.c_str());
  if (!d) return 0;
  int found = 0;
  while (const struct dirent *e = readdir(d)) {
    if (last == e->d_name) {
      found = 1;
      break;
    }
  }
  closedir(d);
  return found;
}

char *filename_name(char *buffer, size_t buflen, const char *pattern) {
  std::string n;
  if (!unix_name(pattern, n)) return fail(buffer, buflen);
  size_t slash = n.rfind('/');
  return deliver(buffer, buflen, slash == std::string::npos ? n : n.substr(slash + 1));
}

char *filename_path(char *buffer, size_t buflen, const char *pattern) {
  std::string n;
  if (!unix_name(pattern, n)) return fail(buffer, buflen);
  size_t slash = n.rfind('/');
  return deliver(buffer, buflen, slash == std::string::npos ? std::string("./") : n.substr(0, slash + 1));
}

char *filename_body(char *buffer, size_t buflen, const char *pattern) {
  std::string out;
  if (!ext_split(pattern, false, out)) return fail(buffer, buflen);
  return deliver(buffer, buflen, out);
}

char *filename_extension(char *buffer, size_t buflen, const char *pattern) {
  std::string out;
  if (!ext_split(pattern, true, out)) return fail(buffer, buflen);
  return deliver(buffer, buflen, out);
}

const char *filename_version(void) { return kVersion; }
