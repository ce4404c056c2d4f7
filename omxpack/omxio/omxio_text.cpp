// Header text of omx files: stream readers, value encoding, decoding, line
// breaking, continuation keys and padding.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "omxpack/num/bounded.h"
#include "omxio_text_internal.h"

namespace {

constexpr char kEndMarkerMessage[] = "\nERROR: position %ld, end marker \264%c\264 not followed by eol\n";
constexpr char kSeparatorMessage[] = "\nERROR: position %ld, '%c' read, separator '%c' not found\n";
constexpr char kTerminatorMessage[] = "\nERROR: position %ld,'%c' read, terminator '%c' not found\n";
constexpr char kKeyCutWarning[] =
    "\nWARNING (get_key): position %lu, the key %.10s... is longer than %lu characters, "
    "only its first %lu are kept\n";
constexpr char kValueCutWarning[] =
    "\nWARNING (get_val): position %lu, the value %.10s... is longer than %lu characters, "
    "only its first %lu are kept\n";

bool in_class(int c, const char *members) {
  return c == '\0' || (c > 0 && c <= UCHAR_MAX && std::strchr(members, c) != nullptr);
}

// The white characters as a table: the readers test every character of a
// header, most of them blanks of the padding.
constexpr struct WhiteTable {
  bool member[UCHAR_MAX + 1] = {};
  constexpr WhiteTable() {
    for (const char *p = white_spaces; *p; ++p) member[static_cast<unsigned char>(*p)] = true;
  }
} kWhite;

bool white(unsigned char c) { return kWhite.member[c]; }

// The readers take a header character by character from the stream's buffer;
// a file is used from one thread, so without the stream's lock.
inline int next_char(FILE *channel) { return getc_unlocked(channel); }

bool eol(int c) { return c == '\r' || c == '\n'; }

long position(FILE *channel) { return std::ftell(channel); }

// A NULL result buffer is replaced by a heap buffer of buflen bytes.
char *result_buffer(char *buffer, unsigned long buflen) {
  if (buffer) return buffer;
  if (buflen == 0) return nullptr;
  return static_cast<char *>(std::malloc(buflen));
}

// Length of the line-continuation sequence at s (a backslash followed by
// \r\n, \r or \n), or 0.
size_t continuation_at(const char *s) {
  if (s[0] != '\\') return 0;
  if (s[1] == '\r') return s[2] == '\n' ? 3 : 2;
  if (s[1] == '\n') return 2;
  return 0;
}

// Characters of an encoded text that carry no value: raw line ends and line
// continuations. Returns how many stand at s.
size_t layout_at(const char *s) {
  if (eol(static_cast<unsigned char>(s[0]))) return 1;
  return continuation_at(s);
}

}  // namespace

int is_white(int c) { return in_class(c, white_spaces); }
int is_tobequoted(int c) { return in_class(c, tobequoted); }
int is_quote(int c) { return in_class(c, quote_chars); }
int is_number(int c) { return in_class(c, numbers); }

char white2space(char c) { return white(static_cast<unsigned char>(c)) ? ' ' : c; }

// ---------------------------------------------------------------------------
// Stream readers
// ---------------------------------------------------------------------------

int check_start(FILE *channel) {
  int c = std::getc(channel);
  if (c == '\r') {
    c = std::getc(channel);
    if (c == '\n') c = std::getc(channel);
  } else if (c == '\n') {
    c = std::getc(channel);
  }
  if (c == EOF) return -1;
  if (c == '\0') return -2;
  return c == StartHeader ? 0 : 1;
}

int check_end(FILE *channel) {
  int c = std::getc(channel);
  if (c == EOF || c == '\0') return -1;
  if (c != EndHeader) return 1;
  c = std::getc(channel);
  if (c == '\n') return 0;
  if (c == '\r') {
    c = std::getc(channel);
    if (c == '\n') return 0;
  }
  if (c == EOF || c == '\0') return -1;
  return std::ungetc(c, channel) == EOF ? -2 : 1;
}

