// Header text: stream readers, value encoding and decoding, line breaking,
// continuation keys, padding and the small string routines. Expected texts
// are written out by hand from the header rules.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "omxpack/omxio/omxio_text_internal.h"
#include "omxio_text_test_util.h"

namespace {

using omxtext::File;
using omxtext::NormalisedLineEnds;
using omxtext::Printable;
using omxtext::StreamOf;

// Collects every byte left in the stream up to end of file, NULs included, since each getc result
// is appended as it is; the tests use it to see exactly how far a reader consumed its input.
std::string Rest(FILE *f) {
  std::string s;
  for (int c; (c = std::getc(f)) != EOF;) s += static_cast<char>(c);
  return s;
}

// ---------------------------------------------------------------------------
// Character classes
// ---------------------------------------------------------------------------

TEST(OmxText, CharacterClassesIncludeTheTerminatingNul) {
  // Every class also answers true for NUL, which these checks pin down along with ordinary members
  // and non-members; the byte 0xB4 passed as an int must not count as white.
  for (char c : std::string(" \t\r\n\f\v")) EXPECT_TRUE(is_white(c)) << int(c);
  for (char c : std::string("()[]{}*")) EXPECT_TRUE(is_tobequoted(c)) << c;
  EXPECT_TRUE(is_quote('"'));
  for (char c = '0'; c <= '9'; ++c) EXPECT_TRUE(is_number(c));
  EXPECT_TRUE(is_white('\0'));
  EXPECT_TRUE(is_tobequoted('\0'));
  EXPECT_TRUE(is_quote('\0'));
  EXPECT_TRUE(is_number('\0'));
  EXPECT_FALSE(is_white('x'));
  EXPECT_FALSE(is_tobequoted('a'));
  EXPECT_FALSE(is_quote('\''));
  EXPECT_FALSE(is_number('a'));
  EXPECT_FALSE(is_white(0xB4));
  // white2space turns any white character into a blank and returns every other character
  // unchanged.
  EXPECT_EQ(white2space('\t'), ' ');
  EXPECT_EQ(white2space('\n'), ' ');
  EXPECT_EQ(white2space('x'), 'x');
}

// ---------------------------------------------------------------------------
// Stream readers
// ---------------------------------------------------------------------------

TEST(OmxText, CheckStartAcceptsOneLineEndBeforeTheMarker) {
  // Results: 0 when "{" comes first or after exactly one line end (CR LF, LF or a lone CR), 1 when
  // something else stands there, -1 at end of stream and -2 on a NUL. The rest column shows what
  // was consumed: for "\r\n\r\n{" the first CR LF and the next CR are read, leaving "\n{".
  struct Case { std::string bytes; int result; std::string rest; };
  const Case cases[] = {
      {"{x", 0, "x"},
      {"\r\n{x", 0, "x"},
      {"\n{x", 0, "x"},
      {"\r{x", 0, "x"},
      {"\r\n\r\n{", 1, "\n{"},
      {"\n\n{", 1, "{"},
      {"", -1, ""},
      {"\n", -1, ""},
      {std::string("\0{", 2), -2, "{"},
      {"x{", 1, "{"},
  };
  // Each case gets its own fresh stream, so what one case leaves behind cannot leak into the next.
  for (const auto &c : cases) {
    File f = StreamOf(c.bytes);
    EXPECT_EQ(check_start(f.get()), c.result) << Printable(c.bytes);
    EXPECT_EQ(Rest(f.get()), c.rest) << Printable(c.bytes);
  }
}

TEST(OmxText, CheckEndNeedsALineEndBehindTheBrace) {
  // Results: 0 when "}" is followed by LF or CR LF, both consumed; 1 when the first byte is not
  // "}" or the brace is followed by something else; -1 at end of stream, also for a lone "}" or a
  // NUL. In "}\rx" the CR and the x behind it are both read, so only "x" is left.
  struct Case { std::string bytes; int result; std::string rest; };
  const Case cases[] = {
      {"}\nA", 0, "A"},
      {"}\r\nA", 0, "A"},
      {"}xA", 1, "xA"},
      {"x}", 1, "}"},
      {"", -1, ""},
      {"}", -1, ""},
      {std::string("\0", 1), -1, ""},
      {"}\rx", 1, "x"},
  };
  for (const auto &c : cases) {
    File f = StreamOf(c.bytes);
    EXPECT_EQ(check_end(f.get()), c.result) << Printable(c.bytes);
    EXPECT_EQ(Rest(f.get()), c.rest) << Printable(c.bytes);
  }
}

TEST(OmxText, SkipCommentAndNextLineStopAtEachKindOfLineEnd) {
  // Both routines consume through the end of the current line and fail with -1 at end of stream or
  // on a NUL. Only nextline also looks at the following line: if it starts with "}" and a line end
  // it consumes that marker too and returns 1, so "ab\r}\nX" leaves "}\nX" for skipcomment but "X"
  // for nextline.
  struct Case { std::string bytes; int skip; int next; std::string rest_skip; std::string rest_next; };
  const Case cases[] = {
      {"abc\nX", 0, 0, "X", "X"},
      {"abc\r\nX", 0, 0, "X", "X"},
      {"abc\rX", 0, 0, "X", "X"},  // a lone CR does not swallow the next line's first character
      {"abc", -1, -1, "", ""},
      {std::string("a\0b\n", 4), -1, -1, "b\n", "b\n"},
      {"ab}\nX", 0, 1, "X", "X"},
      {"ab\r}\nX", 0, 1, "}\nX", "X"},
      {std::string("ab\r\0x", 5), 0, -1, std::string("\0x", 2), "x"},  // a NUL behind CR is an error
  };
  for (const auto &c : cases) {
    File f = StreamOf(c.bytes);
    EXPECT_EQ(skipcomment(f.get()), c.skip) << Printable(c.bytes);
    EXPECT_EQ(Rest(f.get()), c.rest_skip) << Printable(c.bytes);
    File g = StreamOf(c.bytes);
    EXPECT_EQ(nextline(g.get()), c.next) << Printable(c.bytes);
    EXPECT_EQ(Rest(g.get()), c.rest_next) << Printable(c.bytes);
  }
}

TEST(OmxText, NextLineReportsABadEndMarker) {
  // In "ab}x" the brace is at offset 2, and the reported position 3 is the offset of the x read
  // behind it; the message is captured from standard error and compared byte for byte.
  File f = StreamOf("ab}x");
  testing::internal::CaptureStderr();
  EXPECT_EQ(nextline(f.get()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\nERROR: position 3, end marker \264}\264 not followed by eol\n");
}

// One get_key case: pos is the offset of the key's first byte in the stream and len the length the
// key has there, which can exceed the stored key when it is cut.
struct KeyCase {
  std::string bytes;
  int result;
  std::string key;
  unsigned long pos;
  unsigned long len;
  std::string err;  // expected standard error
};

TEST(OmxText, GetKeyReadsKeysByTheReaderRules) {
  // Traced cases: with two blanks before "=" the key keeps one ("Key ", len 4); in "abc\r\nKey"
  // the line end drops "abc" and the key starts at offset 5; a "#" line right after a line end is
  // skipped as a comment. A 70-character key is cut to the 64 that fit in the 65-byte buffer, yet
  // len still reports 70 and a warning is written.
  const std::string k70(70, 'K');
  const KeyCase cases[] = {
      {"Key = v ;", 0, "Key", 0, 3, ""},
      {"Key  = v ;", 0, "Key ", 0, 4, ""},   // only one blank before "=" belongs to the separator
      {"\r\n  Title = x ;", 0, "Title", 4, 5, ""},
      {"Key=v;", 0, "Key", 0, 3, ""},
      {"Ke\ty = v", 0, "Ke y", 0, 4, ""},     // white characters become blanks
      {"abc ;\r\nKey = v ;", 0, "Key", 7, 3, ""},
      {"abc\r\nKey = v ;", 0, "Key", 5, 3, ""},
      {"\r\n# comment = 1 ;\r\n#x=2\r\nKey = v ;", 0, "Key", 25, 3, ""},
      {"\r\n# a\r# b\rKey = v", 0, "Key", 10, 3, ""},
      {"x ;#Key = v ;", 0, "#Key", 3, 4, ""},  // "#" is a comment only behind a line end
      {";;  ; Key = v", 0, "Key", 6, 3, ""},
      {"= v ;", 0, "", 0, 0, ""},
      {"}\nrest", 1, "", 0, 0, ""},
      {"\r\n}\r\nrest", 1, "", 0, 0, ""},
      {"}x", -1, "", 0, 0, "\nERROR: position 1, end marker \264}\264 not followed by eol\n"},
      {"Key", -1, "", 0, 0, "\nERROR: position 3, ' ' read, separator '=' not found\n"},
      {"Key }\n", -1, "", 0, 0, "\nERROR: position 5, '}' read, separator '=' not found\n"},
      {"", -1, "", 0, 0, ""},
      {" \r\n ;", -1, "", 0, 0, ""},
      {std::string("Ke\0y = 1", 8), -1, "", 0, 0,
       std::string("\nERROR: position 3, '") + '\0' + "' read, separator '=' not found\n"},
      {k70 + " = v ;", 0, k70.substr(0, 64), 0, 70,
       "\nWARNING (get_key): position 0, the key KKKKKKKKKK... is longer than 64 characters, "
       "only its first 64 are kept\n"},
      {k70.substr(0, 64) + " = v ;", 0, k70.substr(0, 64), 0, 64, ""},
  };
  // The key buffer and the outputs are preset to marker values so a result that leaves them
  // untouched is visible; they are only compared when get_key returns 0.
  for (const auto &c : cases) {
    File f = StreamOf(c.bytes);
    char key[65] = "unchanged";
    unsigned long pos = 99, len = 99;
    testing::internal::CaptureStderr();
    // sizeof key is 65: 64 key characters plus the terminating NUL.
    int r = get_key(key, sizeof key, f.get(), &pos, &len);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, c.result) << Printable(c.bytes);
    EXPECT_EQ(err, c.err) << Printable(c.bytes);
    if (c.result == 0) {
      EXPECT_EQ(std::string(key), c.key) << Printable(c.bytes);
      EXPECT_EQ(pos, c.pos) << Printable(c.bytes);
      EXPECT_EQ(len, c.len) << Printable(c.bytes);
    }
  }
}

// Padding as the writer lays it out: lines of 78 blanks, each but the last
// followed by CR LF.
std::string Padding(size_t n) {
  // Builds exactly n bytes: a CR LF goes in after 78 blanks only when more than two bytes are
  // still wanted, so the last line never ends with a line end. For n = 200: 78 blanks, CR LF, 78
  // blanks, CR LF, then 40 blanks; for n = 80 the rule never fires and all 80 bytes are blanks.
  std::string s;
  size_t line = 0;
  while (s.size() < n) {
    if (line == 78 && n - s.size() > 2) {
      s += "\r\n";
      line = 0;
    } else {
      s += ' ';
      ++line;
    }
  }
  return s;
}

// Long runs of skipped characters (padding, terminators, comment lines
// within them) are read as short ones: the same key, positions, messages and
// the stream left at the same place, through a data file's 512-byte stream
// buffer, a default one, and a pipe (which cannot be positioned).
TEST(OmxText, GetKeyReadsLongPaddingLikeShortPadding) {
  // rest is compared with what Rest returns after get_key, so it fixes where the stream is left.
  struct Case {
    std::string bytes;
    int result;
    std::string key;
    unsigned long pos;
    std::string rest;  // what the stream holds behind
    std::string err;
  };
  // These lengths span many fills of a 512-byte buffer, so skipped runs cross buffer boundaries at
  // varied offsets.
  const std::string p200 = Padding(200), p8000 = Padding(8000), p20000 = Padding(20000);
  const std::string semis(300, ';');
  // Positions traced: "A" plus 8000 padding bytes puts "=" at 8001; 300 semicolons, 8000 padding
  // bytes and 300 more semicolons put "Key" at 8600; in the comment case the key sits at 8000 + 19
  // (CR LF, "# comment = 1 ;", CR LF) + 200 + 4 ("\n#x\n") = 8223.
  std::vector<Case> cases = {
      {p200 + "Key = v ;", 0, "Key", 200, " v ;", ""},
      {p8000 + "Key = v ;", 0, "Key", 8000, " v ;", ""},
      {p20000 + "Key = v ;", 0, "Key", 20000, " v ;", ""},
      {std::string(5000, ' ') + "Key = v ;", 0, "Key", 5000, " v ;", ""},
      {"A" + p8000 + "=1", 0, "", 8001, "1", ""},  // the line end drops "A"
      {semis + p8000 + semis + "Key=1", 0, "Key", 8600, "1", ""},
      {p8000 + "\r\n}\nBIN", 1, "", 0, "BIN", ""},
      {p20000 + "\r\n}\r\nBIN", 1, "", 0, "BIN", ""},
      {p8000 + "\r\n# comment = 1 ;\r\n" + p200 + "\n#x\nKey = v", 0, "Key",
       8000 + 19 + 200 + 4, " v", ""},
      {p8000 + "#Key = v", 0, "#Key", 8000, " v", ""},  // no line end before "#"
      {p8000 + "\r\n#Key = v", -1, "", 0, "", ""},       // a comment up to the end
      {p8000, -1, "", 0, "", ""},
      {p20000 + std::string("\0Key = 1", 8), -1, "", 0, "Key = 1", ""},
      {p8000 + "}x", -1, "", 0, "",
       "\nERROR: position 8001, end marker \264}\264 not followed by eol\n"},
      {p8000 + "Key", -1, "", 0, "",
       "\nERROR: position 8003, ' ' read, separator '=' not found\n"},
  };
  // Small is a temporary file with a 512-byte buffer set by the test, Default a temporary file
  // with the library's own buffering, Pipe a pipe read through fdopen.
  enum Stream { Small, Default, Pipe };
  for (Stream kind : {Small, Default, Pipe}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << "stream " << kind << ", " << c.bytes.size()
                                      << " bytes ending " << Printable(c.bytes.substr(
                                                                 c.bytes.size() - 10)));
      FILE *f = nullptr;
      std::vector<char> buffer(512);
      // All bytes are written before reading starts and the write end is then closed, so the
      // reader sees end of file right after the input.
      if (kind == Pipe) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ASSERT_EQ(::write(fds[1], c.bytes.data(), c.bytes.size()),
                  static_cast<ssize_t>(c.bytes.size()));
        ::close(fds[1]);
        f = ::fdopen(fds[0], "rb");
      } else {
        f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        if (kind == Small) {
          // setvbuf is called before any other operation on the new stream, which the C library
          // requires for the buffer to take effect.
          ASSERT_EQ(std::setvbuf(f, buffer.data(), _IOFBF, buffer.size()), 0);
        }
        std::fwrite(c.bytes.data(), 1, c.bytes.size(), f);
        std::rewind(f);
      }
      ASSERT_NE(f, nullptr);
      char key[65] = "unchanged";
      unsigned long pos = 99, len = 99;
      testing::internal::CaptureStderr();
      int r = get_key(key, sizeof key, f, &pos, &len);
      std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(r, c.result);
      if (kind != Pipe) {
        EXPECT_EQ(err, c.err);  // a pipe has no positions
      }
      // For a pipe the key and its length are still compared; only the position, which a pipe
      // cannot give, is skipped.
      if (r == 0) {
        EXPECT_EQ(std::string(key), c.key);
        if (kind != Pipe) {
          EXPECT_EQ(pos, c.pos);
        }
        EXPECT_EQ(len, c.key.size());
      }
      // The remainder is compared whenever get_key did not fail, and for failing cases only when
      // the case names a non-empty remainder.
      if (r >= 0 || !c.rest.empty()) {
        EXPECT_EQ(Rest(f), c.rest);
      }
      std::fclose(f);
    }
  }
}

