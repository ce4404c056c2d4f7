/*
 * Checks strlib's C string helpers with table-driven gtest cases: character classes, in-place
 * editing (uncomment, collapse, trim, case), tokenising, splitting into words, field extraction
 * and bounded concatenation. Most cases first copy their literal into a writable
 * std::vector<char>, because the functions under test write into the text. Null arguments are
 * passed to nearly every function to fix the fallback each one returns: an empty string, nullptr,
 * zero or the untouched buffer.
 */
#include "omxpack/num/strlib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Only the parts are searched for, so extra wording around module name, version and date does not
// fail the test.
TEST(StrlibTest, VersionNamesModuleVersionAndDate) {
  std::string v = strlib_version();
  EXPECT_NE(v.find("strlib"), std::string::npos);
  EXPECT_NE(v.find("V1.06"), std::string::npos);
  EXPECT_NE(v.find("2012-08-02"), std::string::npos);
}

TEST(StrlibTest, IsWhiteKnowsExactlySixCharacters) {
  // Casting -128..127 to char covers all 256 bit patterns whether char is signed or not; only the
  // six C white-space characters may give 1, bytes above 0x7f included.
  for (int c = -128; c < 128; ++c) {
    char ch = static_cast<char>(c);
    bool expect = ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\f' || ch == '\v';
    EXPECT_EQ(strlib_is_white(ch), expect ? 1 : 0) << "char " << c;
  }
}

TEST(StrlibTest, IsEmptyForNullEmptyAndWhiteTexts) {
  struct Case { const char *s; int expect; };
  // Null and all-white texts both count as empty; one non-white character such as '.' anywhere
  // makes the text non-empty.
  const Case cases[] = {
      {nullptr, 1}, {"", 1}, {" \t\n", 1}, {"\r\f\v ", 1}, {" x", 0}, {"x", 0}, {"  .  ", 0}};
  for (const auto &c : cases)
    EXPECT_EQ(strlib_is_empty(c.s), c.expect) << (c.s ? c.s : "(null)");
}

TEST(StrlibTest, IsNoSkipIsZeroOnlyForTheThreeMarkers) {
  struct Case { const char *s; bool skip; };
  // Only the exact texts "...", "-" and "." give 0; longer runs, surrounding blanks, the empty
  // text and null are nonzero, so a caller must trim first.
  const Case cases[] = {{"...", true}, {"-", true},  {".", true},   {"....", false},
                        {"--", false}, {"..", false}, {"", false},  {" -", false},
                        {"- ", false}, {"x", false},  {nullptr, false}};
  for (const auto &c : cases) {
    if (c.skip)
      EXPECT_EQ(strlib_is_no_skip(c.s), 0) << c.s;
    else
      EXPECT_NE(strlib_is_no_skip(c.s), 0) << (c.s ? c.s : "(null)");
  }
}

TEST(StrlibTest, UncommentCutsAtFirstHash) {
  struct Case { const char *in, *out; };
  // The text is cut from the first '#', so later ones do not matter, and the returned pointer is
  // the edited buffer itself.
  const Case cases[] = {{"abc # d # e", "abc "}, {"#x", ""}, {"no comment", "no comment"}, {"", ""}};
  for (const auto &c : cases) {
    std::vector<char> buf(c.in, c.in + std::strlen(c.in) + 1);
    EXPECT_EQ(strlib_uncomment(buf.data()), buf.data());
    EXPECT_STREQ(buf.data(), c.out) << c.in;
  }
  // With null input a readable empty string comes back rather than nullptr.
  const char *empty = strlib_uncomment(nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
}

TEST(StrlibTest, NewstrMakesAnIndependentCopy) {
  const char src[] = "hello world";
  char *copy = strlib_newstr(src);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, src);
  EXPECT_STREQ(copy, src);
  // The copy is released with std::free, so strlib_newstr must allocate in a way free accepts.
  std::free(copy);
  EXPECT_EQ(strlib_newstr(nullptr), nullptr);
}

// Collects the tokens of text until NULL (an empty token is kept as "").
std::vector<std::string> tokens_r(const char *text, const char *sep) {
  std::vector<char> buf(text, text + std::strlen(text) + 1);
  std::vector<std::string> out;
  // A non-null garbage start shows that a call with a non-null text ignores the old state, and the
  // check after the loop shows the state ends as nullptr.
  char *state = reinterpret_cast<char *>(1);  // must be overwritten
  for (char *t = strlib_tok_r(buf.data(), sep, &state); t; t = strlib_tok_r(nullptr, sep, &state))
    out.push_back(t);
  EXPECT_EQ(state, nullptr);
  return out;
}

