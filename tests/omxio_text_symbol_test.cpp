// Symbol lists: key comparison, symbol operations, long values under
// continuation keys, and headers read into lists. Header bytes are compared
// with texts written out by hand from the header rules; round trips go
// through a header file written by the test's own small writer.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "omxpack/omxio/omxio_errors.h"
#include "omxpack/omxio/omxio_settings_internal.h"
#include "omxpack/omxio/omxio_symbol_internal.h"
#include "omxpack/omxio/omxio_text_internal.h"
#include "omxio_text_test_util.h"

namespace {

using omxtext::File;
using omxtext::NormalisedLineEnds;
using omxtext::Printable;
using omxtext::StreamOf;

// A block of the test: a stream and a general block of its own choosing.
struct TestBlock : SymbolBlock {
  // ReadHeader points this at the stream that get_symbol_list reads through symbol_stream; it
  // stays null in tests that only build lists in memory, and get_symbol_list then fails with -1.
  FILE *stream = nullptr;
  // Null unless a test sets it. search_general falls back to this block for keys the block lacks,
  // and with null that fallback finds nothing.
  SymbolBlock *general = nullptr;
  FILE *symbol_stream() override { return stream; }
  SymbolBlock *symbol_general_block() override { return general; }
};

// Restores the line width after each test.
class OmxSymbols : public testing::Test {
 protected:
  // Width 0 gives unbroken values, as BreaksAValueAtTheLineWidth shows. Because TearDown resets
  // it, a width set by one test cannot leak into later tests, even when a failed assertion ends
  // that test early.
  void TearDown() override { omx_set_max_line_width(0); }
};

// Walks SymbolList through Next from the head, so the result is the list order as stored, not a
// sorted copy. Tests that use root insertion depend on that.
std::vector<std::string> Keys(const SymbolBlock &b) {
  std::vector<std::string> keys;
  for (const SElement *e = b.SymbolList; e; e = e->Next) keys.push_back(e->Key);
  return keys;
}

// The key lines of a header as the writer lays them out.
std::string KeyLines(const SymbolBlock &b) {
  std::string s;
  // Each element gives one key line with a CR LF. It uses the encoded Value rather than the
  // decoded String, so a value broken over lines already carries its own backslash CR LF breaks.
  for (const SElement *e = b.SymbolList; e; e = e->Next) s += e->Key + " = " + e->Value + " ;\r\n";
  return s;
}

// A whole header: start marker, key lines, blank padding, end marker.
std::string HeaderOf(const SymbolBlock &b) {
  // Wraps the key lines in the start marker, a line of blank padding and the end marker.
  // Round-trip tests feed this text straight to ReadHeader.
  return "{\r\n" + KeyLines(b) + std::string(37, ' ') + "\r\n}\n";
}

// Reads a header (written as bytes) into block; the stream stays open in f.
int ReadHeader(const std::string &bytes, TestBlock *block, File *f, int level = 1) {
  *f = StreamOf(bytes);
  // This is set before check_start, so get_symbol_list goes on reading the same stream from where
  // check_start stopped. The caller's File owns the stream, and callers build it with std::fclose
  // as the deleter.
  block->stream = f->get();
  // -9 is used only by this helper, so a failed start marker can be told apart from the -1 that
  // get_symbol_list returns.
  if (check_start(f->get()) != 0) return -9;
  // Level 1 reads the whole list. Level 0 stops after the leading library keys, as
  // LevelZeroReadsOnlyTheLeadingLibraryKeys checks.
  return get_symbol_list(block, level);
}

// search_string gives the decoded text joined over all continuation keys, so the base key is
// enough here. The marker "(missing)" makes a failed lookup show plainly in a mismatch message.
std::string Decoded(SymbolBlock *b, const char *key) {
  SElement *e = nullptr;
  if (search_string(b, key, &e) != 0) return "(missing)";
  return e->String;
}

// Reduces a comparison to -1, 0 or 1, so each case only has to state a sign; for example, a result
// of -42 becomes -1.
int Sign(int r) { return (r > 0) - (r < 0); }

// ---------------------------------------------------------------------------
// Key comparison
// ---------------------------------------------------------------------------

TEST_F(OmxSymbols, CompareKeysByCaseBlanksLengthLibraryPrefixAndNumbers) {
  // Two keys that share these 64 characters differ only at the 65th, which the comparison no
  // longer reads.
  const std::string a64(64, 'a');
  // sign is the expected sign of compare_keys(k1, k2, mode). The loop below also checks the
  // swapped pair.
  struct Case { std::string k1, k2; int mode; int sign; };
  const Case cases[] = {
      // case and blanks, control characters
      {"Dim_1", "DIM_1", UpperCaseSort, 0},
      {"Dim_1", "Dim _1", UpperCaseSort, 0},
      {"Dim_1", " Dim_1\t", UpperCaseSort, 0},
      {"Dim\x01_1", "Dim_1", UpperCaseSort, 0},
      {"Dim_1", "dim_1", CaseSensitiveSort, -1},
      {"Dim_1", "Dim _1", CaseSensitiveSort, 0},
      {"a", "B", UpperCaseSort, -1},
      {"a", "B", CaseSensitiveSort, 1},
      {"Title", "Titles", UpperCaseSort, -1},
      // only graphic characters of the "C" locale count: no bytes above 0x7e
      {"\xe9t\xe9", "t", UpperCaseSort, 0},
      {"Dim_1\xdd", "Dim_1", UpperCaseSort, 0},
      {"Ti\xe9tle", "Title", UpperCaseSort, 0},
      {"Ti\xe9tle", "Title", CaseSensitiveSort, 0},
      {"\xc0" "A", "B", UpperCaseSort, -1},
      {"\x7f\x80\xa0\xff", "", UpperCaseSort, 0},
      {"7\xa0", "07", NumberSort, 0},
      {"Key\xb7~1", "Key~1", UpperCaseSort, 0},
      // only the first 64 characters count
      {a64 + "x", a64 + "y", UpperCaseSort, 0},
      {a64.substr(0, 63) + "x", a64.substr(0, 63) + "y", UpperCaseSort, -1},
      // library keys first
      {"OMX_Z", "A", UpperCaseSort, -1},
      {"A", "omx_z", UpperCaseSort, 1},
      {"OMX_A", "OMX_B", UpperCaseSort, -1},
      {"OMX_Z", "0", NumberSort, -1},
      // continuation keys
      {"Key~1", "Key", UpperCaseSort, 1},
      {"Key~1", "Key", CaseSensitiveSort, 1},
      {"Key~1", "Key", NumberSort, 1},
      {"Key~2", "Key~10", UpperCaseSort, -1},
      {"Key~1", "KEY ~1", UpperCaseSort, 0},
      {"Key~x", "Key~1", UpperCaseSort, 1},
      {"Key~0", "Key~0", UpperCaseSort, 0},
      {"Key~2", "Keys", UpperCaseSort, -1},
      {"Key~1", "Key_1", UpperCaseSort, -1},
      // block keys as numbers
      {"-5", "-1", NumberSort, -1},
      {"-1", "0", NumberSort, -1},
      {"0", "3", NumberSort, -1},
      {"3", "12", NumberSort, -1},
      {"9", "10", NumberSort, -1},
      {"9", "10", UpperCaseSort, 1},
      {"0005", "5", NumberSort, 0},
      {"7", "07", NumberSort, 0},
      {"7", "+7", NumberSort, 0},
      {"-0", "+0", NumberSort, -1},
      {"0", "+0", NumberSort, 0},
      {"000", "", NumberSort, 0},
      {"-12", "-3", NumberSort, -1},
      {"1 000", "1000", NumberSort, 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Sign(compare_keys(c.k1.c_str(), c.k2.c_str(), c.mode)), c.sign)
        << Printable(c.k1) << " vs " << Printable(c.k2) << " mode " << c.mode;
    // Each case is also checked with its arguments swapped, expecting the opposite sign. A case
    // with sign 0 therefore proves equality in both directions.
    EXPECT_EQ(Sign(compare_keys(c.k2.c_str(), c.k1.c_str(), c.mode)), -c.sign)
        << Printable(c.k2) << " vs " << Printable(c.k1) << " mode " << c.mode;
  }
  // A null key compares equal to the empty key.
  EXPECT_EQ(compare_keys(nullptr, "", UpperCaseSort), 0);
}

TEST_F(OmxSymbols, UnknownSortModeEndsTheProcess) {
  // Mode 3 is none of the sort modes the cases use, and it makes the process exit with code 255.
  // EXPECT_EXIT runs the call in a child process, so the test binary survives.
  EXPECT_EXIT(compare_keys("a", "b", 3), testing::ExitedWithCode(255), "");
}

// ---------------------------------------------------------------------------
// Symbol operations
// ---------------------------------------------------------------------------

TEST_F(OmxSymbols, InsertKeepsTheListSortedAndReplacesEqualKeys) {
  TestBlock b;
  SElement *e = nullptr;
  // The keys go in out of order. The expected list is sorted, with the OMX_ library key first
  // because library keys compare below all others.
  for (const char *k : {"Title", "Dim_2", "OMX_DataBlocks", "Dim_1", "Time"})
    ASSERT_EQ(insert_symbol(&b, k, "v", &e), 0) << k;
  EXPECT_EQ(Keys(b), (std::vector<std::string>{"OMX_DataBlocks", "Dim_1", "Dim_2", "Time", "Title"}));
  // "title" equals "Title" under UpperCaseSort, so this replaces the value in place rather than
  // adding a sixth key.
  ASSERT_EQ(insert_symbol(&b, "title", "new", &e), 0);
  EXPECT_EQ(e->Key, "Title");  // the first spelling stays
  EXPECT_EQ(e->Value, "new");
  // ValLen follows the new value: 3 for "new".
  EXPECT_EQ(e->ValLen, 3u);
  EXPECT_EQ(Keys(b).size(), 5u);
  // Neighbours are linked both ways.
  for (const SElement *s = b.SymbolList; s && s->Next; s = s->Next) EXPECT_EQ(s->Next->Previous, s);
  // The head has no predecessor. Together with the loop above, this checks the whole chain of back
  // links.
  EXPECT_EQ(b.SymbolList->Previous, nullptr);
  // A null block, a null key and a null value are each refused with -1.
  EXPECT_EQ(insert_symbol(nullptr, "a", "b", &e), -1);
  EXPECT_EQ(insert_symbol(&b, nullptr, "b", &e), -1);
  EXPECT_EQ(insert_symbol(&b, "a", nullptr, &e), -1);
}

TEST_F(OmxSymbols, InsertNeverDuplicatesAKeyWhenTheListIsOutOfOrder) {
  TestBlock b;
  SElement *e = nullptr;
  ASSERT_EQ(insert_symbol(&b, "OMX_DataBlockID", "1.Image.Psd", &e), 0);
  ASSERT_EQ(insert_symbol(&b, "Title", "t", &e), 0);
  // The writer's library keys at the head put the list out of sorted order.
  ASSERT_EQ(insert_symbol_root(&b, "OMX_HeaderSize", "512", &e), 0);
  ASSERT_EQ(insert_symbol_root(&b, "OMX_Z", "z", &e), 0);
  EXPECT_EQ(Keys(b), (std::vector<std::string>{"OMX_Z", "OMX_HeaderSize", "OMX_DataBlockID", "Title"}));
  // The replace must find the existing key wherever it stands, not just where sorted order would
  // put it. Otherwise the out-of-order head would gain a second OMX_DataBlockID.
  ASSERT_EQ(insert_symbol(&b, "omx_datablockid", "2.Image.Psd", &e), 0);
  ASSERT_EQ(insert_symbol(&b, "OMX_HeaderSize", "1024", &e), 0);
  EXPECT_EQ(Keys(b), (std::vector<std::string>{"OMX_Z", "OMX_HeaderSize", "OMX_DataBlockID", "Title"}));
  EXPECT_EQ(Decoded(&b, "OMX_DataBlockID"), "2.Image.Psd");
  EXPECT_EQ(Decoded(&b, "OMX_HeaderSize"), "1024");
  // insert_symbol_root moves an existing key to the head.
  ASSERT_EQ(insert_symbol_root(&b, "Title", "u", &e), 0);
  EXPECT_EQ(Keys(b), (std::vector<std::string>{"Title", "OMX_Z", "OMX_HeaderSize", "OMX_DataBlockID"}));
  EXPECT_EQ(Decoded(&b, "Title"), "u");
}

TEST_F(OmxSymbols, ListOrderFollowsTheWalkFromTheHeadThroughAnyChanges) {
  // The reference: a plain list changed by the insertion rules literally
  // (replace an equal key; else insert before the first key that does not
  // compare below; library keys at the head).
  std::vector<std::string> model;
  // Finds a model entry with the library's own comparison, so spellings that compare equal, such
  // as "x y" and "xy", count as one key.
  auto find = [&](const std::string &k) {
    for (size_t i = 0; i < model.size(); ++i)
      if (compare_keys(model[i].c_str(), k.c_str(), UpperCaseSort) == 0) return static_cast<long>(i);
    return -1L;
  };
  // The names mix case variants, library keys, continuation keys, a malformed "Key~x" and keys
  // differing only by a blank, so every comparison rule meets the list operations.
  const char *names[] = {"OMX_A", "OMX_B", "omx_c", "Dim_1", "DIM_2", "Title", "Title~1", "b",
                         "A", "Time", "x y", "xy", "Key~x", "Z~3", "History-1", "History-10"};
  TestBlock b;
  SElement *e = nullptr;
  // A fixed seed and a linear congruential step make all 3000 steps the same on every run, so a
  // failing step number can be replayed.
  unsigned seed = 12345;
  for (int step = 0; step < 3000; ++step) {
    seed = seed * 1103515245u + 12345u;
    const std::string key = names[(seed >> 8) % 16];
    // Of the five outcomes, 0 to 2 insert, 3 inserts at the root and 4 removes. Plain inserts are
    // therefore three times as likely as either of the other operations.
    switch ((seed >> 16) % 5) {
      case 0:
      case 1:
      case 2: {
        ASSERT_EQ(insert_symbol(&b, key.c_str(), "v", &e), 0);
        // Replacing an existing key keeps its place. Only a new key changes the model, and it goes
        // before the first entry that does not compare below it.
        if (find(key) < 0) {
          size_t i = 0;
          while (i < model.size() && compare_keys(model[i].c_str(), key.c_str(), UpperCaseSort) < 0) ++i;
          model.insert(model.begin() + static_cast<long>(i), key);
        }
        break;
      }
      case 3: {
        ASSERT_EQ(insert_symbol_root(&b, key.c_str(), "r", &e), 0);
        // Root insertion moves an existing key rather than duplicating it, so the model drops the
        // old entry before adding the new head.
        if (long i = find(key); i >= 0) model.erase(model.begin() + i);
        model.insert(model.begin(), key);
        break;
      }
      default: {
        // remove_symbol returns 0 even when the key is absent, so this step may leave the model
        // unchanged.
        ASSERT_EQ(remove_symbol(&b, key.c_str(), &e), 0);
        if (long i = find(key); i >= 0) model.erase(model.begin() + i);
        break;
      }
    }
    // The list must match the model after every step, so a broken link shows at the step that made
    // it.
    ASSERT_EQ(Keys(b), model) << "step " << step;
    // Each model key must also be found by search. This checks the lookup against the list even
    // when root insertions have left the list out of sorted order.
    for (const std::string &k : model) ASSERT_EQ(search_symbol(&b, k.c_str(), &e), 0) << k;
  }
}

TEST_F(OmxSymbols, LongKeysAreCutTo64WithAWarning) {
  TestBlock b;
  SElement *e = nullptr;
  // Ten distinct letters followed by 60 'x', 70 characters in all; the warning names only the
  // first ten, followed by "...".
  const std::string k70 = "Abcdefghij" + std::string(60, 'x');
  testing::internal::CaptureStderr();
  ASSERT_EQ(insert_symbol(&b, k70.c_str(), "v", &e), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\nWARNING: The length 70 | 70 of Abcdefghij... exceeds 64\n");
  EXPECT_EQ(e->Key, k70.substr(0, 64));
  testing::internal::CaptureStderr();
  // The lookup cuts its key in the same way and warns again, this time naming search_symbol. It
  // finds the stored key because the first 64 characters match.
  EXPECT_EQ(search_symbol(&b, k70.c_str(), &e), 0);  // the same first 64 characters
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "\nWARNING (search_symbol): The length 70 | 70 of Abcdefghij... exceeds 64\n");
}

TEST_F(OmxSymbols, SearchFindsKeysRegardlessOfCaseAndBlanks) {
  TestBlock b;
  SElement *e = nullptr;
  ASSERT_EQ(insert_symbol(&b, "Dim_1", "4", &e), 0);
  // Case and blanks in the searched key are ignored, yet the stored spelling is what comes back.
  EXPECT_EQ(search_symbol(&b, "DIM _1", &e), 0);
  EXPECT_EQ(e->Key, "Dim_1");
  EXPECT_EQ(search_symbol(&b, "Dim_2", &e), -1);
  // A failed search sets the out pointer to null rather than leaving it as it was.
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(search_symbol(&b, nullptr, &e), -1);
  EXPECT_EQ(search_symbol(nullptr, "Dim_1", &e), -1);
}

// The ordered index of a list finds keys as the comparison sees them: a byte
// above 0x7e in a key does not make it a key apart.
TEST_F(OmxSymbols, KeysWithBytesAbove0x7eAreTheKeysWithoutThem) {
  TestBlock b;
  SElement *e = nullptr;
  // Two hundred other keys give the list many entries before the keys under test are added. A null
  // out pointer is accepted here.
  for (int i = 0; i < 200; ++i)
    ASSERT_EQ(insert_symbol(&b, ("Key_" + std::to_string(i)).c_str(), "v", nullptr), 0);
  ASSERT_EQ(insert_symbol(&b, "Title", "first", &e), 0);
  ASSERT_EQ(insert_symbol(&b, "Dim_1\xdd", "4", &e), 0);
  // The byte 0xe9 is skipped by the comparison, so this lookup finds "Title".
  EXPECT_EQ(search_symbol(&b, "Ti\xe9tle", &e), 0);
  EXPECT_EQ(e->Key, "Title");
  EXPECT_EQ(search_symbol(&b, "Dim_1", &e), 0);
  EXPECT_EQ(e->Key, "Dim_1\xdd");
  // Taken as the existing Title: the value changes, but the first spelling stays.
  ASSERT_EQ(insert_symbol(&b, "Ti\xe9tle", "second", &e), 0);
  EXPECT_EQ(e->Key, "Title");
  EXPECT_EQ(Decoded(&b, "TITLE"), "second");
  size_t n = 0;
  for (const SElement *p = b.SymbolList; p; p = p->Next) ++n;
  // That is 200 keys plus Title and "Dim_1\xdd": the spelling with 0xe9 added no key of its own.
  EXPECT_EQ(n, 202u);
  // The leading 0xff byte is ignored too, so this removes Title.
  EXPECT_EQ(remove_symbol(&b, "\xffTitle", &e), 0);
  EXPECT_EQ(search_symbol(&b, "Title", &e), -1);
}

TEST_F(OmxSymbols, UpdateInPlaceKeepsTheWidthAndRefusesLongerTexts) {
  TestBlock b;
  SElement *e = nullptr;
  ASSERT_EQ(insert_symbol(&b, "OMX_DataBlocks", "Undetermined", &e), 0);
  // The new text is padded with blanks to the old width, which is 12 characters for
  // "Undetermined", so the value keeps its place and size.
  ASSERT_EQ(update_symbol(&b, "OMX_DataBlocks", "12", &e), 0);
  EXPECT_EQ(e->Value, "12" + std::string(10, ' '));
  // Thirteen characters do not fit in twelve. The call returns -2 and the value stays as it was.
  EXPECT_EQ(update_symbol(&b, "OMX_DataBlocks", "1234567890123", &e), -2);
  EXPECT_EQ(e->Value, "12" + std::string(10, ' '));  // unchanged: the header must be rewritten
  ASSERT_EQ(insert_symbol(&b, "N", "9", &e), 0);
  // A longer text is never cut to fit, so "10" cannot go into the width of "9".
  EXPECT_EQ(update_symbol(&b, "N", "10", &e), -2);  // "10" never becomes "1"
  EXPECT_EQ(e->Value, "9");
  // -1 covers a missing key and any null argument, which keeps it distinct from -2 for a text that
  // does not fit.
  EXPECT_EQ(update_symbol(&b, "missing", "1", &e), -1);
  EXPECT_EQ(update_symbol(&b, "N", nullptr, &e), -1);
  EXPECT_EQ(update_symbol(nullptr, "N", "1", &e), -1);
}

TEST_F(OmxSymbols, EveryChangeResetsTheKeyOrderWalk) {
  TestBlock b;
  SElement *e = nullptr;
  ASSERT_EQ(insert_symbol(&b, "B", "1", &e), 0);
  // Moves the key order walk into a state that a reset can be told apart from.
  auto moved = [&] {
    b.KeyOrderNo = 5;
    b.KeyOrderNextSymbol = nullptr;
  };
  // A reset walk stands at number 0 at the head of the list.
  auto reset = [&] { return b.KeyOrderNo == 0 && b.KeyOrderNextSymbol == b.SymbolList; };
  moved();
  ASSERT_EQ(insert_symbol(&b, "A", "1", &e), 0);
  EXPECT_TRUE(reset());
  moved();
  ASSERT_EQ(update_symbol(&b, "A", "2", &e), 0);
  EXPECT_TRUE(reset());
  moved();
  ASSERT_EQ(remove_symbol(&b, "A", &e), 0);
  EXPECT_TRUE(reset());
  moved();
  ASSERT_EQ(insert_symbol_root(&b, "C", "1", &e), 0);
  EXPECT_TRUE(reset());
  moved();
  // insert_string leaves the walk reset just as the single-symbol calls do.
  ASSERT_EQ(insert_string(&b, "D", "1", &e), 0);
  EXPECT_TRUE(reset());
}

TEST_F(OmxSymbols, RemoveDeleteAndFree) {
  TestBlock b, other;
  SElement *e = nullptr, *next = nullptr;
  for (const char *k : {"A", "B", "C"}) ASSERT_EQ(insert_symbol(&b, k, "v", &e), 0);
  // The out pointer gets the element that followed the removed one, here C.
  ASSERT_EQ(remove_symbol(&b, "b", &next), 0);
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->Key, "C");
  EXPECT_EQ(Keys(b), (std::vector<std::string>{"A", "C"}));
  // An absent key is not an error: the call returns 0 and next becomes null.
  EXPECT_EQ(remove_symbol(&b, "missing", &next), 0);
  EXPECT_EQ(next, nullptr);
  // A null key also returns 0, while a null block returns -1.
  EXPECT_EQ(remove_symbol(&b, nullptr, &next), 0);
  EXPECT_EQ(remove_symbol(nullptr, "A", &next), -1);