TEST(OmxText, GetKeyLeavesTheStreamBehindTheSeparatorOrTheEndMarker) {
  // The first call stops right behind "=", leaving " 1 ;". Offset 6 is the ";", so the second call
  // reads that terminator, then the line end and "}\n", returns 1 and leaves the binary part
  // "BIN".
  File f = StreamOf("A = 1 ;\r\n}\nBIN");
  char key[65];
  unsigned long pos, len;
  ASSERT_EQ(get_key(key, sizeof key, f.get(), &pos, &len), 0);
  EXPECT_EQ(std::getc(f.get()), ' ');
  ASSERT_EQ(std::fseek(f.get(), 6, SEEK_SET), 0);
  EXPECT_EQ(get_key(key, sizeof key, f.get(), &pos, &len), 1);
  EXPECT_EQ(Rest(f.get()), "BIN");
}

TEST(OmxText, GetValReadsTheRawValueUpToTheTerminator) {
  // pos is the offset of the value's first byte and len its length in the stream; leading white,
  // line ends included, is skipped, while line ends inside the value are kept, and the stream is
  // left right behind the ";".
  struct Case { std::string bytes; int result; std::string value; unsigned long pos; unsigned long len; std::string rest; };
  const Case cases[] = {
      {" v ;\r\n", 0, "v", 1, 1, "\r\n"},
      {" v  ;", 0, "v ", 1, 2, ""},          // one blank before ";" belongs to the terminator
      {" ;", 0, "", 1, 0, ""},
      {";", 0, "", 0, 0, ""},
      {" \r\n  \t v w ;", 0, "v w", 7, 3, ""},  // the value may begin on a later line
      {" a\r\nb ;", 0, "a\r\nb", 1, 4, ""},   // line ends inside stay
      {" \"x \" ;", 0, "\"x \"", 1, 4, ""},
      {" 12" + std::string(10, ' ') + ";", 0, "12" + std::string(9, ' '), 1, 11, ""},
  };
  for (const auto &c : cases) {
    File f = StreamOf(c.bytes);
    // 2049 bytes hold the 2048-character limit named in the warning plus the NUL.
    char value[2049];
    unsigned long pos = 99, len = 99;
    EXPECT_EQ(get_val(value, sizeof value, f.get(), &pos, &len), c.result) << Printable(c.bytes);
    EXPECT_EQ(std::string(value), c.value) << Printable(c.bytes);
    EXPECT_EQ(pos, c.pos) << Printable(c.bytes);
    EXPECT_EQ(len, c.len) << Printable(c.bytes);
    EXPECT_EQ(Rest(f.get()), c.rest) << Printable(c.bytes);
  }
}