TEST(StrlibTest, TokenizerKeepsEmptyTokensAfterTheFirst) {
  using V = std::vector<std::string>;
  struct Case { const char *text, *sep; V expect; };
  // Leading separators are skipped before the first token, but after it each separator ends one
  // token: "a,,b," gives a, "", b, "", while a text of separators only gives none.
  const Case cases[] = {
      {"a,,b,", ",", V{"a", "", "b", ""}},
      {",a", ",", V{"a"}},
      {"  ", " ", V{}},
      {"", ",", V{}},
      {",,,x,y", ",", V{"x", "y"}},
      {"one two  three", " ", V{"one", "two", "", "three"}},
      {"a;b,c", ",;", V{"a", "b", "c"}},
      {"abc", ",", V{"abc"}},
  };
  for (const auto &c : cases) EXPECT_EQ(tokens_r(c.text, c.sep), c.expect) << "'" << c.text << "'";
}

// strlib_tok keeps its position in module state, so after the last token further nullptr calls
// keep returning nullptr until a new text is passed.
TEST(StrlibTest, TokWithModuleStateMatchesExample) {
  char text[] = "a,,b,";
  std::vector<std::string> got;
  for (char *t = strlib_tok(text, ","); t; t = strlib_tok(nullptr, ",")) got.push_back(t);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "", "b", ""}));
  EXPECT_EQ(strlib_tok(nullptr, ","), nullptr);
  char blanks[] = "  ";
  EXPECT_EQ(strlib_tok(blanks, " "), nullptr);
  EXPECT_EQ(strlib_tok(nullptr, " "), nullptr);
}

TEST(StrlibTest, TokenizerWithNullStateOrSeparatorsIsSafe) {
  char text[] = "a b";
  // A null state pointer returns nullptr at once; a null separator set splits nowhere, so the
  // whole text is one token and the state is cleared.
  EXPECT_EQ(strlib_tok_r(text, " ", nullptr), nullptr);
  char *state = nullptr;
  char *t = strlib_tok_r(text, nullptr, &state);
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t, "a b");
  EXPECT_EQ(state, nullptr);
}

TEST(StrlibTest, SpnCountsLeadingRun) {
  struct Case { const char *s, *accept; size_t expect; };
  // Like strspn: "aabbc" with "ab" stops at 'c' after 4; any null argument or an empty set gives
  // 0.
  const Case cases[] = {{"aabbc", "ab", 4}, {"xab", "ab", 0}, {"", "ab", 0},
                        {nullptr, "ab", 0}, {"ab", nullptr, 0}, {"ab", "", 0}, {"abab", "ba", 4}};
  for (const auto &c : cases)
    EXPECT_EQ(strlib_spn(c.s, c.accept), c.expect) << (c.s ? c.s : "(null)");
}

TEST(StrlibTest, SplitStoresAtMostScMinusOneWords) {
  char text[] = " one two three ";
  char *sv[3] = {reinterpret_cast<char *>(1), reinterpret_cast<char *>(1),
                 reinterpret_cast<char *>(1)};
  // With sc = 3 only two words are stored because the last slot receives the closing nullptr.
  EXPECT_EQ(strlib_split(sv, 3, text), 2);
  EXPECT_STREQ(sv[0], "one");
  EXPECT_STREQ(sv[1], "two");
  EXPECT_EQ(sv[2], nullptr);
  // "three" is cut from its trailing blank though not stored.
  EXPECT_STREQ(text + 9, "three");
  EXPECT_EQ(text[14], '\0');
}

TEST(StrlibTest, SplitSeparatesAtRunsOfWhiteSpace) {
  using V = std::vector<std::string>;
  struct Case { const char *text; int sc; V expect; };
  // Any run of white-space characters is one separator; sc = 1 leaves room only for the nullptr,
  // so "two words" stores nothing and returns 0.
  const Case cases[] = {
      {"a \t b\n\nc", 10, V{"a", "b", "c"}},
      {"", 4, V{}},
      {" \t ", 4, V{}},
      {"single", 2, V{"single"}},
      {"two words", 1, V{}},
  };
  for (const auto &c : cases) {
    std::vector<char> buf(c.text, c.text + std::strlen(c.text) + 1);
    // Every slot starts non-null so the check of sv[n] proves the function writes the closing
    // nullptr itself.
    std::vector<char *> sv(c.sc, reinterpret_cast<char *>(1));
    int n = strlib_split(sv.data(), c.sc, buf.data());
    ASSERT_EQ(n, static_cast<int>(c.expect.size())) << "'" << c.text << "'";
    for (int k = 0; k < n; ++k) EXPECT_EQ(sv[k], c.expect[k]);
    EXPECT_EQ(sv[n], nullptr);
  }
}