  ASSERT_EQ(insert_symbol(&other, "X", "v", &e), 0);
  // delete_symbol refuses an element that is not in this block's list, and the other block's list
  // stays as it was.
  EXPECT_EQ(delete_symbol(&b, e, &next), -1);  // a symbol of another block
  EXPECT_EQ(Keys(other).size(), 1u);
  // A null element is accepted and nothing is deleted.
  EXPECT_EQ(delete_symbol(&b, nullptr, &next), 0);
  EXPECT_EQ(delete_symbol(nullptr, e, &next), -1);
  ASSERT_EQ(search_symbol(&b, "C", &e), 0);
  // Deleting the last element gives a null next and leaves A without a successor.
  ASSERT_EQ(delete_symbol(&b, e, &next), 0);
  EXPECT_EQ(next, nullptr);
  EXPECT_EQ(Keys(b), (std::vector<std::string>{"A"}));
  EXPECT_EQ(b.SymbolList->Next, nullptr);

  // After freeing, both the head and the walk pointer are null, and the block can be filled again.
  EXPECT_EQ(free_symbol_list(&b), 0);
  EXPECT_EQ(b.SymbolList, nullptr);
  EXPECT_EQ(b.KeyOrderNextSymbol, nullptr);
  ASSERT_EQ(insert_symbol(&b, "A", "again", &e), 0);
  EXPECT_EQ(Decoded(&b, "A"), "again");
}