TEST(OmxText, GetValReportsAMissingTerminator) {
  struct Case { std::string bytes; std::string err; };
  // The reported position is the offset just past the last byte read, and the quoted character is
  // that byte; an empty stream reports position 0 with a blank.
  const Case cases[] = {
      {" abc", "\nERROR: position 4,'c' read, terminator ';' not found\n"},
      {"  \r\n", "\nERROR: position 4,'\n' read, terminator ';' not found\n"},
      {"", "\nERROR: position 0,' ' read, terminator ';' not found\n"},
  };
  for (const auto &c : cases) {
    File f = StreamOf(c.bytes);
    char value[2049];
    unsigned long pos, len;
    testing::internal::CaptureStderr();
    EXPECT_EQ(get_val(value, sizeof value, f.get(), &pos, &len), -1) << Printable(c.bytes);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << Printable(c.bytes);
  }
}

TEST(OmxText, GetValCutsALongValueWithAWarningAndReportsItsFullLength) {
  // 3000 characters: the first 2048 are kept, len reports all 3000 and the stream is left behind
  // the ";", so only "X" remains.
  std::string v(3000, 'v');
  File f = StreamOf(" " + v + " ;X");
  char value[2049];
  unsigned long pos, len;
  testing::internal::CaptureStderr();
  ASSERT_EQ(get_val(value, sizeof value, f.get(), &pos, &len), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\nWARNING (get_val): position 1, the value vvvvvvvvvv... is longer than 2048 "
            "characters, only its first 2048 are kept\n");
  EXPECT_EQ(std::string(value), v.substr(0, 2048));
  EXPECT_EQ(len, 3000UL);  // an in-place rewrite must cover the whole text in the file
  EXPECT_EQ(Rest(f.get()), "X");
}

// ---------------------------------------------------------------------------
// Encoding and decoding
// ---------------------------------------------------------------------------

std::string Encode(const std::string &raw, unsigned long buflen = 1024, std::string *rest = nullptr) {
  // The buffer is exactly buflen bytes; a null result becomes the text "(null)" instead of being
  // fed to a std::string, and rest receives the raw text str2val did not take.
  std::vector<char> buffer(buflen);
  const char *next = nullptr;
  const char *e = str2val(buffer.data(), buflen, raw.c_str(), &next);
  if (rest) *rest = next;
  return e ? e : "(null)";
}

std::string Decode(const std::string &value, unsigned long buflen = 0) {
  // The default size is the value's length plus one; in the model each decoded character consumes
  // at least one input character, so this always leaves room for the whole result and its NUL.
  if (buflen == 0) buflen = value.size() + 1;
  std::vector<char> buffer(buflen);
  return val2str(buffer.data(), buflen, value.c_str());
}

