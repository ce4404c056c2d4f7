// History lines: recording a command line with quoting, skipped and taken
// arguments and the 2048-character limit; reading earlier lines from omx
// blocks and header lists; writing all lines; copying, releasing and
// listing. Files are written and read by the tests' own python3 code.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "omxpack/omxio/omxio.h"
#include "omxio_lists_test_util.h"

namespace {

using liststest::ListInKeyOrder;
using liststest::ListsTest;
using liststest::Printed;

// The argument line of a history block as written into a header list: the
// value under the current key, "<none>" when nothing was written.
std::string WrittenLine(const char *history_key, const char *current = "History-1") {
  // Writes the history block into a scratch header list, reads the value under current and frees
  // the list. Writing changes the block: cut arguments stay cut, and a line that was written empty
  // is not written again.
  int err = 0, status = 0;
  omx_new_header("scratch_line");
  EXPECT_EQ(omx_history_write_header("scratch_line", history_key, &err, &status), 1) << err;
  const char *value = nullptr;
  std::string out = omx_search_header_element("scratch_line", current, &value, &err, &status)
                        ? std::string(value)
                        : "<none>";
  omx_free_header("scratch_line");
  return out;
}

// The argument line as recorded, through the non-verbose listing.
std::string RecordedLine(const char *history_key) {
  // omx_history_print at level 2, not verbose, lists the argument line as '_argv_key' = '...'. The
  // text between that marker and the next "'\n" is returned, or "<no line>" when the marker is
  // absent.
  std::string listing =
      Printed([&](FILE *f) { EXPECT_EQ(omx_history_print(f, history_key, 2, 0), 1); });
  const std::string marker = "   '_argv_key' = '";
  size_t at = listing.find(marker);
  if (at == std::string::npos) return "<no line>";
  size_t end = listing.find("'\n", at + marker.size());
  return listing.substr(at + marker.size(), end - at - marker.size());
}

// ---------------------------------------------------------------------------
// Recording
// ---------------------------------------------------------------------------
TEST_F(ListsTest, ArgumentsAreQuotedWhenEmptyOrHoldingWhiteOrSpecialCharacters) {
  // Quoted: empty arguments, blanks, tab, CR, LF, FF, VT, parentheses, brackets, braces and '*'.
  // An argument already in double quotes, a lone quote, '=' and ',' are kept as they stand.
  struct Case {
    const char *arg;
    const char *recorded;
  };
  const Case cases[] = {
      {"-a", "-a"},           {"", "\"\""},           {"x y", "\"x y\""},
      {"a(b)", "\"a(b)\""},   {"[1]", "\"[1]\""},     {"{k}", "\"{k}\""},
      {"a*", "\"a*\""},       {"t\tb", "\"t\tb\""},   {"\"q r\"", "\"q r\""},
      {"c\rr", "\"c\rr\""},   {"l\nf", "\"l\nf\""},   {"f\ff", "\"f\ff\""},
      {"v\vt", "\"v\vt\""},
      {"\"", "\""},           {"plain.omx", "plain.omx"}, {"a=b,c", "a=b,c"},
  };
  for (const Case &c : cases) {
    // Each case starts from an emptied block.
    ASSERT_EQ(omx_history_new("i0"), 1);
    ASSERT_EQ(omx_history_argv("i0", "prog"), 1);
    ASSERT_EQ(omx_history_argv("i0", c.arg), 1) << c.arg;
    // "prog " comes from the first argument, so only the second one is compared.
    EXPECT_EQ(WrittenLine("i0"), std::string("prog ") + c.recorded) << "arg |" << c.arg << "|";
  }
}

TEST_F(ListsTest, LineOfFourWordsWithEmptyAndBlankArguments) {
  ASSERT_EQ(omx_history_new("i0"), 1);
  // Four arguments, one empty and one holding a blank.
  for (const char *a : {"prog", "-a", "", "x y"}) ASSERT_EQ(omx_history_argv("i0", a), 1);
  EXPECT_EQ(WrittenLine("i0"), "prog -a \"\" \"x y\"");
  // Block names ignore case.
  EXPECT_EQ(WrittenLine("I0"), "prog -a \"\" \"x y\"");
}

// A skip marks the next argument as not required. Not-required arguments are kept only when a
// required one follows. A take cancels a pending skip.
TEST_F(ListsTest, SkippedArgumentsStayOnlyBeforeRequiredOnes) {
  struct Step {
    char op;  // 'a' append, 's' skip, 't' take
    const char *arg;
  };
  struct Case {
    const char *name;
    std::vector<Step> steps;
    const char *written;
    const char *recorded;
  };
  // "trailing skips" records p 1 2 3 but writes p 1, because 2 and 3 were both skipped. In "skip
  // in the middle" the skipped 2 stays because the required 3 follows.
  const std::vector<Case> cases = {
      {"trailing skips", {{'a', "p"}, {'a', "1"}, {'s', ""}, {'a', "2"}, {'s', ""}, {'a', "3"}},
       "p 1", "p 1 2 3"},
      {"skip in the middle", {{'a', "p"}, {'s', ""}, {'a', "2"}, {'a', "3"}}, "p 2 3", "p 2 3"},
      {"take cancels skip", {{'a', "p"}, {'s', ""}, {'t', ""}, {'a', "2"}}, "p 2", "p 2"},
      {"only skipped", {{'s', ""}, {'a', "x"}}, "", "x"},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(omx_history_new("i0"), 1);
    for (const Step &s : c.steps) {
      // Dispatches on op: 'a' appends, 's' skips, 't' takes.
      int r = s.op == 'a' ? omx_history_argv("i0", s.arg)
              : s.op == 's' ? omx_history_skip("i0")
                            : omx_history_take("i0");
      ASSERT_EQ(r, 1) << c.name;
    }
    // Before the first write the recorded line still holds every argument.
    EXPECT_EQ(RecordedLine("i0"), c.recorded) << c.name;
    EXPECT_EQ(WrittenLine("i0"), c.written) << c.name;
    // The cut lasts.
    EXPECT_EQ(RecordedLine("i0"), c.written) << c.name;
  }
}

TEST_F(ListsTest, EmptyArgumentLineIsNotWritten) {
  ASSERT_EQ(omx_history_new("i0"), 1);
  // A block with no arguments writes no history key at all.
  EXPECT_EQ(WrittenLine("i0"), "<none>");
  // Cut to empty and written once: the line is empty now and not written again.
  ASSERT_EQ(omx_history_skip("i0"), 1);
  ASSERT_EQ(omx_history_argv("i0", "x"), 1);
  // After a skip, "x" is not required and is cut, so an empty value is written once. The second
  // write then writes nothing.
  EXPECT_EQ(WrittenLine("i0"), "");
  EXPECT_EQ(WrittenLine("i0"), "<none>");
}

TEST_F(ListsTest, LineHoldsAtMost2048Characters) {
  ASSERT_EQ(omx_history_new("i0"), 1);
  // 2000 characters plus the separating blank leave room for 47 of the 100 b's: 2000 + 1 + 47 =
  // 2048.
  const std::string a(2000, 'a'), b(100, 'b');
  ASSERT_EQ(omx_history_argv("i0", a.c_str()), 1);
  ASSERT_EQ(omx_history_argv("i0", b.c_str()), 1);  // only 47 characters fit behind the blank
  std::string expect = a + " " + std::string(47, 'b');
  ASSERT_EQ(expect.size(), 2048u);
  EXPECT_EQ(RecordedLine("i0"), expect);
  // A full line takes no further blank or argument.
  ASSERT_EQ(omx_history_argv("i0", "c"), 1);
  EXPECT_EQ(RecordedLine("i0"), expect);
  EXPECT_EQ(WrittenLine("i0"), expect);

  // One character of room left: the blank goes in, the argument not.
  ASSERT_EQ(omx_history_new("i0"), 1);
  // 2047 characters plus the blank fill the line exactly, so "d" is dropped.
  const std::string c(2047, 'c');
  ASSERT_EQ(omx_history_argv("i0", c.c_str()), 1);
  ASSERT_EQ(omx_history_argv("i0", "d"), 1);
  EXPECT_EQ(RecordedLine("i0"), c + " ");
}

TEST_F(ListsTest, VeryLongArgumentIsQuotedAndCutToTheLine) {
  ASSERT_EQ(omx_history_new("i0"), 1);
  ASSERT_EQ(omx_history_argv("i0", "p"), 1);
  std::string huge(1000000, 'h');
  // The blank at index 10 forces quotes around the argument.
  huge[10] = ' ';  // needs quotes
  ASSERT_EQ(omx_history_argv("i0", huge.c_str()), 1);
  // "p", a blank and the opening quote take 3 characters, so 2045 of the argument fit and no
  // closing quote does.
  const std::string expect = "p \"" + huge.substr(0, 2045);
  ASSERT_EQ(expect.size(), 2048u);
  EXPECT_EQ(RecordedLine("i0"), expect);
  EXPECT_EQ(WrittenLine("i0"), expect);
}

TEST_F(ListsTest, RecordingOnMissingBlockFailsAndChangesNothing) {
  // A block that does not exist, or a null argument, makes each call return 0.
  EXPECT_EQ(omx_history_argv("none", "x"), 0);
  EXPECT_EQ(omx_history_take("none"), 0);
  EXPECT_EQ(omx_history_skip("none"), 0);
  EXPECT_EQ(omx_history_print(stdout, "none", 2, 0), 0);
  ASSERT_EQ(omx_history_new("i0"), 1);
  ASSERT_EQ(omx_history_argv("i0", "prog"), 1);
  EXPECT_EQ(omx_history_argv("i0", nullptr), 0);
  EXPECT_EQ(omx_history_argv(nullptr, "x"), 0);
  EXPECT_EQ(omx_history_take(nullptr), 0);
  EXPECT_EQ(omx_history_skip(nullptr), 0);
  EXPECT_EQ(omx_history_print(nullptr, "i0", 2, 0), 0);
  EXPECT_EQ(omx_history_new(nullptr), 0);
  // None of the failed calls changed i0.
  EXPECT_EQ(RecordedLine("i0"), "prog");
}

TEST_F(ListsTest, NewOnExistingBlockEmptiesIt) {
  int err = 0, status = 0;
  ASSERT_EQ(omx_new_header("h"), 1);
  // A header list with one history line, read into i0 before i0 is emptied again.
  ASSERT_EQ(omx_add_header_element("h", "History-1", "old", &err, &status), 1);
  ASSERT_EQ(omx_history_new("i0"), 1);
  ASSERT_EQ(omx_history_read_header("h", "i0", &err, &status), 1);
  ASSERT_EQ(omx_history_argv("i0", "prog"), 1);
  ASSERT_EQ(omx_history_new("i0"), 1);
  // After the new call only an empty argument line and the first key History-1 remain.
  EXPECT_EQ(Printed([](FILE *f) { omx_history_print(f, "i0", 2, 0); }),
            "  History block key  = i0\n   '_argv_key' = ''\n"
            " current_history_line_key = History-1\n");
}

// ---------------------------------------------------------------------------
// Reading earlier lines
// ---------------------------------------------------------------------------
TEST_F(ListsTest, ReadsLinesUpToFirstMissingNumberAndWritesNewLineThere) {
  // History-3 is absent, so reading stops at History-2 and History-4 is never read. err and status
  // start at -1 to show that the read sets them.
  Py(R"PY(
write("in.omx", data_block(1, [("History-1", encode("first a b")), ("History-2", encode('second "x y"')),
                               ("History-4", "behind the gap"), ("Title", "t")]))
)PY");
  int err = -1, status = -1;
  int in = Open("in.omx", "read");
  ASSERT_EQ(omx_history_new("i0"), 1);
  ASSERT_EQ(omx_history_argv("i0", "prog"), 1);
  ASSERT_EQ(omx_history_argv("i0", "in.omx"), 1);
  ASSERT_EQ(omx_read_header_history(in, 1, 1, "i0", &err, &status), 1) << err;
  EXPECT_EQ(err, RoutineSucceeded);
  EXPECT_EQ(status, 0);
  // Earlier lines are listed from History-2 down. The next key, History-3, is the one the new line
  // takes.
  EXPECT_EQ(Printed([](FILE *f) { omx_history_print(f, "i0", 2, 0); }),
            "  History block key  = i0\n   'History-2' = 'second \"x y\"'\n"
            "   'History-1' = 'first a b'\n   '_argv_key' = 'prog in.omx'\n"
            " current_history_line_key = History-3\n");
  Close(in);

  int out = Open("out.omx", "new");
  // Writing into a new file puts the earlier lines back under their keys and the new line under
  // History-3.
  ASSERT_EQ(omx_write_header_history(out, 1, 1, "i0", &err, &status), 1) << err;
  EXPECT_EQ(status, 0);
  Close(out);
  std::string listed = Py(R"PY(
for k, v in user_keys(read_omx("out.omx")[0]):
    print("%s=%s" % (k, v))
)PY");
  EXPECT_EQ(listed, "History-1=first a b\nHistory-2=second \"x y\"\nHistory-3=prog in.omx\n");
}

TEST_F(ListsTest, ReadingFromMissingBlockGivesNoLinesAndFirstKey) {
  Py(R"PY(
write("in.omx", data_block(1, [("History-1", "a")]))
)PY");
  int err = -1, status = -1;
  int in = Open("in.omx", "read");
  ASSERT_EQ(omx_history_new("i0"), 1);
  // Block 1 gives the line History-1.
  ASSERT_EQ(omx_read_header_history(in, 1, 1, "i0", &err, &status), 1);
  // Block 9 does not exist. The read still succeeds but leaves no earlier lines, so the line read
  // from block 1 is gone.
  ASSERT_EQ(omx_read_header_history(in, 9, 1, "i0", &err, &status), 1);
  EXPECT_EQ(err, RoutineSucceeded);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Printed([](FILE *f) { omx_history_print(f, "i0", 2, 0); }),
            "  History block key  = i0\n   '_argv_key' = ''\n"
            " current_history_line_key = History-1\n");
  Close(in);
}