TEST(StrlibTest, SplitRefusesNullAndCountsBelowOne) {
  char text[] = "a b";
  char *sv[2] = {reinterpret_cast<char *>(1), reinterpret_cast<char *>(1)};
  // An sc of zero or below returns 0 before anything is written.
  EXPECT_EQ(strlib_split(sv, 0, text), 0);
  EXPECT_EQ(strlib_split(sv, -3, text), 0);
  EXPECT_EQ(sv[0], reinterpret_cast<char *>(1));  // untouched
  EXPECT_STREQ(text, "a b");                       // untouched
  EXPECT_EQ(strlib_split(nullptr, 2, text), 0);
  EXPECT_EQ(strlib_split(sv, 2, nullptr), 0);
}

TEST(StrlibTest, CollapseAndTrim) {
  struct Case { const char *in, *collapsed, *trimmed; };
  // collapse turns each white-space run into one blank but keeps it at the ends; trim removes
  // white space only at both ends and leaves inner runs such as " \t " alone.
  const Case cases[] = {
      {"  a \t b  ", " a b ", "a \t b"},
      {"", "", ""},
      {" \t\n", " ", ""},
      {"x", "x", "x"},
      {"a\r\nb", "a b", "a\r\nb"},
  };
  for (const auto &c : cases) {
    std::string in = c.in;
    // Two copies are needed because both functions edit in place and each must see the original.
    std::vector<char> b1(in.begin(), in.end()), b2(in.begin(), in.end());
    b1.push_back('\0');
    b2.push_back('\0');
    EXPECT_EQ(strlib_collapse(b1.data()), b1.data());
    EXPECT_STREQ(b1.data(), c.collapsed) << "'" << c.in << "'";
    EXPECT_EQ(strlib_trim(b2.data()), b2.data());
    EXPECT_STREQ(b2.data(), c.trimmed) << "'" << c.in << "'";
  }
  EXPECT_STREQ(strlib_collapse(nullptr), "");
  EXPECT_STREQ(strlib_trim(nullptr), "");
}

TEST(StrlibTest, CaseConversionInCLocale) {
  // Only ASCII letters change, and both converters edit the same array in place.
  char a[] = "Hello, World 09_z";
  EXPECT_STREQ(strlib_tolower(a), "hello, world 09_z");
  EXPECT_STREQ(strlib_toupper(a), "HELLO, WORLD 09_Z");
  EXPECT_EQ(strlib_tolower(nullptr), nullptr);
  EXPECT_EQ(strlib_toupper(nullptr), nullptr);
}

// Reduces a comparison to -1, 0 or 1 so the table does not depend on the magnitude returned.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(StrlibTest, NcasecmpComparesLowerCasedPrefixes) {
  struct Case { const char *a, *b; size_t n; int expect; };
  // At most n characters are compared after lower-casing: with n = 2 "ABc" equals "abD", with n =
  // 3 'c' < 'd' decides; a null text orders like "", below any non-empty text.
  const Case cases[] = {
      {"ABc", "abD", 2, 0},  {"ABc", "abD", 3, -1}, {"abc", "ABD", 2, 0}, {"ab", "abc", 3, -1},
      {"abc", "ab", 3, 1},   {"ab", "abc", 2, 0},   {"x", "y", 0, 0},     {nullptr, "", 5, 0},
      {nullptr, "a", 5, -1}, {"a", nullptr, 5, 1},  {"Z", "a", 1, 1},     {"[", "a", 1, -1},
  };
  // '[' (0x5b) lies below 'a' (0x61) but above 'Z' (0x5a): lower-casing comes first.
  for (const auto &c : cases)
    EXPECT_EQ(sign(strlib_ncasecmp(c.a, c.b, c.n)), c.expect)
        << (c.a ? c.a : "(null)") << " / " << (c.b ? c.b : "(null)") << " n=" << c.n;
}