TEST(OmxText, EncodesValuesByTheEscapeAndQuoteRules) {
  struct Case { std::string raw; std::string encoded; };
  // ";", "{", "}" and "\\" become two-character escapes, and each line end, whether CR, LF or CR
  // LF, becomes "\\l" followed by CR LF. Quotes are added when the text is empty or starts or ends
  // with white or a quote: "\"q" becomes "\"\"q\"", while an inner quote as in "a\"b" stays bare.
  const Case cases[] = {
      {"", "\"\""},
      {" x", "\" x\""},
      {"x ", "\"x \""},
      {"plain text", "plain text"},
      {"a;b{c}\\d", "a\\:b\\(c\\)\\\\d"},
      {"l1\nl2", "l1\\l\r\nl2"},
      {"l1\rl2", "l1\\l\r\nl2"},
      {"l1\r\nl2", "l1\\l\r\nl2"},
      {"\"q", "\"\"q\""},
      {"q\"", "\"q\"\""},
      {"a\"b", "a\"b"},
      {"\tx", "\"\tx\""},
      {"(x)", "(x)"},
  };
  for (const auto &c : cases) EXPECT_EQ(Encode(c.raw), c.encoded) << Printable(c.raw);
  std::vector<char> buffer(16);
  // A null raw text encodes as the empty quoted text.
  EXPECT_STREQ(str2val(buffer.data(), 16, nullptr, nullptr), "\"\"");
}

TEST(OmxText, DecodesValuesByTheEscapeAndQuoteRules) {
  struct Case { std::string value; std::string raw; };
  // Decoding skips leading white, drops trailing white that did not come from an escape, removes a
  // pair of enclosing quotes and turns escapes back into characters ("\\l" and "\\n" both give LF,
  // "\\s" a blank); an unknown escape such as "\\q" gives the bare character, and unescaped line
  // ends are dropped as layout.
  const Case cases[] = {
      {"\"\"", ""},
      {"\" x\"", " x"},
      {"  v  ", "v"},
      {"\"v \"", "v "},
      {"\"v \"   ", "v "},
      {"a\\:b\\(c\\)\\\\d", "a;b{c}\\d"},
      {"\\t\\f\\v\\n\\r\\l\\s", "\t\f\v\n\r\n "},
      {"a\\s\\s", "a  "},              // escaped blanks at the end stay
      {"a\\q", "aq"},
      {"a\r\nb", "ab"},                // raw line ends are layout only
      {"aaa \\\r\nbbb", "aaa bbb"},
      {"a\\\rb", "ab"},                // a lone CR behind a backslash goes, the next character stays
      {"a\\\nb", "ab"},
      {"a\\\r\n\\\r\nb", "ab"},
      {"a\\", "a"},                    // a backslash at the very end is dropped
      {"a\\\r", "a"},
      {"a\\\"", "a\""},                // an escaped quote is kept
      {"\"a\\\"", "a\""},              // ... also as the last character of a quoted text
      {"\"a\"\"", "a\""},
      {"x\"", "x\""},                  // no opening quote: a final quote stays
      {"\\\r\n\"  x\"", "  x"},        // a break before the opening quote
      {"\"\\\r\n  x\"", "  x"},
      {"\"\"q\"", "\"q"},
  };
  for (const auto &c : cases) EXPECT_EQ(Decode(c.value), c.raw) << Printable(c.value);
  // A 4-byte buffer holds three characters and the NUL, so "abcdef" decodes to "abc"; with 3 bytes
  // only two of the three "\\l" escapes fit.
  EXPECT_EQ(Decode("abcdef", 4), "abc");
  EXPECT_EQ(Decode("\\l\\l\\l", 3), "\n\n");
  std::vector<char> buffer(4);
  EXPECT_STREQ(val2str(buffer.data(), 4, nullptr), "");
}

TEST(OmxText, EncodedChunksFitTheirBufferAndDecodeToTheTextTaken) {
  // The samples put quotes, escapes, blanks and line ends at both ends, so chunk edges fall on
  // every kind of unit.
  const std::string samples[] = {
      " leading", "trailing ", "\"quoted\"", "x;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;;; ",
      "a\nb\nc\nd\ne\nf\ng\nh\n", "}}}}}}}}}}}}}}}}}}}}}}\"", "\\\\\\\\\\\\\\\\\\\\\\\\ ",
      "plain words without anything", "\r\n\r\n\r\n\r\n\r\n\r\n\r\n",
  };
  for (const auto &raw : samples) {
    // Every buffer size from 4 to 48 is tried, so each sample is cut at many different points.
    for (unsigned long buflen = 4; buflen <= 48; ++buflen) {
      std::string rest;
      std::string e = Encode(raw, buflen, &rest);  // an exactly sized buffer: overruns are caught
      // Three rules per chunk: the encoded text and its NUL fit the buffer, at least one raw
      // character is taken so a chunking loop always moves on, and decoding the chunk gives back
      // exactly the taken text with its line ends normalised, since CR, LF and CR LF all encode
      // alike.
      ASSERT_LT(e.size(), buflen) << Printable(raw) << " " << buflen;
      size_t taken = raw.size() - rest.size();
      ASSERT_GT(taken, 0u) << Printable(raw) << " " << buflen;
      EXPECT_EQ(Decode(e), NormalisedLineEnds(raw.substr(0, taken))) << Printable(raw) << " " << buflen;
    }
  }
}

TEST(OmxText, AllocatedResultsAreReleasedWithFree) {
  // Without a buffer the result is the allocation itself, also when the
  // encoded text needs no quotes.
  struct Case { const char *raw; const char *encoded; };
  // With a null buffer str2val returns newly allocated memory, and next is checked to point at the
  // end of the raw text, so the whole input was taken.
  const Case cases[] = {{"abc", "abc"}, {" x", "\" x\""}, {"a;b", "a\\:b"}, {"", "\"\""}};
  for (const auto &c : cases) {
    const char *next = nullptr;
    char *e = str2val(nullptr, 32, c.raw, &next);
    ASSERT_NE(e, nullptr) << c.raw;
    EXPECT_STREQ(e, c.encoded) << c.raw;
    EXPECT_EQ(*next, '\0') << c.raw;
    std::free(e);
  }
  char *d = val2str(nullptr, 16, "\" a\\:b\"");
  EXPECT_STREQ(d, " a;b");
  std::free(d);
  // "aaa bbb" with first-line width 5 is broken behind the blank; the allocation is released with
  // free like the others.
  char *b = breakval(nullptr, 16, "aaa bbb", 5, 5);
  EXPECT_STREQ(b, "aaa \\\r\nbbb");
  std::free(b);
}

TEST(OmxText, EncoderGivesUpTheLastCharacterWhenTheClosingQuoteHasNoRoom) {
  // buflen 8: raw characters are taken while count < 6, so "\\:" taken at
  // count 5 brings it to 7; the text begins with a blank and needs quotes,
  // for which 7 leaves no room: the ";" is left for the next chunk.
  std::string rest;
  std::string e = Encode(" abc;x", 8, &rest);
  EXPECT_EQ(e, "\" abc\"");
  EXPECT_EQ(rest, ";x");
}