// ---------------------------------------------------------------------------
// Long values and continuation keys
// ---------------------------------------------------------------------------

TEST_F(OmxSymbols, EncodedValuesAsTheyStandInTheHeader) {
  struct Case { std::string raw; std::string line; };
  const Case cases[] = {
      {"", "Key = \"\" ;\r\n"},
      {" x", "Key = \" x\" ;\r\n"},
      {"a;b{c}\\d", "Key = a\\:b\\(c\\)\\\\d ;\r\n"},
      {"l1\nl2", "Key = l1\\ll2 ;\r\n"},       // no line break in the header
      {"l1\r\nl2\rl3", "Key = l1\\ll2\\ll3 ;\r\n"},
      {"1.5 mm", "Key = 1.5 mm ;\r\n"},
  };
  // Each raw text is paired with the single key line its encoded Value yields. Empty values and
  // values with a leading blank are quoted. ';', '{', '}' and '\' get backslash escapes, and CR
  // LF, a lone CR and a lone LF all become the same line escape.
  for (const auto &c : cases) {
    TestBlock b;
    SElement *e = nullptr;
    ASSERT_EQ(insert_string(&b, "Key", c.raw.c_str(), &e), 0);
    EXPECT_EQ(KeyLines(b), c.line) << Printable(c.raw);
    // String keeps the raw text with its original line ends, while Value holds the encoded form.
    EXPECT_EQ(e->String, c.raw);
  }
}