TEST_F(ListsTest, ReadsLinesFromGeneralBlockAndCutsThemTo2048Characters) {
  // History-2 is split over the key History-2 and its continuation History-2~1, 2501 characters in
  // all. History-1 comes from the general block.
  Py(R"PY(
long = "x" * 1000 + " " + "y" * 1500
write("in.omx", general([("History-1", "from general")]) +
      data_block(1, [("History-2", encode(long[:1000])), ("History-2~1", encode(long[1000:]))]))
)PY");
  int err = 0, status = 0;
  int in = Open("in.omx", "read");
  ASSERT_EQ(omx_history_new("i0"), 1);
  ASSERT_EQ(omx_read_header_history(in, 1, 1, "i0", &err, &status), 1) << err;
  Close(in);
  ASSERT_EQ(omx_new_header("h"), 1);
  ASSERT_EQ(omx_history_write_header("h", "i0", &err, &status), 1);
  // Cut to 2048 characters: 1000 x, the blank and 1047 y.
  std::string expect2 = std::string(1000, 'x') + " " + std::string(1047, 'y');
  EXPECT_EQ(ListInKeyOrder("h"), "History-1=from general\nHistory-2=" + expect2 + "\n");
}

TEST_F(ListsTest, ReadFailuresCarryErrorValues) {
  int err = 0, status = 0;
  // No history block.
  EXPECT_EQ(omx_read_header_history(0, 1, 1, "none", &err, &status), 0);
  EXPECT_EQ(err, CouldNotFindHeaderKey);
  EXPECT_EQ(status, 100);
  err = status = 0;
  EXPECT_EQ(omx_read_header_history(0, 1, 1, nullptr, &err, &status), 0);
  EXPECT_EQ(err, MissingKeyDefinition);
  EXPECT_EQ(status, 100);
  // A stream that cannot be read is no end of the lines.
  ASSERT_EQ(omx_history_new("i0"), 1);
  err = status = 0;
  // Stream 25 is rejected as InvalidStream, and stream 4, which has no file open, gives
  // NoFileOpen.
  EXPECT_EQ(omx_read_header_history(25, 1, 1, "i0", &err, &status), 0);
  EXPECT_EQ(err, InvalidStream);
  EXPECT_EQ(status, 100);
  err = status = 0;
  EXPECT_EQ(omx_read_header_history(4, 1, 1, "i0", &err, &status), 0);
  EXPECT_EQ(err, NoFileOpen);
  // NULL pointers are accepted.
  EXPECT_EQ(omx_read_header_history(25, 1, 1, "i0", nullptr, nullptr), 0);
}