// ---------------------------------------------------------------------------
// Line breaking
// ---------------------------------------------------------------------------

std::string Break(const std::string &text, unsigned long pos1, unsigned long pos2,
                  unsigned long buflen = 1024, size_t *used = nullptr) {
  // breakval_used also reports through used how many characters of the input it consumed.
  std::vector<char> buffer(buflen);
  return breakval_used(buffer.data(), buflen, text.c_str(), pos1, pos2, used);
}

TEST(OmxText, BreaksValueTextsIntoLines) {
  struct Case { std::string text; unsigned long pos1, pos2; std::string broken; };
  // Widths: pos1 limits the first line to pos1 - 1 characters and pos2 every later one, 0 meaning
  // no limit. A full line is cut back to its last blank when it has one; with "abc" and pos1 1 the
  // first line is full at once, so the break comes before any text.
  const Case cases[] = {
      // The first line holds 11 characters and breaks behind its last blank.
      {"aaa bbb ccc ddd eee", 12, 20, "aaa bbb \\\r\nccc ddd eee"},
      {"aaa bbb ccc ddd eee", 0, 20, "aaa bbb ccc ddd eee"},
      {"aaa bbb ccc ddd eee", 5, 0, "aaa \\\r\nbbb ccc ddd eee"},
      {"abcdefghijkl", 5, 5, "abcd\\\r\nefgh\\\r\nijkl"},
      {"abcdefghijklm", 5, 5, "abcd\\\r\nefgh\\\r\nijklm"},  // one character left joins the line
      {"abcdefghi\\:jk", 11, 11, "abcdefghi\\:\\\r\njk"},       // an escape is never split
      {"abc", 1, 0, "\\\r\nabc"},
      {"aaa \\\r\nbbb", 0, 0, "aaa bbb"},                     // existing breaks are dropped
      {"a\\l\r\nb", 0, 0, "a\\lb"},
      {"x\\\ry\\\nz", 0, 0, "xyz"},
      {"ab cd", 3, 3, "ab\\\r\n \\\r\ncd"},  // back to the blank, then "cd" is more than one
      {"abcd\\\\\n", 5, 5, "abcd\\\r\n\\\\"},     // so is an escape, also before a line end
      {"", 3, 3, ""},
  };
  // With a 1024-byte buffer each text fits, so used must equal its full length.
  for (const auto &c : cases) {
    size_t used = 0;
    EXPECT_EQ(Break(c.text, c.pos1, c.pos2, 1024, &used), c.broken)
        << Printable(c.text) << " " << c.pos1 << "/" << c.pos2;
    EXPECT_EQ(used, c.text.size()) << Printable(c.text);
  }
}

TEST(OmxText, BreakingStopsBeforeAnEscapeWithoutRoomAndReportsWhatWasTaken) {
  struct Case { std::string text; unsigned long pos1, pos2, buflen; std::string broken; size_t used; };
  // "abc\\:" in 5 bytes stops before the escape, with used 3 so the next call starts at the
  // backslash. In "abcdefghij" with widths 3 and buffer 8, "ab", the break and "cd" fill 7 bytes,
  // so used is 4; in "ab\r\n" the trailing CR LF counts as taken, making used 4.
  const Case cases[] = {
      {"abc\\:", 0, 0, 5, "abc", 3},          // the backslash is not lost
      {"abcdefghij", 3, 3, 8, "ab\\\r\ncd", 4},
      {"abcd", 0, 0, 3, "ab", 2},
      {"ab\r\n", 0, 0, 3, "ab", 4},            // trailing layout counts as taken
  };
  for (const auto &c : cases) {
    size_t used = 0;
    EXPECT_EQ(Break(c.text, c.pos1, c.pos2, c.buflen, &used), c.broken) << Printable(c.text);
    EXPECT_EQ(used, c.used) << Printable(c.text);
  }
  std::vector<char> buffer(8);
  // A null text yields an empty result in the caller's buffer.
  EXPECT_STREQ(breakval(buffer.data(), 8, nullptr, 2, 2), "");
}

TEST(OmxText, BrokenLinesDecodeToTheUnbrokenText) {
  // The text mixes escapes, runs of blanks and a quoted outer form; breaking it with every width
  // pair from 0 to 29 must decode to the same raw text, so inserted breaks are pure layout.
  const std::string text = "\" a;b \\\\ c{d}e  f\\:\\(\\)   ggg hhh iii\\\\\\:jjj \"";
  const std::string raw = Decode(text);
  for (unsigned long pos1 = 0; pos1 < 30; ++pos1)
    for (unsigned long pos2 = 0; pos2 < 30; ++pos2) {
      std::string broken = Break(text, pos1, pos2);
      EXPECT_EQ(Decode(broken), raw) << pos1 << "/" << pos2 << " " << Printable(broken);
    }
}

// A model of the encoding, decoding and line-breaking rules in python3,
// written from the rules alone; it prints random cases with its results:
//   E raw buflen encoded rest | D value buflen raw | B text buflen pos1 pos2 broken
// (texts in hex, "-" for the empty text).
constexpr char kTextModel[] = R"PY(
import random
WHITE = ' \t\r\n\f\v'

def str2val(s, buflen):
    count, i, units = 1, 0, []          # units: (encoded text, raw start)
    while count < buflen - 2 and i < len(s):
        c, start = s[i], i
        if c in '\r\n':
            if s[i:i + 2] == '\r\n':
                i += 1
            u = '\\l'; count += 2
            if count < buflen - 4:
                u += '\r\n'; count += 2
        elif c in ';\\{}':
            u = {';': '\\:', '\\': '\\\\', '{': '\\(', '}': '\\)'}[c]; count += 2
        else:
            u = c; count += 1
        i += 1
        units.append((u, start))
    def quoted(text):
        return text == '' or text[0] in WHITE + '"' or text[-1] in WHITE + '"'
    text = ''.join(u for u, _ in units)
    if quoted(text) and len(text) + 3 > buflen:   # no room for the closing quote
        i = units[-1][1]
        units = units[:-1]
        text = ''.join(u for u, _ in units)
    return ('"' + text + '"' if quoted(text) else text), i

def continuation(v, i):                 # length of a backslash line continuation at i
    if v[i] != '\\' or i + 1 >= len(v) or v[i + 1] not in '\r\n':
        return 0
    return 3 if v[i + 1:i + 3] == '\r\n' else 2

def val2str(v, buflen):
    i, n = 0, len(v)
    while i < n and (v[i] in WHITE or continuation(v, i)):
        i += 1 if v[i] in WHITE else continuation(v, i)
    opened = i < n and v[i] == '"'
    i += opened
    out = []                            # (character, from an escape)
    esc = {':': ';', ')': '}', '(': '{', 's': ' ', 't': '\t', 'f': '\f', 'v': '\v',
           'n': '\n', 'r': '\r', 'l': '\n'}
    while i < n and len(out) < buflen - 1:
        c = v[i]
        if c in '\r\n':
            i += 1
        elif c != '\\':
            out.append((c, False)); i += 1
        elif i + 1 == n:
            break
        elif continuation(v, i):
            i += continuation(v, i)
        else:
            out.append((esc.get(v[i + 1], v[i + 1]), True)); i += 2
    while out and not out[-1][1] and out[-1][0] in WHITE:
        out.pop()
    if opened and out and out[-1] == ('"', False):
        out.pop()
    return ''.join(c for c, _ in out)