int skipcomment(FILE *channel) {
  for (;;) {
    int c = std::getc(channel);
    if (c == EOF || c == '\0') return -1;
    if (c == '\n') return 0;
    if (c == '\r') {
      // \r\n as one line end; the first character of the next line behind a
      // lone \r stays unread.
      c = std::getc(channel);
      if (c != '\n' && c != EOF) std::ungetc(c, channel);
      return 0;
    }
  }
}

namespace {

// Characters that get_key skips between keys.
bool skippable(int c) { return c == Terminator || (c > 0 && c <= UCHAR_MAX && white(c)); }

// get_key skips this many characters one by one before it reads ahead.
constexpr int kSkipOneByOne = 128;
constexpr size_t kSkipChunk = 8192;

// Skips the characters that get_key skips (white characters and ";") with
// reads of kSkipChunk bytes instead of through the small stream buffer (the
// padding of a header is some thousand blanks). current is the character
// read last. *pc becomes the next other character (EOF at the end of the
// file or on a read error) and *pprevious the one before it; the stream is
// left behind *pc, exactly as reading one character at a time leaves it.
// false, with nothing read, when the stream position is unknown.
bool skip_ahead(FILE *channel, int current, int *pprevious, int *pc) {
  long pos = std::ftell(channel);
  if (pos < 0) return false;
  char chunk[kSkipChunk];
  int previous = current;
  for (;;) {
    const size_t got = std::fread(chunk, 1, sizeof chunk, channel);
    for (size_t i = 0; i < got; ++i) {
      const int ch = static_cast<unsigned char>(chunk[i]);
      if (!skippable(ch)) {
        *pprevious = previous;
        *pc = std::fseek(channel, pos + static_cast<long>(i) + 1, SEEK_SET) ? EOF : ch;
        return true;
      }
      previous = ch;
    }
    pos += static_cast<long>(got);
    if (got < sizeof chunk) {
      *pprevious = previous;
      *pc = EOF;
      return true;
    }
  }
}

// "}" was read: push it back and let check_end decide. 1 for a correct end
// marker, else the end-marker message and -1.
int end_marker(FILE *channel) {
  if (std::ungetc(EndHeader, channel) == EOF || check_end(channel) != 0) {
    std::fprintf(stderr, kEndMarkerMessage, position(channel), EndHeader);
    return -1;
  }
  return 1;
}

}  // namespace

int nextline(FILE *channel) {
  for (;;) {
    int c = std::getc(channel);
    if (c == EOF || c == '\0') return -1;
    if (c == '\n') return 0;
    if (c == EndHeader) return end_marker(channel);
    if (c == '\r') {
      c = std::getc(channel);
      if (c == EndHeader) return end_marker(channel);
      if (c == '\0') return -1;
      if (c != '\n' && c != EOF) std::ungetc(c, channel);
      return 0;
    }
  }
}