TEST_F(ListsTest, ReadsLinesFromHeaderListWhole) {
  int err = -1, status = -1;
  ASSERT_EQ(omx_new_header("h"), 1);
  const std::string longline(3000, 'l');
  ASSERT_EQ(omx_add_header_element("h", "history-1", "one", &err, &status), 1);
  // A 3000-character line from a header list is kept whole, unlike lines read from a file.
  ASSERT_EQ(omx_add_header_element("h", "History-2", longline.c_str(), &err, &status), 1);
  ASSERT_EQ(omx_add_header_element("h", "History-3", "three", &err, &status), 1);
  // History-4 is absent, so History-5 is not read and the new line becomes History-4.
  ASSERT_EQ(omx_add_header_element("h", "History-5", "five", &err, &status), 1);
  ASSERT_EQ(omx_history_new("i0"), 1);
  ASSERT_EQ(omx_history_read_header("h", "i0", &err, &status), 1);
  EXPECT_EQ(err, RoutineSucceeded);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(omx_history_argv("i0", "new"), 1);
  ASSERT_EQ(omx_new_header("o"), 1);
  ASSERT_EQ(omx_history_write_header("o", "i0", &err, &status), 1);
  EXPECT_EQ(ListInKeyOrder("o"),
            "History-1=one\nHistory-2=" + longline + "\nHistory-3=three\nHistory-4=new\n");
}