TEST_F(OmxSymbols, BreaksAValueAtTheLineWidth) {
  TestBlock b;
  SElement *e = nullptr;
  // At width 20 the break falls before "ccc". "Title = aaa bbb ccc \" would be 21 characters wide,
  // while "Title = aaa bbb \" is 17.
  omx_set_max_line_width(20);
  ASSERT_EQ(insert_string(&b, "Title", "aaa bbb ccc ddd eee", &e), 0);
  EXPECT_EQ(KeyLines(b), "Title = aaa bbb \\\r\nccc ddd eee ;\r\n");
  omx_set_max_line_width(0);
  ASSERT_EQ(insert_string(&b, "Title", "aaa bbb ccc ddd eee", &e), 0);
  EXPECT_EQ(KeyLines(b), "Title = aaa bbb ccc ddd eee ;\r\n");
}

// Builds a broken value from a first line, count full lines and a last line, joined by backslash
// CR LF. For example, Lines('a', 2, 3, 1, 1) gives "aa\", CR LF, "aaa\", CR LF, "a".
std::string Lines(char fill, size_t first, size_t full, size_t count, size_t last) {
  std::string s(first, fill);
  for (size_t i = 0; i < count; ++i) s += "\\\r\n" + std::string(full, fill);
  return s + "\\\r\n" + std::string(last, fill);
}