int get_key(char *buffer, unsigned long buflen, FILE *channel, unsigned long *pkey_pos,
            unsigned long *pkey_len) {
  if (!channel) return -1;
  char key[OmxKeyBufferLen];
  int previous = ' ';
  int c = ' ';
  for (;;) {
    // Skip white characters, terminators and comment lines; a long run (the
    // padding) is read ahead in large pieces.
    int skipped = 0;
    while (skippable(c)) {
      if (++skipped <= kSkipOneByOne || !skip_ahead(channel, c, &previous, &c)) {
        previous = c;
        c = next_char(channel);
      }
      if (c == EOF || c == '\0') return -1;
      if (c == Comment && eol(previous)) {
        if (skipcomment(channel) != 0) return -1;
        c = '\n';
      }
    }
    if (c == EndHeader) return end_marker(channel);

    // A key begins.
    unsigned long key_pos = static_cast<unsigned long>(position(channel) - 1);
    size_t kept = 0;       // characters stored
    size_t total = 0;      // characters of the key text in the file
    bool last_white = false;
    while (c != Separator && c != Terminator && !eol(c) && c != EndHeader && c != EOF &&
           c != '\0') {
      if (kept < OmxMaxKeyLen) key[kept++] = white2space(static_cast<char>(c));
      last_white = white(static_cast<unsigned char>(c));
      ++total;
      c = next_char(channel);
    }
    if (c == Separator) {
      // One white character before "=" is the writer's separator blank.
      if (last_white) --total;
      if (kept > total) kept = total;
      key[kept] = '\0';
      if (total > kept)
        std::fprintf(stderr, kKeyCutWarning, key_pos, key, OmxMaxKeyLen, OmxMaxKeyLen);
      if (buffer && buflen > 0 && !copy_bounded(buffer, buflen, key))
        std::fprintf(stderr, kKeyCutWarning, key_pos, key, buflen - 1, buflen - 1);
      if (pkey_pos) *pkey_pos = key_pos;
      if (pkey_len) *pkey_len = total;
      return 0;
    }
    if (c == Terminator || eol(c)) {
      previous = ' ';
      continue;  // text without "=" is ignored; start again with this character
    }
    std::fprintf(stderr, kSeparatorMessage, position(channel), c == EOF ? ' ' : c, Separator);
    return -1;
  }
}

int get_val(char *buffer, unsigned long buflen, FILE *channel, unsigned long *pval_pos,
            unsigned long *pval_len) {
  if (!channel || !buffer || buflen == 0) return -1;
  int read = ' ';  // last character read, for the message
  int c = next_char(channel);
  while (c != EOF && c != '\0' && white(static_cast<unsigned char>(c))) {
    read = c;
    c = next_char(channel);
  }
  if (c == EOF || c == '\0') {
    std::fprintf(stderr, kTerminatorMessage, position(channel), c == EOF ? read : c, Terminator);
    return -1;
  }
  unsigned long val_pos = static_cast<unsigned long>(position(channel) - 1);
  size_t kept = 0;
  size_t total = 0;
  int last = c;
  while (c != Terminator) {
    if (c == EOF || c == '\0') {
      std::fprintf(stderr, kTerminatorMessage, position(channel), c == EOF ? last : c,
                   Terminator);
      return -1;
    }
    if (kept + 1 < buflen) buffer[kept++] = static_cast<char>(c);
    ++total;
    last = c;
    c = next_char(channel);
  }
  // One white character before ";" is the writer's terminator blank.
  if (total > 0 && white(static_cast<unsigned char>(last))) {
    --total;
    if (kept > total) kept = total;
  }
  buffer[kept] = '\0';
  if (total > kept)
    std::fprintf(stderr, kValueCutWarning, val_pos, buffer, buflen - 1, buflen - 1);
  if (pval_pos) *pval_pos = val_pos;
  if (pval_len) *pval_len = total;
  return 0;
}

// ---------------------------------------------------------------------------
// Value texts
// ---------------------------------------------------------------------------