TEST_F(ListsTest, ReadingFromMissingHeaderListFailsAndKeepsBlock) {
  int err = 0, status = 0;
  ASSERT_EQ(omx_new_header("h"), 1);
  ASSERT_EQ(omx_add_header_element("h", "History-1", "kept", &err, &status), 1);
  ASSERT_EQ(omx_history_new("i0"), 1);
  ASSERT_EQ(omx_history_read_header("h", "i0", &err, &status), 1);
  // The failed read keeps the line read before it, and the next key stays History-2.
  EXPECT_EQ(omx_history_read_header("missing", "i0", &err, &status), 0);
  EXPECT_EQ(err, CouldNotFindHeaderKey);
  EXPECT_EQ(status, 100);
  EXPECT_EQ(Printed([](FILE *f) { omx_history_print(f, "i0", 2, 0); }),
            "  History block key  = i0\n   'History-1' = 'kept'\n   '_argv_key' = ''\n"
            " current_history_line_key = History-2\n");
  err = status = 0;
  EXPECT_EQ(omx_history_read_header(nullptr, "i0", &err, &status), 0);
  EXPECT_EQ(err, MissingKeyDefinition);
  err = status = 0;
  EXPECT_EQ(omx_history_read_header("h", "none", &err, &status), 0);
  EXPECT_EQ(err, CouldNotFindHeaderKey);
}

TEST_F(ListsTest, TenEarlierLinesStandInDescendingKeyOrder) {
  int err = 0, status = 0;
  ASSERT_EQ(omx_new_header("h"), 1);
  for (int n = 1; n <= 10; ++n) {
    std::string key = "History-" + std::to_string(n), value = "line " + std::to_string(n);
    ASSERT_EQ(omx_add_header_element("h", key.c_str(), value.c_str(), &err, &status), 1);
  }
  ASSERT_EQ(omx_history_new("i0"), 1);
  ASSERT_EQ(omx_history_read_header("h", "i0", &err, &status), 1);
  std::string listing = Printed([](FILE *f) { omx_history_print(f, "i0", 2, 0); });
  std::string expect = "  History block key  = i0\n";
  // Listed in descending string order of the keys: "History-2" sorts above "History-10", and
  // "History-10" above "History-1".
  for (int n : {9, 8, 7, 6, 5, 4, 3, 2, 10, 1})
    expect += "   'History-" + std::to_string(n) + "' = 'line " + std::to_string(n) + "'\n";
  expect += "   '_argv_key' = ''\n current_history_line_key = History-11\n";
  EXPECT_EQ(listing, expect);
}