def breakval(s, buflen, pos1, pos2):
    units, i = [], 0                    # value text without layout, escapes as one unit
    while i < len(s):
        if s[i] in '\r\n':
            i += 1
        elif continuation(s, i):
            i += continuation(s, i)
        elif s[i] == '\\' and i + 1 < len(s):
            units.append(s[i:i + 2]); i += 2
        else:
            units.append(s[i]); i += 1
    out, t, line, blank = '', 0, 0, None
    cap = float('inf') if pos1 == 0 else pos1 - 1
    while t < len(units) and len(out) < buflen - 1:
        if line >= cap:                 # the line is full
            if blank:
                t, out = blank[0], out[:blank[1]]
            blank = None
            if sum(map(len, units[t:])) > 1 and len(out) < buflen - 3:
                out += '\\\r\n'; line = 0
                cap = float('inf') if pos2 <= 1 else pos2 - 1
            else:
                cap = float('inf')
            continue
        u = units[t]
        if len(u) == 2 and len(out) >= buflen - 2:
            break                       # an escape goes whole or not at all
        out += u; line += len(u); t += 1
        if u == ' ' and len(out) < buflen - 4:
            blank = (t, len(out))
    return out

def hx(text):
    return text.encode('latin-1').hex() or '-'

random.seed(20240611)
raw_alphabet = ['a', 'b', ' ', '\t', '\r', '\n', '\r\n', ';', '{', '}', '\\', '"', '\f', '(']
value_alphabet = ['a', ' ', '"', '\\', ':', 'l', 's', '\r', '\n', '(', ')', 't', '\t']
text_alphabet = ['a', 'a', 'b', ' ', ' ', '\\:', '\\\\', '\\l', '\r\n', '\\\r\n', '"', '\\\n']
for _ in range(3000):
    raw = ''.join(random.choice(raw_alphabet) for _ in range(random.randint(0, 30)))
    b = random.randint(4, 40)
    enc, rest = str2val(raw, b)
    print('E', hx(raw), b, hx(enc), rest)
    value = ''.join(random.choice(value_alphabet) for _ in range(random.randint(0, 24)))
    b = random.randint(1, 30)
    print('D', hx(value), b, hx(val2str(value, b)))
    text = ''.join(random.choice(text_alphabet) for _ in range(random.randint(0, 90)))
    b = random.choice([6, 9, 16, 33, 1024])
    pos1, pos2 = random.randint(0, 25), random.randint(0, 25)
    print('B', hx(text), b, pos1, pos2, hx(breakval(text, b, pos1, pos2)))
)PY";

// "-" stands for the empty text; otherwise each pair of hex digits gives one byte, and a lone
// final digit is ignored.
std::string FromHex(const std::string &h) {
  std::string s;
  if (h == "-") return s;
  for (size_t i = 0; i + 1 < h.size(); i += 2) s += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return s;
}

// RunPython runs the model script and hands back its output and exit status; the model must exit
// with 0 and print something before any line is compared.
TEST(OmxText, EncodingDecodingAndBreakingAgreeWithAModelOfTheRules) {
  int status = -1;
  const std::string out = omxtext::RunPython("text_model", kTextModel, &status);
  ASSERT_EQ(status, 0) << out;
  ASSERT_FALSE(out.empty());
  std::istringstream lines(out);
  // The first word of each line selects the record kind: "E" compares the encoded text and the
  // number of raw characters taken, "D" the decoded text for a buffer size, "B" the broken text
  // for a buffer size and two widths.
  for (std::string kind; lines >> kind;) {
    std::string in, expected;
    unsigned long buflen = 0;
    if (kind == "E") {
      size_t rest = 0;
      lines >> in >> buflen >> expected >> rest;
      const std::string raw = FromHex(in);
      std::string taken_rest;
      EXPECT_EQ(Encode(raw, buflen, &taken_rest), FromHex(expected)) << Printable(raw) << " " << buflen;
      EXPECT_EQ(raw.size() - taken_rest.size(), rest) << Printable(raw) << " " << buflen;
    } else if (kind == "D") {
      lines >> in >> buflen >> expected;
      EXPECT_EQ(Decode(FromHex(in), buflen), FromHex(expected)) << Printable(FromHex(in)) << " " << buflen;
    } else {
      ASSERT_EQ(kind, "B");
      unsigned long pos1 = 0, pos2 = 0;
      lines >> in >> buflen >> pos1 >> pos2 >> expected;
      EXPECT_EQ(Break(FromHex(in), pos1, pos2, buflen), FromHex(expected))
          << Printable(FromHex(in)) << " " << buflen << " " << pos1 << "/" << pos2;
    }
  }
  // Reading stops when no kind can be extracted; end of file there means every record was parsed,
  // not that one was malformed.
  EXPECT_TRUE(lines.eof());  // every line was read
}

// ---------------------------------------------------------------------------
// Quoting test, trimming, keys, continuation keys
// ---------------------------------------------------------------------------