TEST_F(OmxSymbols, LongValuesGoUnderContinuationKeysWhereTheBrokenTextEnds) {
  // 1500 characters never fit one chunk, so every case needs Key~1.
  const std::string raw(1500, 'a');
  struct Case { unsigned long width; std::string lines; };
  const Case cases[] = {
      // Unbroken: a chunk takes raw characters while fewer than 1022 are used.
      {0, "Key = " + std::string(1021, 'a') + " ;\r\nKey~1 = " + std::string(479, 'a') + " ;\r\n"},
      // Width 80: the first line holds 80 - 3 - 3 - 1 = 73 characters, the
      // others 79; a chunk holds at most 1023 characters with its breaks, so
      // 987 raw ones (987 + 12 breaks of 3), and Key~1 the other 513.
      {80, "Key = " + Lines('a', 73, 79, 11, 45) + " ;\r\nKey~1 = " + Lines('a', 71, 79, 5, 47) +
               " ;\r\n"},
      // Width 20: 13 on the first line, 19 on the others: 885 + 46 breaks.
      {20, "Key = " + Lines('a', 13, 19, 45, 17) + " ;\r\nKey~1 = " + Lines('a', 11, 19, 31, 15) +
               " ;\r\n"},
  };
  // Key~1's first line is two characters shorter than Key's because "Key~1 = " is two characters
  // longer: 71 instead of 73 at width 80. The sums check out: 73 + 11·79 + 45 = 987 and 71 + 5·79
  // + 47 = 513, together 1500.
  for (const auto &c : cases) {
    TestBlock b;
    SElement *e = nullptr;
    omx_set_max_line_width(c.width);
    ASSERT_EQ(insert_string(&b, "Key", raw.c_str(), &e), 0) << c.width;
    // The out pointer gets the last chunk stored, Key~1.
    EXPECT_EQ(e->Key, "Key~1");
    EXPECT_EQ(KeyLines(b), c.lines) << c.width;
    // Decoding joins the chunks back into the 1500 raw characters.
    EXPECT_EQ(Decoded(&b, "Key"), raw) << c.width;
  }
}

TEST_F(OmxSymbols, AQuotedChunkWithoutRoomForItsClosingQuoteEndsOneCharacterEarlier) {
  // " " and 1019 "a" use 1021 of the chunk's 1024 characters; the escape of
  // ";" brings it to 1023, and the leading blank needs quotes: the closing
  // quote would not fit, so ";" starts the next chunk.
  std::string raw(1021, 'a');
  raw[0] = ' ';
  raw[1020] = ';';
  raw += 'b';
  TestBlock b;
  SElement *e = nullptr;
  ASSERT_EQ(insert_string(&b, "Key", raw.c_str(), &e), 0);
  std::string expected = "Key = \" ";
  expected.append(1019, 'a');
  // The first chunk ends with the closing quote after 1019 'a'. The escaped ';' and the 'b' form
  // Key~1, unquoted because it has no leading blank.
  expected += "\" ;\r\nKey~1 = \\:b ;\r\n";
  EXPECT_EQ(KeyLines(b), expected);
  EXPECT_EQ(Decoded(&b, "Key"), raw);
}

// A value built from a short piece repeated behind a few letters.
std::string Repeated(size_t lead, const std::string &piece, size_t size) {
  // The result can pass size by up to one piece. For example, Repeated(3, "ab", 6) gives
  // "aaaabab", 7 characters.
  std::string s(lead, 'a');
  while (s.size() < size) s += piece;
  return s;
}

TEST_F(OmxSymbols, AChunkNeverEndsBetweenTheHalvesOfACrLf) {
  // At width 7 the first chunk must give up raw characters to make room for
  // its line breaks; giving up two of them would leave it ending with the CR
  // of a CR LF whose LF starts the next chunk, and the pair would read back
  // as two line feeds.
  struct Case { unsigned long width; std::string raw; };
  const Case cases[] = {
      {7, Repeated(10, "\r\n \"aa\r\n\r\n", 1300)},
      {10, Repeated(0, "a\r\n", 3000)},
      {20, Repeated(3, "\r\n;\"", 3000)},
      {33, Repeated(1, " \r\n\r\na", 3000)},
  };
  for (const auto &c : cases) {
    omx_set_max_line_width(c.width);
    TestBlock b;
    SElement *e = nullptr;
    ASSERT_EQ(insert_string(&b, "Key", c.raw.c_str(), &e), 0) << c.width;
    // Even the list just written decodes with normalised line ends, and the header read back must
    // give the same text.
    EXPECT_EQ(Decoded(&b, "Key"), NormalisedLineEnds(c.raw)) << c.width;
    TestBlock read;
    File f(nullptr, &std::fclose);
    // Writes the list out as a header and reads it into a fresh block, where a split CR LF would
    // show up as an extra line feed.
    ASSERT_EQ(ReadHeader(HeaderOf(b), &read, &f), 0) << c.width;
    EXPECT_EQ(Decoded(&read, "Key"), NormalisedLineEnds(c.raw)) << c.width;
  }
}