char *str2val(char *buffer, unsigned long buflen, const char *string, const char **pnext) {
  if (!string) string = "";
  if (buflen < 4) {
    if (pnext) *pnext = string;
    return nullptr;
  }
  const bool allocated = !buffer;
  buffer = result_buffer(buffer, buflen);
  if (!buffer) {
    if (pnext) *pnext = string;
    return nullptr;
  }
  // buffer[0] is reserved for an opening quote; count = characters used.
  // The start of the last raw unit taken is kept: a chunk that needs quotes
  // without room left for the closing one gives that unit up again.
  const char *s = string;
  unsigned long count = 1;
  const char *last_raw = nullptr;
  unsigned long last_count = 1;
  while (count < buflen - 2 && *s) {
    last_raw = s;
    last_count = count;
    char *out = buffer + count;
    switch (*s) {
      case '\r':
      case '\n':
        if (s[0] == '\r' && s[1] == '\n') ++s;
        out[0] = '\\';
        out[1] = 'l';
        count += 2;
        if (count < buflen - 4) {
          out[2] = '\r';
          out[3] = '\n';
          count += 2;
        }
        break;
      case ';': out[0] = '\\'; out[1] = ':'; count += 2; break;
      case '\\': out[0] = '\\'; out[1] = '\\'; count += 2; break;
      case '{': out[0] = '\\'; out[1] = '('; count += 2; break;
      case '}': out[0] = '\\'; out[1] = ')'; count += 2; break;
      default: out[0] = *s; count += 1; break;
    }
    ++s;
  }
  for (bool retried = false;; retried = true) {
    // Quoting: the encoded text begins or ends with a white character or a
    // quote (the empty text counts as white).
    unsigned char first = count > 1 ? static_cast<unsigned char>(buffer[1]) : '\0';
    unsigned char last = count > 1 ? static_cast<unsigned char>(buffer[count - 1]) : '\0';
    bool quoted = is_white(first) || is_quote(first) || is_white(last) || is_quote(last);
    if (!quoted) {
      buffer[count] = '\0';
      if (pnext) *pnext = s;
      if (!allocated) return buffer + 1;
      // The caller releases an allocated result: it begins the allocation.
      std::memmove(buffer, buffer + 1, count);
      return buffer;
    }
    if (count + 1 < buflen || retried) {
      // After giving up one unit, count <= buflen - 3: the quote fits.
      buffer[0] = '"';
      buffer[count] = '"';
      buffer[count + 1] = '\0';
      if (pnext) *pnext = s;
      return buffer;
    }
    s = last_raw;
    count = last_count;
  }
}

char *val2str(char *buffer, unsigned long buflen, const char *value) {
  buffer = result_buffer(buffer, buflen);
  if (!buffer || buflen == 0) return buffer;
  if (!value) value = "";
  const char *s = value;
  // Leading white characters and line continuations carry nothing; then an
  // opening quote.
  for (;;) {
    if (white(static_cast<unsigned char>(*s))) {
      ++s;
    } else if (size_t n = continuation_at(s)) {
      s += n;
    } else {
      break;
    }
  }
  bool opened = false;
  if (*s == '"') {
    opened = true;
    ++s;
  }
  const size_t limit = buflen - 1;
  size_t w = 0;
  size_t kept = 0;              // length up to the last character that stays
  bool kept_escaped = false;    // whether that character came from an escape
  while (*s && w < limit) {
    char c = *s;
    if (eol(static_cast<unsigned char>(c))) {
      ++s;  // line layout only
      continue;
    }
    if (c != '\\') {
      buffer[w++] = c;
      ++s;
      if (!white(static_cast<unsigned char>(c))) {
        kept = w;
        kept_escaped = false;
      }
      continue;
    }
    // An escape: the backslash and the character behind it.
    char e = s[1];
    if (e == '\0') {
      ++s;  // a backslash at the very end of the text is dropped
      break;
    }
    if (size_t n = continuation_at(s)) {
      s += n;  // a broken line continues
      continue;
    }
    char r;
    switch (e) {
      case ':': r = ';'; break;
      case ')': r = '}'; break;
      case '(': r = '{'; break;
      case 's': r = ' '; break;
      case 't': r = '\t'; break;
      case 'f': r = '\f'; break;
      case 'v': r = '\v'; break;
      case 'n': r = '\n'; break;
      case 'r': r = '\r'; break;
      case 'l': r = line_feed[0]; break;
      default: r = e; break;
    }
    buffer[w++] = r;
    s += 2;
    kept = w;
    kept_escaped = true;
  }
  // Trailing white characters copied unescaped go; then a closing quote that
  // matches a skipped opening one.
  w = kept;
  if (opened && w > 0 && buffer[w - 1] == '"' && !kept_escaped) --w;
  buffer[w] = '\0';
  return buffer;
}