TEST(StrlibTest, ParamExtractsFields) {
  struct Case { const char *s; char sep; int parno; size_t buflen; const char *expect; };
  // parno counts from 1; a field past the last or parno below 1 gives nullptr, and a trailing
  // separator adds one empty field: "a," field 2 is "", field 3 nullptr. The copy is cut to buflen
  // - 1, so "abcdef" into 4 bytes is "abc".
  const Case cases[] = {
      {"a,b", ',', 1, 16, "a"},
      {"a,b", ',', 2, 16, "b"},
      {"a,b", ',', 3, 16, nullptr},
      {"a,", ',', 2, 16, ""},
      {"a,", ',', 3, 16, nullptr},
      {"", ',', 1, 16, ""},
      {"", ',', 2, 16, nullptr},
      {"abcdef", ',', 1, 4, "abc"},
      {"x,,y", ',', 2, 16, ""},
      {"x,,y", ',', 3, 16, "y"},
      {"key1,key2", ',', 0, 16, nullptr},
      {"key1,key2", ',', -1, 16, nullptr},
      {"a:b", ':', 2, 16, "b"},
      {"a,b", '\0', 1, 16, "a,b"},
  };
  for (const auto &c : cases) {
    char buf[16];
    // Filling with 'Q' shows that the terminator checked was written by strlib_param.
    std::memset(buf, 'Q', sizeof buf);
    char *r = strlib_param(buf, c.buflen, c.s, c.sep, c.parno);
    if (!c.expect) {
      EXPECT_EQ(r, nullptr) << c.s << " field " << c.parno;
    } else {
      ASSERT_EQ(r, buf) << c.s << " field " << c.parno;
      EXPECT_STREQ(buf, c.expect) << c.s << " field " << c.parno;
    }
  }
}

TEST(StrlibTest, ParamRefusesNullBufferZeroLengthAndNullText) {
  char buf[4] = "zz";
  EXPECT_EQ(strlib_param(nullptr, 10, "a,b", ',', 1), nullptr);
  EXPECT_EQ(strlib_param(buf, 0, "a,b", ',', 1), nullptr);
  EXPECT_STREQ(buf, "zz");
  EXPECT_EQ(strlib_param(buf, sizeof buf, nullptr, ',', 1), nullptr);
  // A buffer of one byte receives the empty text.
  EXPECT_EQ(strlib_param(buf, 1, "abc", ',', 1), buf);
  EXPECT_STREQ(buf, "");
}

TEST(StrlibTest, ConcatCutsToBufferLength) {
  char buf[16];
  // At most buflen - 1 characters are kept: with 5, "abc" + "defg" stops at "abcd"; a null part
  // counts as empty.
  EXPECT_EQ(strlib_concat(buf, 5, "abc", "defg"), buf);
  EXPECT_STREQ(buf, "abcd");
  EXPECT_STREQ(strlib_concat(buf, 16, "abc", "defg"), "abcdefg");
  EXPECT_STREQ(strlib_concat(buf, 3, "abcdef", "x"), "ab");
  EXPECT_STREQ(strlib_concat(buf, 1, "abc", "x"), "");
  EXPECT_STREQ(strlib_concat(buf, 16, "", ""), "");
  EXPECT_STREQ(strlib_concat(buf, 16, nullptr, "b"), "b");
  EXPECT_STREQ(strlib_concat(buf, 16, "a", nullptr), "a");
}

TEST(StrlibTest, ConcatOntoItselfCutsTheBufferFirst) {
  char buf[16] = "abcdefg";
  // The buffer as first part is cut to buflen - 1 first, so "abcdefg" becomes "abcd" and none of
  // "xyz" fits.
  EXPECT_EQ(strlib_concat(buf, 5, buf, "xyz"), buf);
  EXPECT_STREQ(buf, "abcd");
  char buf2[16] = "ab";
  EXPECT_STREQ(strlib_concat(buf2, 16, buf2, "cd"), "abcd");
  // buf2 holds "abcd" here; buflen 6 allows 5 characters, so only 'e' is appended.
  EXPECT_STREQ(strlib_concat(buf2, 6, buf2, "efgh"), "abcde");
}

TEST(StrlibTest, ConcatDoesNothingWithoutBuffer) {
  char buf[4] = "abc";
  EXPECT_EQ(strlib_concat(nullptr, 10, "a", "b"), nullptr);
  EXPECT_EQ(strlib_concat(buf, 0, "x", "y"), buf);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(strlib_nconcat(nullptr, 10, "a", "b", 1), nullptr);
  EXPECT_EQ(strlib_nconcat(buf, 0, "x", "y", 1), buf);
  EXPECT_STREQ(buf, "abc");
}

TEST(StrlibTest, NconcatAppendsAtMostNCharacters) {
  struct Case { size_t buflen; const char *a, *b; size_t n; const char *expect; };
  const Case cases[] = {
      {10, "ab", "cdefg", 2, "abcd"}, {10, "ab", "cdefg", 0, "ab"}, {10, "ab", "cdefg", 100, "abcdefg"},
      {5, "ab", "cdefg", 5, "abcd"},  {3, "abcdef", "x", 1, "ab"},
  };
  for (const auto &c : cases) {
    char buf[16];
    std::memset(buf, 'Q', sizeof buf);
    EXPECT_STREQ(strlib_nconcat(buf, c.buflen, c.a, c.b, c.n), c.expect)
        << c.a << "+" << c.b << " n=" << c.n << " len=" << c.buflen;
  }
}

}  // namespace