TEST_F(ListsTest, ManyEarlierLinesAreReadAndWrittenQuickly) {
  // 20000 lines in a list; the target list holds stale lines up to 40000.
  constexpr int kLines = 20000;
  int err = 0, status = 0;
  ASSERT_EQ(omx_new_header("h"), 1);
  ASSERT_EQ(omx_new_header("o"), 1);
  for (int n = 1; n <= 2 * kLines; ++n) {
    const std::string key = "History-" + std::to_string(n), value = "line " + std::to_string(n);
    if (n <= kLines) {
      ASSERT_EQ(omx_add_header_element("h", key.c_str(), value.c_str(), &err, &status), 1);
    }
    ASSERT_EQ(omx_add_header_element("o", key.c_str(), "stale", &err, &status), 1);
  }
  ASSERT_EQ(omx_add_header_element("o", "Title", "kept", &err, &status), 1);
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(omx_history_new("i0"), 1);
  ASSERT_EQ(omx_history_argv("i0", "own"), 1);
  ASSERT_EQ(omx_history_read_header("h", "i0", &err, &status), 1) << err;
  ASSERT_EQ(omx_history_write_header("o", "i0", &err, &status), 1) << err;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const char *value = nullptr;
  for (int n = 1; n <= kLines; ++n) {
    const std::string key = "History-" + std::to_string(n);
    ASSERT_EQ(omx_search_header_element("o", key.c_str(), &value, &err, &status), 1) << key;
    ASSERT_EQ(std::string(value), "line " + std::to_string(n));
  }
  // The own line follows as History-20001.
  ASSERT_EQ(omx_search_header_element("o", "History-20001", &value, &err, &status), 1);
  EXPECT_STREQ(value, "own");
  // Stale keys beyond the new line are removed, while the Title is kept.
  for (int n : {kLines + 2, kLines + 3, 2 * kLines})
    EXPECT_EQ(omx_search_header_element("o", ("History-" + std::to_string(n)).c_str(), &value, &err,
                                        &status),
              0)
        << n;
  ASSERT_EQ(omx_search_header_element("o", "Title", &value, &err, &status), 1);
  EXPECT_STREQ(value, "kept");
  EXPECT_LT(seconds, 10.0);  // many times what a linear time needs
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------
TEST_F(ListsTest, WriteFailuresCarryErrorValues) {
  int err = 0, status = 0;
  // Writing a history block that does not exist fails with CouldNotFindHeaderKey.
  EXPECT_EQ(omx_write_header_history(0, 1, 1, "never", &err, &status), 0);
  EXPECT_EQ(err, CouldNotFindHeaderKey);
  EXPECT_EQ(status, 100);
  err = status = 0;
  EXPECT_EQ(omx_write_header_history(0, 1, 1, nullptr, &err, &status), 0);
  EXPECT_EQ(err, MissingKeyDefinition);
  err = status = 0;
  ASSERT_EQ(omx_new_header("h"), 1);
  EXPECT_EQ(omx_history_write_header("h", "never", &err, &status), 0);
  EXPECT_EQ(err, CouldNotFindHeaderKey);
  EXPECT_EQ(status, 100);
  ASSERT_EQ(omx_history_new("i0"), 1);
  ASSERT_EQ(omx_history_argv("i0", "prog"), 1);
  err = status = 0;
  EXPECT_EQ(omx_history_write_header("missing", "i0", &err, &status), 0);
  EXPECT_EQ(err, CouldNotFindHeaderKey);
  EXPECT_EQ(status, 100);
  err = status = 0;
  EXPECT_EQ(omx_history_write_header(nullptr, "i0", &err, &status), 0);
  EXPECT_EQ(err, MissingKeyDefinition);
  EXPECT_EQ(status, 100);
  err = status = 0;
  // Stream 25 is invalid. Null err and status pointers are accepted as well.
  EXPECT_EQ(omx_write_header_history(25, 1, 1, "i0", &err, &status), 0);
  EXPECT_EQ(err, InvalidStream);
  EXPECT_EQ(status, 100);
  EXPECT_EQ(omx_write_header_history(25, 1, 1, "i0", nullptr, nullptr), 0);

  Py(R"PY(
write("ro.omx", data_block(1, [("Title", "t")]))
)PY");
  // A file opened for reading cannot take history lines.
  int ro = Open("ro.omx", "read");
  err = status = 0;
  EXPECT_EQ(omx_write_header_history(ro, 1, 1, "i0", &err, &status), 0);
  EXPECT_EQ(err, FileIsNotWritable);
  EXPECT_EQ(status, 100);
  Close(ro);
}

TEST_F(ListsTest, WritingRemovesStaleHistoryKeysOfPassedHeader) {
  // The input carries History-1, History-2 and, behind a gap, History-5; its
  // header is passed to the output as it is, then the history is written.
  Py(R"PY(
write("in.omx", data_block(1, [("History-1", "a"), ("History-2", "b"), ("history-5", "stale"),
                               ("History-07", "leading zero"), ("Title", "t")]))
write("io.omx", data_block(1, [("History-1", "a"), ("History-4~1", "orphan"), ("History-6", "stale"),
                               ("Title", "t")], minimum=8192))
)PY");
  int err = 0, status = 0;
  int in = Open("in.omx", "read");
  // Every key of block 1 goes into the header list i1, which is then written into the output.
  ASSERT_EQ(omx_read_header(in, 1, 1, "i1", &err, &status), 1);
  ASSERT_EQ(omx_history_new("i0"), 1);
  ASSERT_EQ(omx_history_argv("i0", "prog"), 1);
  // The read stops at History-2, so the new line goes to History-3.
  ASSERT_EQ(omx_read_header_history(in, 1, 1, "i0", &err, &status), 1);
  Close(in);
  int out = Open("out.omx", "new");
  ASSERT_EQ(omx_write_header(out, 1, 1, "i1", &err, &status), 1);
  // History-5 copied in through i1 is removed. History-07 stays.
  ASSERT_EQ(omx_write_header_history(out, 1, 1, "i0", &err, &status), 1) << err;
  Close(out);
  std::string listed = Py(R"PY(
for k, v in user_keys(read_omx("out.omx")[0]):
    print("%s=%s" % (k, v))
)PY");
  // History-07 is no history line (readers never form it) and stays.
  EXPECT_EQ(listed, "Title=t\nHistory-07=leading zero\nHistory-1=a\nHistory-2=b\n"
                    "History-3=prog\n");

  // Into a block of an existing file, where a continuation key has lost its
  // base key.
  ASSERT_EQ(omx_history_new("i0"), 1);
  ASSERT_EQ(omx_history_argv("i0", "again"), 1);
  int io = Open("io.omx", "old");
  // Only History-1 is read. The new line takes History-2, and the orphan continuation and
  // History-6 are removed.
  ASSERT_EQ(omx_read_header_history(io, 1, 1, "i0", &err, &status), 1);
  ASSERT_EQ(omx_write_header_history(io, 1, 1, "i0", &err, &status), 1) << err;
  Close(io);
  listed = Py(R"PY(
for k, v in user_keys(read_omx("io.omx")[0]):
    print("%s=%s" % (k, v))
)PY");
  EXPECT_EQ(listed, "Title=t\nHistory-1=a\nHistory-2=again\n");

  // The same into a header list.
  ASSERT_EQ(omx_new_header("h"), 1);
  // History-1, History-4 and History-12 all carry "old".
  for (const char *k : {"History-1", "History-4", "History-12", "Title"})
    ASSERT_EQ(omx_add_header_element("h", k, "old", &err, &status), 1);
  ASSERT_EQ(omx_history_new("i0"), 1);
  ASSERT_EQ(omx_history_argv("i0", "p"), 1);
  // A block with no earlier lines writes "p" as History-1 and removes History-4 and History-12.
  ASSERT_EQ(omx_history_write_header("h", "i0", &err, &status), 1);
  EXPECT_EQ(ListInKeyOrder("h"), "Title=old\nHistory-1=p\n");
}

TEST_F(ListsTest, CommandLineRoundTripsThroughFile) {
  // Arguments that need quotes: an empty one, blanks, a tab, parentheses, brackets, braces and
  // '*'.
  const std::vector<std::string> args = {"vexa_aff", "-ofac", "2", "", "in (1).omx", "a b\tc",
                                         "[x]", "{y}", "*", "-i1dum", "1e-3_mm"};
  ASSERT_EQ(omx_history_new("i0"), 1);
  for (const std::string &a : args) ASSERT_EQ(omx_history_argv("i0", a.c_str()), 1);
  int err = 0, status = 0;
  int out = Open("out.omx", "new");
  ASSERT_EQ(omx_write_header_history(out, 1, 1, "i0", &err, &status), 1) << err;
  Close(out);
  // The test's own splitter of the written value: words separated by single
  // blanks, a word in double quotes taken as it stands between them.
  std::string split = Py(R"PY(
import json
value = dict(user_keys(read_omx("out.omx")[0]))["History-1"]
words, i = [], 0
while i < len(value):
    if value[i] == '"':
        j = value.index('"', i + 1)
        words.append(value[i + 1:j])
        i = j + 1
    else:
        j = value.find(" ", i)
        j = len(value) if j < 0 else j
        words.append(value[i:j])
        i = j
    if i < len(value):
        assert value[i] == " ", value[i:]
        i += 1
print(json.dumps(words))
)PY");
  std::string expect = "[";
  // The JSON the splitter should print. json.dumps writes a tab as \t, and none of the other
  // characters need escaping.
  for (size_t i = 0; i < args.size(); ++i) {
    std::string a;
    for (char c : args[i]) a += c == '\t' ? std::string("\\t") : std::string(1, c);
    expect += (i ? ", \"" : "\"") + a + "\"";
  }
  expect += "]\n";
  EXPECT_EQ(split, expect);
  // And reading it back gives the same line as earlier line History-1.
  int in = Open("out.omx", "read");
  ASSERT_EQ(omx_history_new("i9"), 1);
  ASSERT_EQ(omx_read_header_history(in, 1, 1, "i9", &err, &status), 1);
  Close(in);
  ASSERT_EQ(omx_new_header("h"), 1);
  // With no arguments i9 writes no line of its own, so h holds only History-1. h0 gets the same
  // line from the arguments directly.
  ASSERT_EQ(omx_history_write_header("h", "i9", &err, &status), 1);
  ASSERT_EQ(omx_new_header("h0"), 1);
  ASSERT_EQ(omx_history_new("i0"), 1);
  for (const std::string &a : args) ASSERT_EQ(omx_history_argv("i0", a.c_str()), 1);
  ASSERT_EQ(omx_history_write_header("h0", "i0", &err, &status), 1);
  EXPECT_EQ(ListInKeyOrder("h"), ListInKeyOrder("h0"));
}

// ---------------------------------------------------------------------------
// Copying, releasing, listing
// ---------------------------------------------------------------------------
TEST_F(ListsTest, CopyIsExactAndIndependent) {
  int err = 0, status = 0;
  ASSERT_EQ(omx_new_header("h"), 1);
  ASSERT_EQ(omx_add_header_element("h", "History-1", "old", &err, &status), 1);
  ASSERT_EQ(omx_history_new("src"), 1);
  // src holds the earlier line History-1, then "p", "q" after a skip and one more pending skip.
  ASSERT_EQ(omx_history_read_header("h", "src", &err, &status), 1);
  ASSERT_EQ(omx_history_argv("src", "p"), 1);
  ASSERT_EQ(omx_history_skip("src"), 1);
  ASSERT_EQ(omx_history_argv("src", "q"), 1);
  ASSERT_EQ(omx_history_skip("src"), 1);  // pending skip is copied too
  ASSERT_EQ(omx_history_copy("dst", "src"), 1);
  std::string verbose_src = Printed([](FILE *f) { omx_history_print(f, "src", 2, 1); });
  std::string verbose_dst = Printed([](FILE *f) { omx_history_print(f, "dst", 2, 1); });
  // The verbose listing of the copy must show these values of the copied state.
  EXPECT_NE(verbose_dst.find("   Size               = 2049\n   Required           = 0\n"
                             "   Shortlen           = 1\n"),
            std::string::npos)
      << verbose_dst;
  // Compares both listings from their first "   - " on.
  auto body = [](const std::string &s) { return s.substr(s.find("   - ")); };
  EXPECT_EQ(body(verbose_src), body(verbose_dst));
  // The copied pending skip makes "r" not required. With q also skipped, dst writes only "p" as
  // History-2.
  ASSERT_EQ(omx_history_argv("dst", "r"), 1);  // not required: skip was pending
  EXPECT_EQ(WrittenLine("dst", "History-2"), "p");
  // Adding "r" to dst left src alone.
  EXPECT_EQ(RecordedLine("src"), "p q");
}

TEST_F(ListsTest, CopyOntoItselfChangesNothing) {
  ASSERT_EQ(omx_history_new("i0"), 1);
  ASSERT_EQ(omx_history_argv("i0", "prog"), 1);
  // Names ignore case, so this copies i0 onto itself.
  EXPECT_EQ(omx_history_copy("I0", "i0"), 1);
  EXPECT_EQ(RecordedLine("i0"), "prog");
  EXPECT_EQ(omx_history_copy("x", "missing"), 0);
  EXPECT_EQ(omx_history_copy(nullptr, "i0"), 0);
  EXPECT_EQ(omx_history_copy("x", nullptr), 0);
  // The failed copies created no block x.
  EXPECT_EQ(omx_history_print(stdout, "x", 1, 0), 0);
}

TEST_F(ListsTest, FreeReleasesNamedOrAllBlocks) {
  EXPECT_EQ(omx_history_free("none"), 0);
  ASSERT_EQ(omx_history_new("a"), 1);
  ASSERT_EQ(omx_history_new("b"), 1);
  // Freeing by name ignores case. Block b stays.
  EXPECT_EQ(omx_history_free("A"), 1);
  EXPECT_EQ(omx_history_argv("a", "x"), 0);
  EXPECT_EQ(omx_history_argv("b", "x"), 1);
  // A null name frees every block.
  EXPECT_EQ(omx_history_free(nullptr), 1);
  EXPECT_EQ(omx_history_argv("b", "x"), 0);
}

TEST_F(ListsTest, HistoryPrintListsBlocksWithNeighbours) {
  ASSERT_EQ(omx_history_new("a"), 1);
  ASSERT_EQ(omx_history_new("b"), 1);
  // Printing all blocks lists b, the newer one, first. Level 0 prints nothing and returns 0.
  EXPECT_EQ(Printed([](FILE *f) { EXPECT_EQ(omx_history_print(f, nullptr, 1, 0), 1); }),
            "  History block key  = b\n current_history_line_key = History-1\n"
            "  History block key  = a\n current_history_line_key = History-1\n");
  EXPECT_EQ(omx_history_print(stdout, nullptr, 0, 0), 0);
  const std::string dashes = "- - - - - - - - - - - - - - - - - - - - - - - - - - - - -";
  // The verbose listing shows neighbours: a's previous block is b, and a has no next one.
  EXPECT_EQ(Printed([](FILE *f) { omx_history_print(f, "a", 1, 1); }),
            "  " + dashes + "\n  History block key  = a\n  Previous Key       = b\n"
            "  Next Key           = (no next history block)\n"
            " current_history_line_key = History-1\n   " + dashes + "\n");
  std::string first = Printed([](FILE *f) { omx_history_print(f, "b", 1, 1); });
  EXPECT_NE(first.find("  Previous Key       = (no previous history block)\n"
                       "  Next Key           = a\n"),
            std::string::npos)
      << first;
}

TEST_F(ListsTest, DebugFlagTracesRoutines) {
  // With the flag set, routines print BEGIN and END lines to stdout, and END carries the status.
  hist_debug(1);
  testing::internal::CaptureStdout();
  omx_history_new("i0");
  int err = 0, status = 0;
  // Fails because the block "none" does not exist, giving status 100 in the trace.
  omx_write_header_history(0, 1, 1, "none", &err, &status);
  std::string out = testing::internal::GetCapturedStdout();
  hist_debug(0);
  EXPECT_NE(out.find("\n omx_history_new BEGIN"), std::string::npos) << out;
  EXPECT_NE(out.find("\n omx_history_new END"), std::string::npos) << out;
  EXPECT_NE(out.find("\n omx_write_header_history END (status=100)\n"), std::string::npos) << out;
  // Without the flag nothing is printed.
  testing::internal::CaptureStdout();
  omx_history_new("i0");
  omx_write_header_history(0, 1, 1, "none", &err, &status);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// ---------------------------------------------------------------------------
// Releasing everything
// ---------------------------------------------------------------------------
TEST_F(ListsTest, FreeAllWritesPendingBlocksAndReleasesEverything) {
  int err = 0, status = 0;
  ASSERT_EQ(omx_history_new("i0"), 1);
  ASSERT_EQ(omx_new_header("h"), 1);
  int s = Open("pending.omx", "new");
  int t = Open("other.omx", "new");
  // Header keys for block 1 of s and block 2 of t are still pending when everything is freed.
  ASSERT_EQ(omx_write_header_string(s, 1, 1, "Title", "pending title", &err, &status), 1);
  ASSERT_EQ(omx_write_header_long(t, 2, 1, "Dummy", 5, &err, &status), 1);
  // omx_free_all writes both pending files, frees every history block and header list and closes
  // the streams.
  EXPECT_EQ(omx_free_all(), 1);
  EXPECT_EQ(omx_history_argv("i0", "x"), 0);
  EXPECT_EQ(omx_free_header("h"), 0);  // no list left at all
  // The stream is no longer open.
  EXPECT_EQ(omx_test_header(s, 1, 1, &err, &status), 0);
  EXPECT_EQ(err, NoFileOpen);
  std::string listed = Py(R"PY(
for name in ("pending.omx", "other.omx"):
    for k, v in user_keys(read_omx(name)[0]):
        print("%s: %s=%s" % (name, k, v))
)PY");
  EXPECT_EQ(listed, "pending.omx: Title=pending title\nother.omx: Dummy=5\n");
}

TEST_F(ListsTest, FreeAllWritesPendingCompressedFile) {
  int err = 0, status = 0;
  int s = Open("c.omx.gz", "new");
  ASSERT_EQ(omx_write_header_string(s, 1, 1, "Title", "zipped", &err, &status), 1);
  // The pending header goes into the compressed file, which the script decompresses with gzip.
  EXPECT_EQ(omx_free_all(), 1);
  std::string listed = Py(R"PY(
import gzip
write("plain.omx", gzip.open("c.omx.gz").read())
for k, v in user_keys(read_omx("plain.omx")[0]):
    print("%s=%s" % (k, v))
)PY");
  EXPECT_EQ(listed, "Title=zipped\n");
}

TEST_F(ListsTest, FreeAllReportsFileThatCouldNotBeWrittenAndStillReleasesIt) {
  int err = 0, status = 0;
  int s = Open("c.omx.gz", "new");
  ASSERT_EQ(omx_write_header_string(s, 1, 1, "Title", "lost", &err, &status), 1);
  // The compressed file cannot replace a directory that took its name.
  const std::string target = Path("c.omx.gz");
  std::remove(target.c_str());
  ASSERT_EQ(std::system(("mkdir -p '" + target + "/inside'").c_str()), 0);
  // omx_free_all reports the failure with 0, but the stream is released anyway.
  EXPECT_EQ(omx_free_all(), 0);
  EXPECT_EQ(omx_test_header(s, 1, 1, &err, &status), 0);
  EXPECT_EQ(err, NoFileOpen);
  // Everything is released: the next call has nothing left to write.
  EXPECT_EQ(omx_free_all(), 1);
}

}  // namespace