char *breakval_used(char *buffer, unsigned long buflen, const char *string,
                    unsigned long pos1, unsigned long pos2, size_t *pused) {
  buffer = result_buffer(buffer, buflen);
  if (pused) *pused = 0;
  if (!buffer || buflen == 0) return buffer;
  if (!string) string = "";
  const size_t n = std::strlen(string);
  const size_t limit = buflen - 1;  // characters that may be written
  constexpr size_t kNoLimit = static_cast<size_t>(-1);

  size_t i = 0;           // input position
  size_t w = 0;           // characters written
  size_t line = 0;        // characters in the current line (escape units count 2)
  size_t cap = pos1 == 0 ? kNoLimit : pos1 - 1;
  bool have_blank = false;
  size_t blank_i = 0, blank_w = 0;  // behind the last blank of the line

  auto skip_layout = [&]() {
    while (i < n) {
      size_t k = layout_at(string + i);
      if (k == 0) break;
      i += k;
    }
  };
  // More than one character of value text remains from input position j on
  // (an escape counts 2; its second character never starts a continuation).
  auto more_than_one = [&](size_t j) {
    size_t seen = 0;
    while (j < n && seen < 2) {
      if (size_t k = layout_at(string + j)) {
        j += k;
        continue;
      }
      size_t unit = string[j] == '\\' && j + 1 < n ? 2 : 1;
      seen += unit;
      j += unit;
    }
    return seen >= 2;
  };

  for (;;) {
    skip_layout();
    if (i >= n || w >= limit) break;
    if (line >= cap) {
      // The line is full and input remains.
      if (have_blank) {
        i = blank_i;
        w = blank_w;
        skip_layout();
      }
      have_blank = false;
      if (more_than_one(i) && w + 3 < buflen) {
        buffer[w++] = '\\';
        buffer[w++] = '\r';
        buffer[w++] = '\n';
        line = 0;
        cap = pos2 <= 1 ? kNoLimit : pos2 - 1;
      } else {
        cap = kNoLimit;  // a single character left, or no room: the line continues
      }
      continue;
    }
    if (string[i] == '\\' && i + 1 < n) {
      // An escape is copied as one unit of two characters, or not at all.
      if (w + 2 >= buflen) break;
      buffer[w++] = string[i++];
      buffer[w++] = string[i++];
      line += 2;
      continue;
    }
    char c = string[i++];
    buffer[w++] = c;
    ++line;
    if (c == ' ' && w + 4 < buflen) {
      have_blank = true;
      blank_i = i;
      blank_w = w;
    }
  }
  skip_layout();
  buffer[w] = '\0';
  if (pused) *pused = i;
  return buffer;
}

char *breakval(char *buffer, unsigned long buflen, const char *string, unsigned long pos1,
               unsigned long pos2) {
  return breakval_used(buffer, buflen, string, pos1, pos2, nullptr);
}

int needquotes(const char *string) {
  if (!string || !*string) return 1;
  if (string[0] == '"') return 0;
  for (const char *s = string; *s; ++s) {
    unsigned char c = static_cast<unsigned char>(*s);
    if (white(c) || std::strchr(tobequoted, c)) return 1;
  }
  return 0;
}

char *strtrm(char *buffer, unsigned long buflen, const char *str) {
  if (!buffer || buflen == 0) return nullptr;
  if (!str) str = "";
  while (white(static_cast<unsigned char>(*str))) ++str;
  size_t len = std::strlen(str);
  while (len > 0 && white(static_cast<unsigned char>(str[len - 1]))) --len;
  if (len > buflen - 1) len = buflen - 1;
  std::memmove(buffer, str, len);
  buffer[len] = '\0';
  return buffer;
}