TEST(OmxText, NeedQuotesForEmptyWhiteOrSpecialArguments) {
  // Empty or null arguments, white inside, brackets, braces and "*" need quotes; a text already in
  // quotes, or one with none of these, does not.
  struct Case { const char *s; bool quote; };
  const Case cases[] = {
      {"", true}, {nullptr, true}, {"a b", true}, {"a\tb", true}, {"(x", true}, {"x]", true},
      {"{", true}, {"*.omx", true}, {"\"a b\"", false}, {"plain", false}, {"-o=x", false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(needquotes(c.s) != 0, c.quote) << (c.s ? c.s : "(null)");
}

TEST(OmxText, StrtrmRemovesOuterWhiteWithinItsBuffer) {
  char b[8];
  // The result is trimmed within the 8-byte buffer; a 4-byte buffer keeps only "abc", and a null
  // buffer or zero size returns null.
  EXPECT_STREQ(strtrm(b, sizeof b, " \t a b \r\n"), "a b");
  EXPECT_STREQ(strtrm(b, sizeof b, nullptr), "");
  EXPECT_STREQ(strtrm(b, 4, "  abcdef "), "abc");
  EXPECT_EQ(strtrm(nullptr, 8, "x"), nullptr);
  EXPECT_EQ(strtrm(b, 0, "x"), nullptr);
}

TEST(OmxText, WritersRefuseKeysTheReaderWouldNotGiveBack) {
  struct Case { const char *key; bool valid; };
  // Keys are refused when they hold "=", ";", braces, line ends, a tab or other control bytes,
  // start with "#", are empty or blank only, or are null; inner blanks, a trailing "#" and a byte
  // above 127 are accepted.
  const Case cases[] = {
      {"Title", true}, {"Dim_1", true}, {"History-12", true}, {"a b", true}, {"x#", true},
      {"Caf\xe9", true}, {"a=b", false}, {"a;b", false}, {"a{b", false}, {"a}b", false},
      {"a\nb", false}, {"a\rb", false}, {"a\tb", false}, {"a\x01", false}, {"a\x7f", false},
      {"#x", false}, {"", false}, {"   ", false}, {nullptr, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(is_valid_key(c.key) != 0, c.valid) << Printable(c.key ? c.key : "(null)");
}

TEST(OmxText, ContinuationKeysAndDepths) {
  char b[65];
  // Depth 0 gives the trimmed key itself, a positive depth appends "~" and the number; a key that
  // already holds "~" or is null gives null.
  EXPECT_STREQ(continuation_key(b, sizeof b, "Title", 0), "Title");
  EXPECT_STREQ(continuation_key(b, sizeof b, "Title", 12), "Title~12");
  EXPECT_STREQ(continuation_key(b, sizeof b, "  Title ", 1), "Title~1");
  EXPECT_EQ(continuation_key(b, sizeof b, "Ti~tle", 1), nullptr);
  EXPECT_EQ(continuation_key(b, sizeof b, nullptr, 1), nullptr);
  // With the 65-byte key buffer no continuation key is longer than 64.
  const std::string k62(62, 'k'), k63(63, 'k'), k64(64, 'k'), k61(61, 'k');
  // Lengths traced: 62 + "~1" is 64 and fits, 62 + "~10" is 65 and fails, 61 + "~10" is 64 and
  // fits, 63 + "~1" is 65 and fails.
  EXPECT_STREQ(continuation_key(b, sizeof b, k62.c_str(), 1), (k62 + "~1").c_str());
  EXPECT_EQ(continuation_key(b, sizeof b, k62.c_str(), 10), nullptr);
  EXPECT_STREQ(continuation_key(b, sizeof b, k61.c_str(), 10), (k61 + "~10").c_str());
  EXPECT_EQ(continuation_key(b, sizeof b, k63.c_str(), 1), nullptr);
  EXPECT_EQ(continuation_key(b, sizeof b, k64.c_str(), 1), nullptr);
  // With a 200-byte buffer a 64-character key plus "~1" (66) is accepted, but a 65-character key
  // is still refused.
  char big[200];
  EXPECT_EQ(continuation_key(big, sizeof big, (k64 + "k").c_str(), 1), nullptr);
  EXPECT_STREQ(continuation_key(big, sizeof big, k64.c_str(), 1), (k64 + "~1").c_str());

  // Depths: no "~" gives 0; a zero, empty, signed, trailing or second suffix or a number too large
  // gives -1; outer blanks are ignored and a null key gives 0.
  struct Case { const char *key; long depth; };
  const Case cases[] = {
      {"Title", 0}, {"Title~2", 2}, {"Title~0", -1}, {"Title~", -1}, {"Title~2x", -1},
      {"Key~1a", -1}, {"Key~x", -1}, {" Title~3 ", 3}, {"Key~+1", -1}, {"Key~1~2", -1},
      {"Key~99999999999999999999999", -1}, {nullptr, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(continuation_depth(c.key), c.depth) << (c.key ? c.key : "(null)");
  // Only the first 64 characters count.
  EXPECT_EQ(continuation_depth((k64 + "~1").c_str()), 0);
}

// ---------------------------------------------------------------------------
// Padding
// ---------------------------------------------------------------------------

std::string Pad(int width, int len, int *result = nullptr) {
  // Padding is written to a temporary file, which is rewound and read back whole.
  File f(std::tmpfile(), &std::fclose);
  int r = pad_spaces(f.get(), width, len);
  if (result) *result = r;
  std::rewind(f.get());
  return Rest(f.get());
}

TEST(OmxText, PadsWithLinesOf78BlanksAndNoFinalLineEnd) {
  const std::string b78(78, ' ');
  struct Case { int width, len; std::string bytes; };
  // Traced: width 3, length 9 gives three blanks, CR LF and four blanks, since after 8 bytes only
  // one is wanted and no line end fits. Width 0 breaks at once, giving two CR LF and a blank; a
  // negative width never breaks, and a length of zero or less writes nothing.
  const Case cases[] = {
      {78, 80, std::string(80, ' ')},
      {78, 81, b78 + "\r\n" + " "},
      {78, 200, b78 + "\r\n" + b78 + "\r\n" + std::string(40, ' ')},
      {78, 1, " "},
      {78, 0, ""},
      {78, -5, ""},
      {-1, 200, std::string(200, ' ')},
      {0, 5, "\r\n\r\n "},
      {3, 9, "   \r\n    "},
  };
  for (const auto &c : cases) {
    int r = -9;
    EXPECT_EQ(Pad(c.width, c.len, &r), c.bytes) << c.width << "/" << c.len;
    EXPECT_EQ(r, 0);
  }
}

TEST(OmxText, PaddingReportsAWriteError) {
  // Writes to /dev/full fail; with the stream unbuffered the failure shows up in the pad_spaces
  // call itself and must be returned as -1.
  File f(std::fopen("/dev/full", "w"), &std::fclose);
  ASSERT_NE(f.get(), nullptr);
  std::setvbuf(f.get(), nullptr, _IONBF, 0);
  EXPECT_EQ(pad_spaces(f.get(), 78, 100), -1);
}

TEST(OmxText, StrnpadFillsWithoutTerminator) {
  char b[8];
  std::memset(b, 'Z', sizeof b);
  // strnpad copies at most n source characters, fills the rest of n with the pad character and
  // writes no NUL, so bytes past n keep their "Z"; a null source gives n pad characters.
  strnpad(b, "ab", 5, '.');
  EXPECT_EQ(std::string(b, 8), "ab...ZZZ");
  strnpad(b, "abcdefgh", 3, '.');
  EXPECT_EQ(std::string(b, 8), "abc..ZZZ");
  strnpad(b, nullptr, 2, '-');
  EXPECT_EQ(std::string(b, 3), "--c");
}

// ---------------------------------------------------------------------------
// Small string and number routines
// ---------------------------------------------------------------------------

struct Freer { void operator()(char *p) const { std::free(p); } };
using Heap = std::unique_ptr<char, Freer>;

TEST(OmxText, HeapStringRoutines) {
  // Heap releases each result with free; a null input, a zero length or a null part gives a null
  // result.
  EXPECT_STREQ(Heap(newstr("abc")).get(), "abc");
  EXPECT_EQ(newstr(nullptr), nullptr);
  EXPECT_STREQ(Heap(newstrn("abcdef", 3)).get(), "abc");
  EXPECT_STREQ(Heap(newstrn("ab", 5)).get(), "ab");
  EXPECT_EQ(newstrn("ab", 0), nullptr);
  EXPECT_EQ(newstrn(nullptr, 3), nullptr);
  EXPECT_STREQ(Heap(newstring(10)).get(), "");
  EXPECT_STREQ(Heap(catstr("ab", "cd")).get(), "abcd");
  EXPECT_EQ(catstr("ab", nullptr), nullptr);
  EXPECT_EQ(catstr(nullptr, "ab"), nullptr);
  char *s = newstr("old");
  // replace_string swaps in a new copy and returns 0; with a null new text it returns -1 and
  // leaves the old text in place.
  EXPECT_EQ(replace_string(&s, "new"), 0);
  EXPECT_STREQ(s, "new");
  EXPECT_EQ(replace_string(&s, nullptr), -1);
  EXPECT_STREQ(s, "new");
  std::free(s);
  EXPECT_EQ(replace_string(nullptr, "x"), -1);
  const char *arr[] = {"a", "b", "c", nullptr};
  // strarrlen counts the entries before the null one.
  EXPECT_EQ(strarrlen(arr), 3);
}

TEST(OmxText, NumberTexts) {
  // Each number text must fit the OmxNumberTextLen buffer; the extreme long and unsigned long
  // values fit, and a 3-byte buffer for "1234" gives null.
  char b[OmxNumberTextLen];
  EXPECT_STREQ(float2s(b, sizeof b, 1.5f), "1.5");
  EXPECT_STREQ(float2s(b, sizeof b, 1e-20f), "1e-20");
  EXPECT_STREQ(long2s(b, sizeof b, -9223372036854775807L - 1), "-9223372036854775808");
  EXPECT_STREQ(u_long2s(b, sizeof b, 18446744073709551615UL), "18446744073709551615");
  EXPECT_EQ(long2s(b, 3, 1234), nullptr);  // does not fit
  struct Case { const char *s; unsigned long v; };
  // Leading blanks and a "+" are accepted and digits are read up to the first other character;
  // text without leading digits, a minus sign, empty or null text gives 0, and too large a number
  // saturates at the largest unsigned long.
  const Case cases[] = {
      {"123abc", 123}, {"  42", 42}, {"+7", 7}, {"x1", 0}, {"", 0}, {nullptr, 0}, {"-5", 0},
      {"18446744073709551615", 18446744073709551615UL}, {"99999999999999999999999", 18446744073709551615UL},
  };
  for (const auto &c : cases) EXPECT_EQ(s2u_long(c.s), c.v) << (c.s ? c.s : "(null)");
  // The string is lowered in place and returned.
  char t[] = "AbC.Psd";
  EXPECT_STREQ(strtolower(t), "abc.psd");
}

TEST(OmxText, PrefixesExtensionsAndSuffixes) {
  struct Case { const char *key, *prefix; int csens; int result; };
  // Both texts start with the same 64 "a", so with only 64 characters compared the different tails
  // do not count.
  const std::string k70 = std::string(64, 'a') + "bbbbbb";
  const std::string p66 = std::string(64, 'a') + "cc";
  const Case cases[] = {
      {"OMX_DataBlocks", "OMX_", 0, 1}, {"omx_x", "OMX_", 0, 1}, {"omx_x", "OMX_", 1, 0},
      {"OM", "OMX_", 0, 0}, {"abc", "", 0, 0}, {"abc", nullptr, 0, 0}, {nullptr, "a", 0, 0},
      {k70.c_str(), p66.c_str(), 0, 1},  // only the first 64 characters count
  };
  // csens 0 compares without case and 1 with case; an empty or null prefix, a null key or a key
  // shorter than the prefix gives 0.
  for (const auto &c : cases) EXPECT_EQ(is_prefix(c.key, c.prefix, c.csens), c.result) << c.prefix;
  // A name counts as having an extension here when it holds a dot; a null name gives 0.
  EXPECT_EQ(has_extension("a.b"), 1);
  EXPECT_EQ(has_extension("ab"), 0);
  EXPECT_EQ(has_extension(nullptr), 0);

  char b[65];
  // The suffix is removed when it matches, without case for csens 0; a mismatch, a null suffix and
  // the doubled ".Psd.Psd" all leave the name unchanged, a 4-byte buffer or a null buffer or name
  // gives null.
  EXPECT_STREQ(suppress_suffix(b, sizeof b, "Image.Psd", ".Psd", 0), "Image");
  EXPECT_STREQ(suppress_suffix(b, sizeof b, "Image.psd", ".PSD", 0), "Image");
  EXPECT_STREQ(suppress_suffix(b, sizeof b, "Image.psd", ".PSD", 1), "Image.psd");
  EXPECT_STREQ(suppress_suffix(b, sizeof b, "Image.Error", ".Psd", 0), "Image.Error");
  EXPECT_STREQ(suppress_suffix(b, sizeof b, "a.Psd.Psd", ".Psd", 0), "a.Psd.Psd");
  EXPECT_STREQ(suppress_suffix(b, sizeof b, "ImAge.Psd", nullptr, 0), "ImAge.Psd");
  EXPECT_EQ(suppress_suffix(b, 4, "Image.Psd", ".Psd", 0), nullptr);
  EXPECT_EQ(suppress_suffix(nullptr, 4, "x", ".Psd", 0), nullptr);
  EXPECT_EQ(suppress_suffix(b, sizeof b, nullptr, ".Psd", 0), nullptr);
}

TEST(OmxText, DirectoryOfAFileName) {
  char b[64];
  // The result keeps the trailing slash; a name without a slash is resolved against the working
  // directory.
  EXPECT_STREQ(getpath_omx(b, sizeof b, "/a/b/x.omx"), "/a/b/");
  EXPECT_STREQ(getpath_omx(b, sizeof b, "/x"), "/");
  EXPECT_STREQ(getpath_omx(b, sizeof b, "a/x"), "a/");
  EXPECT_EQ(getpath_omx(b, 6, "/a/b/x"), nullptr);      // the name itself does not fit
  EXPECT_EQ(getpath_omx(b, sizeof b, nullptr), nullptr);
  std::vector<char> cwd(4096);
  ASSERT_NE(getcwd(cwd.data(), cwd.size()), nullptr);
  // The working directory gets a slash appended unless it is the root, which already ends in one.
  std::string expected = std::string(cwd.data()) == "/" ? "/" : std::string(cwd.data()) + "/";
  char big[4200];
  EXPECT_EQ(std::string(getpath_omx(big, sizeof big, "x.omx")), expected);
  // The too-small case is only tested when the directory with its slash needs at least 8 bytes, so
  // it cannot fit an 8-byte buffer.
  if (expected.size() >= 8) {
    EXPECT_EQ(getpath_omx(b, 8, "x"), nullptr);  // the directory does not fit
  }
  // With a null buffer the result is allocated and released by Heap.
  Heap owned(getpath_omx(nullptr, 100, "/d/x"));
  EXPECT_STREQ(owned.get(), "/d/");
}

TEST(OmxText, DirectoryOfAPlainNameFailsWithoutAWorkingDirectory) {
  // In a child process: its working directory is removed under it.
  std::string dir = std::string(VEXA_TEST_BINARY_DIR) + "/getpath_gone_XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0 || rmdir(dir.c_str()) != 0) _exit(2);
    char b[256] = "unchanged";
    _exit(getpath_omx(b, sizeof b, "x.omx") == nullptr ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The parent removes the directory again in case the child stopped before removing it.
  rmdir(dir.c_str());
}

}  // namespace
