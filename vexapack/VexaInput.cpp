// Editing, answer checks and splitting of input texts.
#include "VexaInput.h"

#include <cctype>
#include <cstring>

namespace {

char kVersion[] = "VexaInput V4.40 2007-04-19";

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// The first four characters of s1, lower-cased (fewer when s1 is shorter).
void first_four_lower(const char *s1, char out[5]) {
  int i = 0;
  for (; i < 4 && s1[i]; ++i) out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s1[i])));
  out[i] = '\0';
}

// Copies n characters of src into sout (capacity len), cut to len - 1 and
// terminated; nothing for len < 1.
void copy_part(const char *src, size_t n, char *sout, int len) {
  if (!sout || len < 1) return;
  size_t cap = static_cast<size_t>(len) - 1;
  if (n > cap) n = cap;
  std::memmove(sout, src, n);
  sout[n] = '\0';
}

// Position of the first occurrence of s2 in s1, null when s2 is empty or
// absent.
char *first_occurrence(char *s1, const char *s2) {
  if (!s1 || !s2 || !*s2) return nullptr;
  return std::strstr(s1, s2);
}

// Position of the last occurrence, searching on after the end of each one
// found so that occurrences do not overlap.
char *last_occurrence(char *s1, const char *s2) {
  char *last = nullptr;
  size_t n = s2 ? std::strlen(s2) : 0;
  for (char *p = first_occurrence(s1, s2); p; p = std::strstr(p + n, s2)) last = p;
  return last;
}

}  // namespace

char *VexaInputVersion(void) { return kVersion; }

void EditLine(int EditFlag, char *str) {
  if (!str) return;
  for (char *p = str; *p; ++p)
    if (*p == '\t') *p = ' ';
  if (EditFlag & UnComment) {
    char *hash = std::strchr(str, CommentChar);
    if (hash) *hash = '\0';
  }
  bool collapse = (EditFlag & Collapse) != 0;
  bool trim = collapse || (EditFlag & Trim);

  // White space: removed (Collapse) or each run made one blank, written back
  // at the start of str (the text never grows).
  size_t out = 0;
  for (size_t in = 0; str[in];) {
    if (is_space(str[in])) {
      while (str[in] && is_space(str[in])) ++in;
      if (!collapse) str[out++] = ' ';
    } else {
      str[out++] = str[in++];
    }
  }
  str[out] = '\0';

  if (trim) {
    // Runs are single blanks now: at most one at each end.
    if (out > 0 && str[out - 1] == ' ') str[--out] = '\0';
    if (str[0] == ' ') std::memmove(str, str + 1, out--);
  }

  if (EditFlag & LowerCase) {
    for (char *p = str; *p; ++p) *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
  } else if (EditFlag & UpperCase) {
    for (char *p = str; *p; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  }
}

void CopyLine(const char *s1, char *sout, int len, int conversion) {
  if (!sout || len < 1) return;
  if (!s1 || len <= 1) {
    sout[0] = '\0';
    return;
  }
  copy_part(s1, std::strlen(s1), sout, len);
  for (char *p = sout; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (conversion == -1) *p = static_cast<char>(std::tolower(c));
    else if (conversion == 1) *p = static_cast<char>(std::toupper(c));
  }
}

int DefaultCheck(char *s1) { return (!s1 || !*s1) ? -1 : 0; }

int NullCheck(char *s1) {
  if (!s1) return 0;
  char four[5];
  first_four_lower(s1, four);
  return (std::strcmp(four, "$nul") == 0 || std::strcmp(four, "$nix") == 0) ? -1 : 0;
}

int AbortCheck(char *s1) {
  if (!s1) return 0;
  if (std::strchr(s1, '\x04')) return -1;
  char four[5];
  first_four_lower(s1, four);
  if (std::strcmp(four, "$exi") == 0 || std::strcmp(four, "$eod") == 0) return -1;
  return std::strstr(four, "\\\\") ? -1 : 0;
}

int SkipCheck(char *s1) {
  if (!s1 || std::strncmp(s1, SkipToken, 3) != 0) return 0;
  unsigned char end = static_cast<unsigned char>(s1[3]);
  if (end == '\0') return -1;
  return (end >= 1 && end <= 15 && s1[4] == '\0') ? -1 : 0;
}

char *LeftFL(char *s1, char *s2, char *sout, int len) {
  const char *text = s1 ? s1 : "";
  char *at = first_occurrence(s1, s2);
  copy_part(text, at ? static_cast<size_t>(at - s1) : std::strlen(text), sout, len);
  return at;
}

char *RightFL(char *s1, char *s2, char *sout, int len) {
  char *at = first_occurrence(s1, s2);
  const char *rest = at ? at + std::strlen(s2) : "";
  copy_part(rest, std::strlen(rest), sout, len);
  return at;
}

char *LeftFR(char *s1, char *s2, char *sout, int len) {
  char *at = last_occurrence(s1, s2);
  copy_part(s1 ? s1 : "", at ? static_cast<size_t>(at - s1) : 0, sout, len);
  return at;
}

char *RightFR(char *s1, char *s2, char *sout, int len) {
  char *at = last_occurrence(s1, s2);
  const char *rest = at ? at + std::strlen(s2) : (s1 ? s1 : "");
  copy_part(rest, std::strlen(rest), sout, len);
  return at;
}