int is_valid_key(const char *key) {
  if (!key) return 0;
  if (key[0] == Comment) return 0;
  bool graphic = false;
  for (const char *s = key; *s; ++s) {
    unsigned char c = static_cast<unsigned char>(*s);
    if (c == Separator || c == Terminator || c == StartHeader || c == EndHeader) return 0;
    if (c < 0x20 || c == 0x7f) return 0;  // line ends and other control characters
    if (c != ' ') graphic = true;
  }
  return graphic ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Continuation keys
// ---------------------------------------------------------------------------

namespace {

// The key without outer white characters; false when it is longer than
// max characters.
bool trimmed_key(const char *key, size_t max, std::string *out) {
  while (white(static_cast<unsigned char>(*key))) ++key;
  size_t len = std::strlen(key);
  while (len > 0 && white(static_cast<unsigned char>(key[len - 1]))) --len;
  out->assign(key, len);
  return len <= max;
}

}  // namespace

const char *continuation_key(char *buffer, unsigned long buflen, const char *key, int depth) {
  if (!key) return nullptr;
  if (depth <= 0) return key;
  if (!buffer) return nullptr;
  std::string base;
  if (!trimmed_key(key, OmxMaxKeyLen, &base)) return nullptr;
  if (base.find(Continuation) != std::string::npos) return nullptr;
  if (!format_bounded(buffer, buflen, "%s%c%u", base.c_str(), Continuation,
                      static_cast<unsigned>(depth)))
    return nullptr;
  return buffer;
}

long continuation_depth(const char *key) {
  if (!key) return 0;
  // The key without outer white characters, its first 64 characters.
  while (white(static_cast<unsigned char>(*key))) ++key;
  size_t len = std::strlen(key);
  while (len > 0 && white(static_cast<unsigned char>(key[len - 1]))) --len;
  if (len > OmxMaxKeyLen) len = OmxMaxKeyLen;
  const void *tilde = std::memchr(key, Continuation, len);
  if (!tilde) return 0;
  const char *d = static_cast<const char *>(tilde) + 1;
  const char *end = key + len;
  if (d == end) return -1;
  long n = 0;
  for (; d < end; ++d) {
    if (*d < '0' || *d > '9') return -1;
    int digit = *d - '0';
    if (n > (LONG_MAX - digit) / 10) return -1;
    n = n * 10 + digit;
  }
  return n > 0 ? n : -1;
}

// ---------------------------------------------------------------------------
// Padding
// ---------------------------------------------------------------------------

int pad_spaces(FILE *channel, int padwidth, int padlen) {
  if (!channel) return -1;
  if (padlen <= 0) return 0;
  static const std::string blanks(256, ' ');
  auto put_blanks = [&](long k) {
    while (k > 0) {
      size_t m = static_cast<size_t>(k) < blanks.size() ? static_cast<size_t>(k) : blanks.size();
      if (std::fwrite(blanks.data(), 1, m, channel) != m) return false;
      k -= static_cast<long>(m);
    }
    return true;
  };
  long total = padlen;
  long written = 0;
  if (padwidth >= 0) {
    long in_line = 0;
    while (written < total - 2) {
      if (in_line < padwidth) {
        // Blanks up to the end of the line or to padlen - 2 characters.
        long k = padwidth - in_line;
        if (k > total - 2 - written) k = total - 2 - written;
        if (!put_blanks(k)) return -1;
        written += k;
        in_line += k;
      } else {
        if (std::fwrite("\r\n", 1, 2, channel) != 2) return -1;
        written += 2;
        in_line = 0;
      }
    }
  }
  if (!put_blanks(total - written)) return -1;
  return 0;
}

char *strnpad(char *dest, const char *src, size_t n, int pad) {
  if (!dest) return dest;
  size_t i = 0;
  if (src)
    for (; i < n && src[i]; ++i) dest[i] = src[i];
  for (; i < n; ++i) dest[i] = static_cast<char>(pad);
  return dest;
}