TEST_F(OmxSymbols, BlanksBeforeAKeyDoNotSeparateItFromItsContinuations) {
  // Three blanks and 62 characters: with the blanks the key would be cut to
  // 64 characters and lose its last one, while Key~1 is formed without them.
  const std::string k62(62, 'k');
  const std::string value(1500, 'v');
  TestBlock b;
  SElement *e = nullptr;
  testing::internal::CaptureStderr();
  // The three leading blanks are dropped before the key is stored. The key is then 62 characters,
  // and with "~1" it makes 64, within the limit, so no warning is printed.
  ASSERT_EQ(insert_string(&b, ("   " + k62).c_str(), value.c_str(), &e), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // nothing is cut
  EXPECT_EQ(Keys(b), (std::vector<std::string>{k62, k62 + "~1"}));
  EXPECT_EQ(Decoded(&b, k62.c_str()), value);
  TestBlock read;
  File f(nullptr, &std::fclose);
  ASSERT_EQ(ReadHeader(HeaderOf(b), &read, &f), 0);
  EXPECT_EQ(Decoded(&read, k62.c_str()), value);
}

TEST_F(OmxSymbols, AShorterValueDeletesOnlyItsOwnContinuationKeys) {
  TestBlock b;
  SElement *e = nullptr;
  // The chunks are stored directly, so Title, Title~1 and Title~2 decode as "xxx". Titles and Tu~1
  // are other keys whose names start alike.
  for (const char *k : {"Title", "Title~1", "Title~2", "Titles", "Titles~1", "Tu~1"})
    ASSERT_EQ(insert_symbol(&b, k, "x", &e), 0);
  EXPECT_EQ(Decoded(&b, "Title"), "xxx");
  // A short value needs no continuation, so Title~1 and Title~2 go. Titles~1 stays because its
  // base key is Titles.
  ASSERT_EQ(insert_string(&b, "Title", "short", &e), 0);
  EXPECT_EQ(e->Key, "Title");
  EXPECT_EQ(Keys(b), (std::vector<std::string>{"Title", "Titles", "Titles~1", "Tu~1"}));
  EXPECT_EQ(Decoded(&b, "Title"), "short");
  EXPECT_EQ(Decoded(&b, "Titles"), "xx");
}

TEST_F(OmxSymbols, StaleContinuationKeysGoWhereverTheyStand) {
  // Title~2 moved to the head of the list by the writer's root insertion,
  // Title~3 behind Title~1 in the sorted rest; a malformed Title~x and other
  // base keys stay.
  TestBlock b;
  SElement *e = nullptr;
  // At width 0, 2500 characters take three chunks, stored as Title, Title~1 and Title~2.
  ASSERT_EQ(insert_string(&b, "Title", std::string(2500, 't').c_str(), &e), 0);
  EXPECT_EQ(e->Key, "Title~2");
  for (const char *k : {"Title~3", "Title~x", "Titles", "Titles~1", "A"})
    ASSERT_EQ(insert_symbol(&b, k, "x", &e), 0);
  // Root insertion moves Title~2 to the head, and the expected list shows the key taking the new
  // spelling TITLE~2.
  ASSERT_EQ(insert_symbol_root(&b, "TITLE~2", "x", &e), 0);
  ASSERT_EQ(insert_symbol_root(&b, "OMX_A", "x", &e), 0);
  EXPECT_EQ(Keys(b), (std::vector<std::string>{"OMX_A", "TITLE~2", "A", "Title", "Title~1",
                                               "Title~3", "Titles", "Titles~1", "Title~x"}));
  // The short value removes TITLE~2 at the head and Title~1 and Title~3 in the sorted part.
  // Title~x and the Titles keys stay.
  ASSERT_EQ(insert_string(&b, "title", "short", &e), 0);
  EXPECT_EQ(Keys(b), (std::vector<std::string>{"OMX_A", "A", "Title", "Titles", "Titles~1", "Title~x"}));
  EXPECT_EQ(Decoded(&b, "Title"), "short");
  // Titles~2 at the head and Titles~1 further along both go with their base key.
  ASSERT_EQ(insert_symbol_root(&b, "Titles~2", "x", &e), 0);
  ASSERT_EQ(remove_string(&b, "Titles"), 0);
  EXPECT_EQ(Keys(b), (std::vector<std::string>{"OMX_A", "A", "Title", "Title~x"}));
}

TEST_F(OmxSymbols, DeleteContinuationKeysStopsAtAnotherBaseKey) {
  TestBlock b;
  SElement *e = nullptr;
  for (const char *k : {"A", "A~1", "A~2", "B~1", "B~2", "C"}) ASSERT_EQ(insert_symbol(&b, k, "x", &e), 0);
  ASSERT_EQ(search_symbol(&b, "A", &e), 0);
  // The given element goes along with the continuation keys of the same base that follow it. The
  // walk stops at B~1 because its base is B.
  ASSERT_EQ(delete_continuationkeys(&b, e), 0);
  EXPECT_EQ(Keys(b), (std::vector<std::string>{"B~1", "B~2", "C"}));
  ASSERT_EQ(search_symbol(&b, "B~2", &e), 0);
  // Starting from B~2 deletes only B~2 and what follows it, so B~1 before it stays.
  ASSERT_EQ(delete_continuationkeys(&b, e), 0);
  EXPECT_EQ(Keys(b), (std::vector<std::string>{"B~1", "C"}));
  EXPECT_EQ(delete_continuationkeys(&b, nullptr), 0);
  EXPECT_EQ(delete_continuationkeys(nullptr, e), -1);
}

TEST_F(OmxSymbols, RemoveStringRemovesTheKeyAndItsContinuations) {
  TestBlock b;
  SElement *e = nullptr;
  for (const char *k : {"A", "A~1", "A~2", "A_", "B"}) ASSERT_EQ(insert_symbol(&b, k, "x", &e), 0);
  // The match ignores case: "a" removes A, A~1 and A~2, but A_ is a different key.
  ASSERT_EQ(remove_string(&b, "a"), 0);
  EXPECT_EQ(Keys(b), (std::vector<std::string>{"A_", "B"}));
  EXPECT_EQ(remove_string(&b, "missing"), 0);
  EXPECT_EQ(remove_string(nullptr, "B"), -1);
}

TEST_F(OmxSymbols, WritersRefuseBadKeysAndChangeNothing) {
  // These keys contain '=', ';', a brace or a control character, start with '#', are empty or all
  // blanks, or carry a continuation suffix.
  const char *bad[] = {"a=b", "a;b", "a{b", "a}b", "a\nb", "a\r", "a\tb", "a\x1b", "#x", "", "  ",
                       "Title~1"};
  for (const char *k : bad) {
    TestBlock b;
    SElement *e = nullptr;
    ASSERT_EQ(insert_string(&b, "Title", "old", &e), 0);
    EXPECT_EQ(insert_string(&b, k, "v", &e), -1) << Printable(k);
    EXPECT_EQ(Keys(b), (std::vector<std::string>{"Title"})) << Printable(k);
    EXPECT_EQ(Decoded(&b, "Title"), "old") << Printable(k);
  }
  TestBlock b;
  EXPECT_EQ(insert_string(nullptr, "K", "v", nullptr), -1);
  EXPECT_EQ(insert_string(&b, nullptr, "v", nullptr), -1);
  // A null value is stored as the empty value, which the header writes as two quotes.
  EXPECT_EQ(insert_string(&b, "K", nullptr, nullptr), 0);  // no text: the empty value
  EXPECT_EQ(KeyLines(b), "K = \"\" ;\r\n");
}

TEST_F(OmxSymbols, ALongValueThatNeedsUnformableContinuationKeysFails) {
  const std::string long_value(1500, 'v');
  // Keys of 61, 62 and 63 characters place the continuation keys right around the 64-character
  // limit.
  const std::string k61(61, 'k'), k62(62, 'k'), k63(63, 'k');
  struct Case { std::string key; std::string value; int result; };
  // At width 0, 12000 characters need twelve chunks, so the last key ends in ~11. After k61 that
  // is exactly 64 characters and fits.
  const Case cases[] = {
      {"Ti~tle", "short", 0},           // one chunk: no continuation key needed
      {"Ti~tle", long_value, -1},
      {k63, "short", 0},
      {k63, long_value, -1},            // k63~1 has 65 characters
      {k62, long_value, 0},             // k62~1 has 64
      {k62, std::string(12000, 'v'), -1},  // ... but k62~10 (the 11th chunk) has 65
      {k61, std::string(12000, 'v'), 0},
  };
  for (const auto &c : cases) {
    TestBlock b;
    SElement *e = nullptr;
    ASSERT_EQ(insert_symbol(&b, "Other", "o", &e), 0);
    // "Other" is present so a failed insert is seen to leave existing keys alone.
    EXPECT_EQ(insert_string(&b, c.key.c_str(), c.value.c_str(), &e), c.result) << c.key;
    if (c.result == 0) {
      EXPECT_EQ(Decoded(&b, c.key.c_str()), c.value) << c.key;
    } else {
      EXPECT_EQ(Keys(b), (std::vector<std::string>{"Other"})) << c.key;  // nothing stored
    }
  }
}

// Values with every kind of character the encoder treats specially.
std::vector<std::string> SampleValues() {
  std::vector<std::string> v = {
      "", " ", "  x  ", "\"", "\"\"", "\"quoted\"", "a\"b", "x;y;z", "{}", "\\", "\\\\;",
      "tab\there", "line\nend", "crlf\r\nend\n", "\\s\\l not escapes", "a = b ; c",
      "# not a comment", "}\n", "trailing\\",
  };
  std::string mixed;
  const char *pieces[] = {"word ", "semi;colon ", "{brace} ", "back\\slash ", "\"q\" ", "  ",
                          "new\nline ", "longwordwithoutanyblanksatall ", "x"};
  // i·7 mod 9 visits all nine pieces in turn, since 7 and 9 share no factor. The loop stops past
  // 1500 characters, so the value spans chunks.
  for (int i = 0; mixed.size() < 1500; ++i) mixed += pieces[(i * 7) % 9];
  v.push_back(mixed);
  v.push_back(" " + mixed + " ");
  // 1500 semicolons double in size once escaped, and 3000 leading blanks test quoting together
  // with breaking inside a run of blanks.
  v.push_back(std::string(1500, ';'));
  v.push_back(std::string(3000, ' ') + "end");
  return v;
}

TEST_F(OmxSymbols, ValuesReadBackExactlyAtEveryLineWidth) {
  const std::vector<std::string> values = SampleValues();
  // Each width from 0 to 90 writes all sample values and reads them back.
  for (unsigned long width = 0; width <= 90; ++width) {
    omx_set_max_line_width(width);
    TestBlock written;
    SElement *e = nullptr;
    for (size_t i = 0; i < values.size(); ++i) {
      std::string key = "Key_" + std::to_string(i);
      ASSERT_EQ(insert_string(&written, key.c_str(), values[i].c_str(), &e), 0) << width << " " << i;
    }
    // Broken lines are no wider than the width (one more when an escape ends
    // them), once the key and separator leave room for two characters.
    const std::string lines = KeyLines(written);
    size_t start = 0;
    // Splits the written key lines at CR LF, so each line can be checked against the width.
    for (size_t end; (end = lines.find("\r\n", start)) != std::string::npos; start = end + 2) {
      std::string line = lines.substr(start, end - start);
      // Only lines that end in the break backslash are held to the limit. The last line of a value
      // ends in " ;" and is not checked.
      if (width >= 13 && !line.empty() && line.back() == '\\') {
        EXPECT_LE(line.size(), width + 1) << width << " " << Printable(line);
      }
    }
    TestBlock read;
    File f(nullptr, &std::fclose);
    // The written list goes through a full header and back into a fresh block.
    ASSERT_EQ(ReadHeader(HeaderOf(written), &read, &f), 0) << width;
    for (size_t i = 0; i < values.size(); ++i) {
      std::string key = "Key_" + std::to_string(i);
      EXPECT_EQ(Decoded(&read, key.c_str()), NormalisedLineEnds(values[i]))
          << "width " << width << " value " << i;
    }
  }
}

TEST_F(OmxSymbols, KeysReadBackWithTheirSpelling) {
  // The keys include inner blanks, a trailing blank, '#' inside, '~' without a number, a byte
  // above 0x7e, quotes, the OMX_ prefix and a key at the 64-character limit.
  const std::string keys[] = {
      "Title", "a b", "Key ", "x#y", "a~b", "Caf\xe9", "(paren)*", "\"q\"", "OMX_Own",
      std::string(64, 'k'), "History-12", "Dim_1",
  };
  TestBlock written;
  SElement *e = nullptr;
  for (const std::string &k : keys) ASSERT_EQ(insert_string(&written, k.c_str(), "v", &e), 0) << k;
  TestBlock read;
  File f(nullptr, &std::fclose);
  ASSERT_EQ(ReadHeader(HeaderOf(written), &read, &f), 0);
  // The reread list has the same keys in the same order and spelling.
  EXPECT_EQ(Keys(read), Keys(written));
  for (const std::string &k : keys) EXPECT_EQ(Decoded(&read, k.c_str()), "v") << k;
  // Blanks before a key are line layout: such a key comes back without
  // them, as the same key.
  TestBlock lead;
  ASSERT_EQ(insert_string(&lead, "  Lead", "v", &e), 0);
  TestBlock back;
  File g(nullptr, &std::fclose);
  ASSERT_EQ(ReadHeader(HeaderOf(lead), &back, &g), 0);
  EXPECT_EQ(Keys(back), (std::vector<std::string>{"Lead"}));
  // The comparison ignores those blanks anyway, so the key read back is the same key.
  EXPECT_EQ(compare_keys("  Lead", "Lead", UpperCaseSort), 0);
}

TEST_F(OmxSymbols, ReplacingAValueKeepsOtherKeysAndShrinksContinuations) {
  // At width 40 chunks hold fewer raw characters, and 5000 'h' take six chunks, Hist to Hist~5.
  omx_set_max_line_width(40);
  TestBlock b;
  SElement *e = nullptr;
  ASSERT_EQ(insert_string(&b, "Z", "z", &e), 0);
  ASSERT_EQ(insert_string(&b, "Hist", std::string(5000, 'h').c_str(), &e), 0);
  EXPECT_EQ(e->Key, "Hist~5");
  // 1500 'g' need two chunks. Hist~2 to Hist~5 of the old value are removed, and Z stays.
  ASSERT_EQ(insert_string(&b, "Hist", std::string(1500, 'g').c_str(), &e), 0);
  EXPECT_EQ(e->Key, "Hist~1");
  EXPECT_EQ(Keys(b), (std::vector<std::string>{"Hist", "Hist~1", "Z"}));
  EXPECT_EQ(Decoded(&b, "Hist"), std::string(1500, 'g'));
  EXPECT_EQ(Decoded(&b, "Z"), "z");
}

// ---------------------------------------------------------------------------
// Search in the general block
// ---------------------------------------------------------------------------

TEST_F(OmxSymbols, SearchGeneralFallsBackToTheGeneralBlockExceptForLibraryKeys) {
  TestBlock general, block;
  // search_general reaches the general block through symbol_general_block.
  block.general = &general;
  SElement *e = nullptr;
  ASSERT_EQ(insert_string(&general, "Dim_1", "16", &e), 0);
  ASSERT_EQ(insert_string(&general, "OMX_BinarySize", "1024", &e), 0);
  ASSERT_EQ(insert_string(&general, "omx_lower", "x", &e), 0);
  ASSERT_EQ(insert_string(&block, "Dim_2", "8", &e), 0);
  ASSERT_EQ(search_general(&block, "Dim_1", &e), 0);
  EXPECT_EQ(e->String, "16");
  ASSERT_EQ(search_general(&block, "Dim_2", &e), 0);
  EXPECT_EQ(e->String, "8");
  // A key spelled with uppercase OMX_ is not taken from the general block.
  EXPECT_EQ(search_general(&block, "OMX_BinarySize", &e), -1);
  EXPECT_EQ(search_general(&block, "omx_lower", &e), 0);  // the exception is case-sensitive
  EXPECT_EQ(search_general(&block, "Missing", &e), -1);
  // A key in the block itself wins over the same key in the general block.
  ASSERT_EQ(insert_string(&block, "Dim_1", "32", &e), 0);
  ASSERT_EQ(search_general(&block, "Dim_1", &e), 0);
  EXPECT_EQ(e->String, "32");
  TestBlock alone;
  EXPECT_EQ(search_general(&alone, "Dim_1", &e), -1);
  EXPECT_EQ(search_general(nullptr, "Dim_1", &e), -1);
}

// ---------------------------------------------------------------------------
// Reading a header into a list
// ---------------------------------------------------------------------------

TEST_F(OmxSymbols, ReadsAHeaderWithPositionsAndLengthsFromTheFile) {
  // The header covers a '#' comment line, a line without '=', blanks before '=', a value broken
  // with backslash CR LF, an escaped ';' in a continuation, an empty value and a repeated key in
  // other case.
  const std::string header =
      "{\r\n"
      "OMX_DataBlockID = 1.Image.Psd ;\r\n"
      "# a comment = 1 ;\r\n"
      "Title = \" x \" ;\r\n"
      "Dim_1  = 4 ;\r\n"
      "no separator here ;\r\n"
      "Long = aaa \\\r\n"
      "bbb ;\r\n"
      "Long~1 = \\: ccc ;\r\n"
      "Empty = ;\r\n"
      "title = 2nd  ;\r\n"
      "        \r\n}\n";
  TestBlock b;
  File f(nullptr, &std::fclose);
  ASSERT_EQ(ReadHeader(header, &b, &f), 0);
  // The comment line and the line without '=' give no key. "Dim_1 " keeps the blank before '=' in
  // its spelling, and OMX_DataBlockID sorts first as a library key.
  EXPECT_EQ(Keys(b), (std::vector<std::string>{"OMX_DataBlockID", "Dim_1 ", "Empty", "Long", "Long~1", "Title"}));
  SElement *e = nullptr;
  ASSERT_EQ(search_symbol(&b, "OMX_DataBlockID", &e), 0);
  // Positions are byte offsets in the stream. "{", CR and LF take 3 bytes, so the key starts at 3,
  // and 3 + 15 + " = " puts the value at 21.
  EXPECT_EQ(e->KeyPos, 3u);
  EXPECT_EQ(e->KeyLen, 15u);
  EXPECT_EQ(e->ValPos, 21u);
  EXPECT_EQ(e->ValLen, 11u);
  EXPECT_EQ(header.substr(e->ValPos, e->ValLen), "1.Image.Psd");
  // A key twice: the first spelling, the later value and position.
  ASSERT_EQ(search_symbol(&b, "Title", &e), 0);
  EXPECT_EQ(e->Key, "Title");
  // One of the two blanks before ';' stays in the value, giving "2nd " with a ValLen of 4.
  EXPECT_EQ(e->Value, "2nd ");
  EXPECT_EQ(header.substr(e->KeyPos, e->KeyLen), "title");
  EXPECT_EQ(header.substr(e->ValPos, e->ValLen), "2nd ");
  // The break joins "aaa " and "bbb", and Long~1 adds "; ccc" from its escaped ';'.
  EXPECT_EQ(Decoded(&b, "Long"), "aaa bbb; ccc");
  EXPECT_EQ(Decoded(&b, "Empty"), "");
  EXPECT_EQ(Decoded(&b, "Dim_1"), "4");
  EXPECT_EQ(std::getc(f.get()), EOF);  // the whole header was read
}

TEST_F(OmxSymbols, LevelZeroReadsOnlyTheLeadingLibraryKeys) {
  const std::string header = "{\r\nOMX_DataBlockID = 1.Image.Psd ;\r\nTitle = t ;\r\n}\n";
  TestBlock b;
  File f(nullptr, &std::fclose);
  // Level 0 stops at Title, the first key without the library prefix, and leaves the stream at its
  // first byte.
  ASSERT_EQ(ReadHeader(header, &b, &f, 0), 0);
  EXPECT_EQ(Keys(b), (std::vector<std::string>{"OMX_DataBlockID"}));
  EXPECT_EQ(std::ftell(f.get()), static_cast<long>(header.find("Title")));
  // Reading on from there takes the rest.
  EXPECT_EQ(get_symbol_list(&b, 1), 0);
  EXPECT_EQ(Keys(b), (std::vector<std::string>{"OMX_DataBlockID", "Title"}));
}

TEST_F(OmxSymbols, BrokenHeadersFailToRead) {
  struct Case { std::string header; std::string err; };
  const Case cases[] = {
      {"{\r\nA = 1 ;\r\nB = 2", "\nERROR: position 17,'2' read, terminator ';' not found\n"},
      {"{\r\nA = 1 ;\r\n}x", "\nERROR: position 13, end marker \264}\264 not followed by eol\n"},
      {"{\r\nA = 1 ;\r\nB }\n", "\nERROR: position 15, '}' read, separator '=' not found\n"},
      {"{\r\nA = 1 ;\r\n", ""},
  };
  for (const auto &c : cases) {
    TestBlock b;
    File f(nullptr, &std::fclose);
    testing::internal::CaptureStderr();
    // Each broken header returns -1 with the expected message on stderr. A header cut off right
    // after a complete key line fails without any message.
    EXPECT_EQ(ReadHeader(c.header, &b, &f), -1) << Printable(c.header);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err) << Printable(c.header);
  }
  TestBlock nostream;
  // Without a stream or without a block there is nothing to read, and the call returns -1.
  EXPECT_EQ(get_symbol_list(&nostream, 1), -1);
  EXPECT_EQ(get_symbol_list(nullptr, 1), -1);
}

TEST_F(OmxSymbols, AValueLongerThanTheReaderKeepsIsCutWithAWarning) {
  // 3000 characters, more than the 2048 the reader keeps of a value.
  const std::string header = "{\r\nBig = " + std::string(3000, 'b') + " ;\r\n}\n";
  TestBlock b;
  File f(nullptr, &std::fclose);
  testing::internal::CaptureStderr();
  ASSERT_EQ(ReadHeader(header, &b, &f), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("WARNING (get_val)"), std::string::npos);
  SElement *e = nullptr;
  ASSERT_EQ(search_symbol(&b, "Big", &e), 0);
  // Value holds only the first 2048 characters, but ValLen still gives the full 3000 characters of
  // the text in the file.
  EXPECT_EQ(e->Value, std::string(2048, 'b'));
  EXPECT_EQ(e->ValLen, 3000u);
  // An in-place update covers the whole text in the file.
  ASSERT_EQ(update_symbol(&b, "Big", "small", &e), 0);
  EXPECT_EQ(e->Value.size(), 3000u);
}

}  // namespace
