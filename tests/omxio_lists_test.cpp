// Header lists: elements, key matching, iteration in key order, listing, and
// the transfer of whole headers between omx blocks and lists, checked against
// files written and read by the tests' own python3 code.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "omxpack/omxio/omxio.h"
#include "omxpack/omxio/omxio_header_internal.h"
#include "omxio_lists_test_util.h"

namespace {

using liststest::ListInKeyOrder;
using liststest::ListsTest;
using liststest::Printed;

struct Result {
  int ret;
  int err;
  int status;
};

// ---------------------------------------------------------------------------
// Elements
// ---------------------------------------------------------------------------
TEST_F(ListsTest, KeyInOtherCaseReplacesValueAndKeepsFirstSpelling) {
  // err and status start at -1 so the checks below prove that a successful add writes
  // RoutineSucceeded and 0 into them instead of leaving them alone.
  int err = -1, status = -1;
  ASSERT_EQ(omx_new_header("h"), 1);
  ASSERT_EQ(omx_add_header_element("h", "Title", "first", &err, &status), 1);
  EXPECT_EQ(err, RoutineSucceeded);
  EXPECT_EQ(status, 0);
  // TITLE differs from Title only in case, and key comparison ignores case, so this call replaces
  // the value of the existing element instead of adding a second one.
  ASSERT_EQ(omx_add_header_element("h", "TITLE", "second", &err, &status), 1);
  // Blanks and control characters inside a key do not count either.
  ASSERT_EQ(omx_add_header_element("h", "ti tle\t", "third", &err, &status), 1);
  // Three adds under one key leave a single element: it has the value of the last add and the
  // spelling of the first, Title.
  EXPECT_EQ(ListInKeyOrder("h"), "Title=third\n");
  const char *value = nullptr;
  // Search ignores case as well, returns 1 when the key is found and hands back the replaced
  // value.
  ASSERT_EQ(omx_search_header_element("h", "tItLe", &value, &err, &status), 1);
  EXPECT_STREQ(value, "third");
}

TEST_F(ListsTest, KeysMatchOverTheirFirst64Characters) {
  int err = 0, status = 0;
  ASSERT_EQ(omx_new_header("h"), 1);
  // a is exactly 64 characters and b is a plus four more, so over their first 64 characters the
  // two keys are equal; the second add replaces the value and the element keeps key a.
  std::string a(64, 'k'), b = a + "tail";
  ASSERT_EQ(omx_add_header_element("h", a.c_str(), "1", &err, &status), 1);
  ASSERT_EQ(omx_add_header_element("h", b.c_str(), "2", &err, &status), 1);
  EXPECT_EQ(ListInKeyOrder("h"), a + "=2\n");
}

TEST_F(ListsTest, SearchOfAbsentKeySucceedsWithNull) {
  int err = -1, status = -1;
  ASSERT_EQ(omx_new_header("h"), 1);
  // value starts non-null so the test proves search sets it to nullptr for an absent key; the
  // return is 0, yet err and status still report success.
  const char *value = "unchanged";
  EXPECT_EQ(omx_search_header_element("h", "Nothing", &value, &err, &status), 0);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(err, RoutineSucceeded);
  EXPECT_EQ(status, 0);
}

TEST_F(ListsTest, DeleteRemovesMatchingKeyAndAcceptsAbsentKey) {
  int err = -1, status = -1;
  ASSERT_EQ(omx_new_header("h"), 1);
  ASSERT_EQ(omx_add_header_element("h", "A", "1", &err, &status), 1);
  ASSERT_EQ(omx_add_header_element("h", "B", "2", &err, &status), 1);
  // Lower-case a removes A; deleting a key that is not present still returns 1 and reports
  // success, and B is left untouched.
  EXPECT_EQ(omx_delete_header_element("h", "a", &err, &status), 1);
  EXPECT_EQ(omx_delete_header_element("h", "Absent", &err, &status), 1);
  EXPECT_EQ(err, RoutineSucceeded);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ListInKeyOrder("h"), "B=2\n");
}

TEST_F(ListsTest, RoutinesOnMissingListFailWithCouldNotFindHeaderKey) {
  int err = 0, status = 0;
  // key and value start as non-null strings so each routine has real output pointers; the lambdas
  // capture them and err and status by reference.
  const char *key = "x", *value = "x";
  struct Case {
    const char *name;
    std::function<int()> call;
  };
  // Each case calls a routine on the list name none, which was never created, and the last case
  // passes a null name; all six must return 0 with CouldNotFindHeaderKey and status 100.
  std::vector<Case> cases = {
      {"add", [&] { return omx_add_header_element("none", "k", "v", &err, &status); }},
      {"search", [&] { return omx_search_header_element("none", "k", &value, &err, &status); }},
      {"delete", [&] { return omx_delete_header_element("none", "k", &err, &status); }},
      {"first", [&] { return omx_first_header_element("none", &key, &value, &err, &status); }},
      {"next", [&] { return omx_next_header_element("none", &key, &value, &err, &status); }},
      {"null name", [&] { return omx_add_header_element(nullptr, "k", "v", &err, &status); }},
  };
  // A different list exists, so the lookup searches a set of lists that is not empty and still
  // finds no match for none.
  ASSERT_EQ(omx_new_header("other"), 1);
  for (const Case &c : cases) {
    // Reset before each call so a value left by the previous case cannot satisfy the checks.
    err = 0;
    status = 0;
    EXPECT_EQ(c.call(), 0) << c.name;
    EXPECT_EQ(err, CouldNotFindHeaderKey) << c.name;
    EXPECT_EQ(status, 100) << c.name;
  }
}

TEST_F(ListsTest, AddWithoutValueOrKeyFailsWithCouldNotInsertElement) {
  int err = 0, status = 0;
  ASSERT_EQ(omx_new_header("h"), 1);
  // A null value and a null key are both refused with CouldNotInsertElement and status 100, and
  // nothing is added, as the empty listing shows.
  EXPECT_EQ(omx_add_header_element("h", "Key", nullptr, &err, &status), 0);
  EXPECT_EQ(err, CouldNotInsertElement);
  EXPECT_EQ(status, 100);
  err = status = 0;
  EXPECT_EQ(omx_add_header_element("h", nullptr, "v", &err, &status), 0);
  EXPECT_EQ(err, CouldNotInsertElement);
  EXPECT_EQ(ListInKeyOrder("h"), "");
}

TEST_F(ListsTest, NewHeaderEmptiesExistingListAndNamesIgnoreCase) {
  int err = 0, status = 0;
  ASSERT_EQ(omx_new_header("i1"), 1);
  // List names ignore case: the add under I1 reaches the list created as i1.
  ASSERT_EQ(omx_add_header_element("I1", "A", "1", &err, &status), 1);
  EXPECT_EQ(ListInKeyOrder("i1"), "A=1\n");
  // new_header on a name that already exists does not fail; it empties the list, so the earlier
  // element is gone.
  ASSERT_EQ(omx_new_header("I1"), 1);
  EXPECT_EQ(ListInKeyOrder("i1"), "");
  // A null name cannot create a list and returns 0.
  EXPECT_EQ(omx_new_header(nullptr), 0);
}

TEST_F(ListsTest, FreeHeaderResults) {
  // No list at all: a name gives 0, NULL gives 1.
  EXPECT_EQ(omx_free_header("h"), 0);
  EXPECT_EQ(omx_free_header(nullptr), 1);
  ASSERT_EQ(omx_new_header("a"), 1);
  ASSERT_EQ(omx_new_header("b"), 1);
  EXPECT_EQ(omx_free_header("nothing"), 1);  // other lists exist
  // Freeing by name ignores case and removes the list itself, so the listing helper reports <no
  // list> for a, while b stays and is empty.
  EXPECT_EQ(omx_free_header("A"), 1);
  EXPECT_EQ(ListInKeyOrder("a"), "<no list>");
  EXPECT_EQ(ListInKeyOrder("b"), "");
  // With lists present a null name returns 1 and frees the remaining list b.
  EXPECT_EQ(omx_free_header(nullptr), 1);
  EXPECT_EQ(ListInKeyOrder("b"), "<no list>");
  // Once no list is left, freeing a name returns 0 again, the same as at the start of the test.
  EXPECT_EQ(omx_free_header("b"), 0);
}

// ---------------------------------------------------------------------------
// Iteration
// ---------------------------------------------------------------------------
TEST_F(ListsTest, EmptyListIteratesAsNullAndEndRepeats) {
  int err = -1, status = -1;
  ASSERT_EQ(omx_new_header("h"), 1);
  const char *key = "x", *value = "x";
  // first on an empty list still returns 1; key and value become nullptr, which marks the end, and
  // status stays 0.
  EXPECT_EQ(omx_first_header_element("h", &key, &value, &err, &status), 1);
  EXPECT_EQ(key, nullptr);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(omx_add_header_element("h", "One", "1", &err, &status), 1);
  ASSERT_EQ(omx_first_header_element("h", &key, &value, &err, &status), 1);
  EXPECT_STREQ(key, "One");
  // After the only element, each further next returns 1 with nullptr; the end repeats instead of
  // failing or starting over from the first element.
  for (int i = 0; i < 3; ++i) {
    key = value = "x";
    EXPECT_EQ(omx_next_header_element("h", &key, &value, &err, &status), 1);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(status, 0);
  }
}

TEST_F(ListsTest, IteratesByDefaultKeyOrderTableThenUnmatchedInKeyOrder) {
  int err = 0, status = 0;
  ASSERT_EQ(omx_new_header("h"), 1);
  // Expected: table groups in table order (ByteOrder, Dim_*, Title, Dummy,
  // History-*, H*), each group in ascending key order (text, upper case),
  // then the keys that match no pattern, ascending, library keys first.
  for (const char *k : {"Zeta", "Dummy", "Dim_2", "Dim_1", "ByteOrder", "History-10", "History-2",
                        "History-1", "Hallo", "Alpha", "OMX_Private", "title"})
    ASSERT_EQ(omx_add_header_element("h", k, k, &err, &status), 1) << k;
  // Trace: ByteOrder, then Dim_1 before Dim_2, then title; History-1, History-10, History-2 sort
  // as text because 1 comes before 2 at the ninth character; Hallo matches H* and follows the
  // History group; OMX_Private leads the unmatched keys, then Alpha and Zeta.
  EXPECT_EQ(ListInKeyOrder("h"),
            "ByteOrder=ByteOrder\nDim_1=Dim_1\nDim_2=Dim_2\ntitle=title\nDummy=Dummy\n"
            "History-1=History-1\nHistory-10=History-10\nHistory-2=History-2\nHallo=Hallo\n"
            "OMX_Private=OMX_Private\nAlpha=Alpha\nZeta=Zeta\n");
}

TEST_F(ListsTest, IterationFollowsTableInUse) {
  // A null-terminated table of two patterns; Z* gathers Za and zz, since matching ignores case,
  // and Za comes first because ZA sorts before ZZ; b takes only B; a and c match nothing and
  // follow in ascending order.
  static const char *table[] = {"Z*", "b", nullptr};
  omx_keyorder_set_table(table);
  int err = 0, status = 0;
  ASSERT_EQ(omx_new_header("h"), 1);
  for (const char *k : {"a", "B", "zz", "Za", "c"})
    ASSERT_EQ(omx_add_header_element("h", k, "v", &err, &status), 1);
  EXPECT_EQ(ListInKeyOrder("h"), "Za=v\nzz=v\nB=v\na=v\nc=v\n");
  // A null table goes back to the default order that the other tests expect.
  omx_keyorder_set_table(nullptr);
}

TEST_F(ListsTest, ElementAddedDuringIterationIsStillReturned) {
  int err = 0, status = 0;
  ASSERT_EQ(omx_new_header("h"), 1);
  for (const char *k : {"ByteOrder", "Title", "Zeta"})
    ASSERT_EQ(omx_add_header_element("h", k, "v", &err, &status), 1);
  const char *key = nullptr, *value = nullptr;
  std::vector<std::string> seen;
  ASSERT_EQ(omx_first_header_element("h", &key, &value, &err, &status), 1);
  seen.push_back(key);  // ByteOrder
  ASSERT_EQ(omx_next_header_element("h", &key, &value, &err, &status), 1);
  seen.push_back(key);  // Title
  // Dummy's group (behind Title) is not passed yet; Dim_1's group is.
  ASSERT_EQ(omx_add_header_element("h", "Dummy", "v", &err, &status), 1);
  ASSERT_EQ(omx_add_header_element("h", "Dim_1", "v", &err, &status), 1);
  while (omx_next_header_element("h", &key, &value, &err, &status) && key) seen.push_back(key);
  // Dummy belongs to a group after Title and is returned in its place; Dim_1 was added after its
  // group had been passed, yet it is still returned, after Dummy and before the unmatched Zeta.
  EXPECT_EQ(seen, (std::vector<std::string>{"ByteOrder", "Title", "Dummy", "Dim_1", "Zeta"}));
}

TEST_F(ListsTest, ElementsRemovedOrAddedAtTheIterationPosition) {
  int err = 0, status = 0;
  ASSERT_EQ(omx_new_header("h"), 1);
  for (const char *k : {"Dim_1", "Dim_3", "Dim_5", "Zeta"})
    ASSERT_EQ(omx_add_header_element("h", k, "v", &err, &status), 1);
  const char *key = nullptr, *value = nullptr;
  std::vector<std::string> seen;
  ASSERT_EQ(omx_first_header_element("h", &key, &value, &err, &status), 1);
  // Dim_1 is now marked as read; the iteration then takes the unread elements of the current group
  // in ascending order.
  seen.push_back(key);  // Dim_1
  // The element behind the one returned goes, two come before it.
  ASSERT_EQ(omx_delete_header_element("h", "Dim_3", &err, &status), 1);
  ASSERT_EQ(omx_add_header_element("h", "Dim_2", "v", &err, &status), 1);
  ASSERT_EQ(omx_add_header_element("h", "Dim_0", "v", &err, &status), 1);
  while (omx_next_header_element("h", &key, &value, &err, &status) && key) seen.push_back(key);
  // Dim_0 sorts before Dim_1 but is unread, so it is returned next, then Dim_2 and Dim_5; the
  // deleted Dim_3 never appears, and the unmatched Zeta comes last.
  EXPECT_EQ(seen, (std::vector<std::string>{"Dim_1", "Dim_0", "Dim_2", "Dim_5", "Zeta"}));
}

TEST_F(ListsTest, NullArgumentsOfListRoutines) {
  int err = -1, status = -1;
  ASSERT_EQ(omx_new_header("h"), 1);
  ASSERT_EQ(omx_add_header_element("h", "Title", "t", &err, &status), 1);
  const char *value = "x";
  // A null key behaves like an absent key: search returns 0, sets value to nullptr and leaves
  // status at 0.
  EXPECT_EQ(omx_search_header_element("h", nullptr, &value, &err, &status), 0);
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(status, 0);
  // A null value pointer is accepted when the key is found; search still returns 1.
  EXPECT_EQ(omx_search_header_element("h", "Title", nullptr, &err, &status), 1);
  // Delete with a null key returns 1 and removes nothing, as the final listing shows.
  EXPECT_EQ(omx_delete_header_element("h", nullptr, &err, &status), 1);
  EXPECT_EQ(omx_first_header_element("h", nullptr, nullptr, &err, &status), 1);
  // A null FILE makes print_header return 0 without touching the list.
  EXPECT_EQ(omx_print_header(nullptr, "h", 2, 1), 0);
  EXPECT_EQ(ListInKeyOrder("h"), "Title=t\n");
  err = status = 0;
  // A null list name in write_header gives CouldNotFindHeaderKey, the same error as an unknown
  // name.
  EXPECT_EQ(omx_write_header(0, 1, 1, nullptr, &err, &status), 0);
  EXPECT_EQ(err, CouldNotFindHeaderKey);
}

TEST_F(ListsTest, ReplacingValueKeepsIterationMark) {
  int err = 0, status = 0;
  ASSERT_EQ(omx_new_header("h"), 1);
  ASSERT_EQ(omx_add_header_element("h", "ByteOrder", "1", &err, &status), 1);
  ASSERT_EQ(omx_add_header_element("h", "Title", "2", &err, &status), 1);
  const char *key = nullptr, *value = nullptr;
  ASSERT_EQ(omx_first_header_element("h", &key, &value, &err, &status), 1);
  ASSERT_STREQ(key, "ByteOrder");
  // Replacing the value of the element just returned keeps its read mark, so next goes on to Title
  // and does not return ByteOrder again, and the walk then ends.
  ASSERT_EQ(omx_add_header_element("h", "byteorder", "3", &err, &status), 1);
  ASSERT_EQ(omx_next_header_element("h", &key, &value, &err, &status), 1);
  EXPECT_STREQ(key, "Title");
  ASSERT_EQ(omx_next_header_element("h", &key, &value, &err, &status), 1);
  EXPECT_EQ(key, nullptr);
}

TEST_F(ListsTest, TableSetDuringIterationEndsTheWalkAtItsEnd) {
  int err = 0, status = 0;
  ASSERT_EQ(omx_new_header("h"), 1);
  for (const char *k : {"ByteOrder", "Alpha", "Beta"})
    ASSERT_EQ(omx_add_header_element("h", k, "v", &err, &status), 1);
  const char *key = nullptr, *value = nullptr;
  ASSERT_EQ(omx_first_header_element("h", &key, &value, &err, &status), 1);
  EXPECT_STREQ(key, "ByteOrder");
  ASSERT_EQ(omx_next_header_element("h", &key, &value, &err, &status), 1);
  EXPECT_STREQ(key, "Alpha");  // the walk stands behind the 38 patterns now
  static const char *shorter[] = {"B*", nullptr};
  // The walk has already passed the position of the one pattern in the new table, so next returns
  // the last unread element, Beta, and then the end, without starting the B* group over.
  omx_keyorder_set_table(shorter);
  ASSERT_EQ(omx_next_header_element("h", &key, &value, &err, &status), 1);
  EXPECT_STREQ(key, "Beta");
  ASSERT_EQ(omx_next_header_element("h", &key, &value, &err, &status), 1);
  EXPECT_EQ(key, nullptr);
  omx_keyorder_set_table(nullptr);
}

// The key order walkers over a list, used by the iteration.
TEST_F(ListsTest, KeyOrderWalkersOverListElements) {
  // e is seeded with the non-null pointer value 1, which is never dereferenced, so the checks
  // prove that each walker sets it to nullptr when given a null list; all of them return -1.
  HElement *e = reinterpret_cast<HElement *>(1);
  EXPECT_EQ(keyorder_clear_header_element_readflags(nullptr), -1);
  EXPECT_EQ(keyorder_first_header_element(nullptr, &e), -1);
  EXPECT_EQ(e, nullptr);
  e = reinterpret_cast<HElement *>(1);
  EXPECT_EQ(keyorder_next_header_element(nullptr, &e), -1);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(keyorder_next_header_element_wild(nullptr, "Dim_*", &e), -1);

  int err = 0, status = 0;
  ASSERT_EQ(omx_new_header("h"), 1);
  for (const char *k : {"Zeta", "Dim_2", "Title", "Dim_1", "Alpha"})
    ASSERT_EQ(omx_add_header_element("h", k, "v", &err, &status), 1);
  // search_header_list ignores case, so H finds the list created as h, and an unknown name gives
  // nullptr.
  HList *list = search_header_list("H");
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(search_header_list("none"), nullptr);
  // A pattern takes the unread matching elements in list (ascending) order.
  std::vector<std::string> taken;
  for (int i = 0; i < 3; ++i) {
    e = nullptr;
    ASSERT_EQ(keyorder_next_header_element_wild(list, "dim_*", &e), 0);
    taken.push_back(e ? e->Key : "<none>");
  }
  EXPECT_EQ(taken, (std::vector<std::string>{"Dim_1", "Dim_2", "<none>"}));
  // A null pattern matches any unread element; Dim_1 and Dim_2 are already read, and of Alpha,
  // Title and Zeta the ascending order gives Alpha first.
  ASSERT_EQ(keyorder_next_header_element_wild(list, nullptr, &e), 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Key, "Alpha");  // any unread element
  // Clearing the read flags makes all five elements unread, so the null pattern again yields
  // Alpha, the first element in ascending order.
  ASSERT_EQ(keyorder_clear_header_element_readflags(list), 0);
  ASSERT_EQ(keyorder_next_header_element_wild(list, nullptr, &e), 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Key, "Alpha");
  // The walk: table groups, then the rest; then none, repeatedly.
  taken.clear();
  // first starts the walk over: the Dim_* group gives Dim_1 and Dim_2, Title follows, and then the
  // unmatched Alpha and Zeta come in ascending order.
  ASSERT_EQ(keyorder_first_header_element(list, &e), 0);
  while (e) {
    taken.push_back(e->Key);
    ASSERT_EQ(keyorder_next_header_element(list, &e), 0);
  }
  EXPECT_EQ(taken, (std::vector<std::string>{"Dim_1", "Dim_2", "Title", "Alpha", "Zeta"}));
  // After the end each further next returns 0 and sets e to nullptr, even though e held a non-null
  // value before the call.
  e = reinterpret_cast<HElement *>(1);
  EXPECT_EQ(keyorder_next_header_element(list, &e), 0);
  EXPECT_EQ(e, nullptr);
}

TEST_F(ListsTest, HeaderOfManyKeysIsReadAndIteratedQuickly) {
  // 30000 keys; the expected key order comes from the test's own sorting:
  // the groups of the default table in table order, each ascending in upper
  // case, then the keys that match no pattern.
  std::string expect = Py(R"PY(
keys = ["K%05d" % i for i in range(20000)] + ["Dim_%d" % i for i in range(1, 100)] + \
       ["History-%d" % i for i in range(1, 9902)]
write("big.omx", data_block(1, [(k, "v" + k) for k in keys]))
groups = [[k for k in keys if k.startswith("Dim_")], [k for k in keys if k.startswith("History-")],
          [k for k in keys if k.startswith("K")]]
for g in groups:
    for k in sorted(g, key=str.upper):
        print("%s=v%s" % (k, k))
)PY");
  int s = Open("big.omx", "read");
  int err = -1, status = -1;
  // steady_clock measures elapsed time that wall-clock changes cannot disturb; the measured span
  // covers both reading the block and walking the whole list.
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(omx_read_header(s, 1, 1, "big", &err, &status), 1) << err;
  std::string order = ListInKeyOrder("big");
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  Close(s);
  // The sizes are compared first so that a mismatch yields a short failure message.
  EXPECT_EQ(order.size(), expect.size());
  EXPECT_TRUE(order == expect);  // not printed: 30000 lines
  EXPECT_LT(seconds, 10.0);  // many times what a linear time needs
}

// ---------------------------------------------------------------------------
// Listing
// ---------------------------------------------------------------------------
TEST_F(ListsTest, PrintHeaderListsNamesAndElements) {
  int err = 0, status = 0;
  ASSERT_EQ(omx_new_header("b"), 1);
  // b is created before a; the listing below puts b first.
  ASSERT_EQ(omx_new_header("a"), 1);
  ASSERT_EQ(omx_add_header_element("a", "K", "v 1", &err, &status), 1);
  // Level 2 prints the list name, then each element with its key and value in single quotes; the
  // call returns 1.
  EXPECT_EQ(Printed([](FILE *f) { EXPECT_EQ(omx_print_header(f, "a", 2, 0), 1); }),
            "  Header key         = a\n   'K' = 'v 1'\n");
  // Level 1: names only; all lists in their descending order.
  EXPECT_EQ(Printed([](FILE *f) { EXPECT_EQ(omx_print_header(f, nullptr, 1, 0), 1); }),
            "  Header key         = b\n  Header key         = a\n");
  // Level 0 prints nothing and returns 0, and so does an unknown list name at any level.
  EXPECT_EQ(Printed([](FILE *f) { EXPECT_EQ(omx_print_header(f, "a", 0, 0), 0); }), "");
  EXPECT_EQ(Printed([](FILE *f) { EXPECT_EQ(omx_print_header(f, "none", 3, 1), 0); }), "");
  // A nonzero last argument frames the output with dashed lines and adds the neighbouring lists
  // and KeyOrderNo; a has b as its previous list and none after it.
  std::string verbose = Printed([](FILE *f) { EXPECT_EQ(omx_print_header(f, "a", 1, 1), 1); });
  const std::string dashes = "- - - - - - - - - - - - - - - - - - - - - - - - - - - - -";
  EXPECT_EQ(verbose, "  " + dashes + "\n  Header key         = a\n  Previous Key       = b\n"
                     "  Next Key           = (no next header)\n  KeyOrderNo         = 0\n   " +
                         dashes + "\n");
  // b is the other end of the same chain: it has no previous list and a as its next one.
  std::string first = Printed([](FILE *f) { omx_print_header(f, "b", 1, 1); });
  EXPECT_NE(first.find("  Previous Key       = (no previous header)\n  Next Key           = a\n"),
            std::string::npos)
      << first;
}

// ---------------------------------------------------------------------------
// Reading a block's header into a list
// ---------------------------------------------------------------------------
TEST_F(ListsTest, ReadHeaderJoinsGeneralAndBlockKeysWithoutLibraryKeys) {
  // The python code writes in.omx; long holds 500 four-digit numbers, each followed by a comma,
  // 2500 characters in all, stored as Long, Long~1 and Long~2.
  Py(R"PY(
long = "".join("%04d," % i for i in range(500))          # 2500 characters
write("in.omx", general([("Title", "general title"), ("Comment", "from general"),
                         ("omx_private", "g")])
      + data_block(1, [("Title", "block title"), ("Escapes", encode("a;b{c}\\d")),
                       ("Quoted", encode(" x ")), ("Empty", '""'),
                       ("Long", encode(long[:1000])), ("Long~1", encode(long[1000:2000])),
                       ("Long~2", encode(long[2000:])), ("OMX_Extra", "y"), ("Omx_Other", "z"),
                       ("OMX _Inner", "w"), ("Lost~1", "base key missing")]))
print(long)
)PY");
  int s = Open("in.omx", "read");
  int err = -1, status = -1;
  // The read succeeds into the new list i1, and err and status, which start at -1, are set to
  // success.
  ASSERT_EQ(omx_read_header(s, 1, 1, "i1", &err, &status), 1) << err;
  EXPECT_EQ(err, RoutineSucceeded);
  EXPECT_EQ(status, 0);
  // The block Title overrides the general one, Comment comes from the general part, encoded values
  // are decoded, and Long~1 and Long~2 are joined onto Long; Lost~1, which has no base key,
  // omx_private, OMX_Extra, Omx_Other and OMX _Inner are all dropped.
  std::string longtext;
  // Rebuilds in C++ the same 2500 characters that the python code stored across the three Long
  // keys.
  for (int i = 0; i < 500; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d,", i);
    longtext += buf;
  }
  // Iteration: Title (table), then the unmatched keys ascending.
  EXPECT_EQ(ListInKeyOrder("i1"), "Title=block title\nComment=from general\nEmpty=\n"
                                  "Escapes=a;b{c}\\d\nLong=" +
                                      longtext + "\nQuoted= x \n");
  Close(s);
}

TEST_F(ListsTest, ReadHeaderKeepsOtherElementsOfExistingList) {
  Py(R"PY(
write("in.omx", data_block(1, [("Title", "t"), ("Dummy", "0")]))
)PY");
  int err = 0, status = 0;
  ASSERT_EQ(omx_new_header("i1"), 1);
  ASSERT_EQ(omx_add_header_element("i1", "Title", "old", &err, &status), 1);
  ASSERT_EQ(omx_add_header_element("i1", "Kept", "k", &err, &status), 1);
  int s = Open("in.omx", "read");
  // Reading into the existing list named I1 replaces the value of Title, adds Dummy from the block
  // and keeps Kept, which the block does not contain.
  ASSERT_EQ(omx_read_header(s, 1, 1, "I1", &err, &status), 1);
  EXPECT_EQ(ListInKeyOrder("i1"), "Title=t\nDummy=0\nKept=k\n");
  Close(s);
}

TEST_F(ListsTest, ReadHeaderOfMissingImageFailsAndLeavesNewList) {
  Py(R"PY(
write("in.omx", data_block(1, [("Title", "t")]))
)PY");
  int s = Open("in.omx", "read");
  int err = 0, status = 0;
  // Image 7 does not exist: the read fails with CouldNotFindHeader and status 100, yet the list
  // fresh has been created and is empty.
  EXPECT_EQ(omx_read_header(s, 7, 1, "fresh", &err, &status), 0);
  EXPECT_EQ(err, CouldNotFindHeader);
  EXPECT_EQ(status, 100);
  EXPECT_EQ(ListInKeyOrder("fresh"), "");
  // Memory 2 has no chain at all.
  err = status = 0;
  EXPECT_EQ(omx_read_header(s, 1, 2, "fresh", &err, &status), 0);
  EXPECT_EQ(err, CouldNotFindHeader);
  Close(s);
}

TEST_F(ListsTest, ReadHeaderFailuresReturnZeroWithErrorValue) {
  struct Case {
    const char *name;
    int stream;
    int err;
  };
  // Streams 25 and -1 are out of range; stream 3 is in range but has no file open, which gives a
  // different error.
  const Case cases[] = {{"stream out of range", 25, InvalidStream},
                        {"negative stream", -1, InvalidStream},
                        {"no file open", 3, NoFileOpen}};
  for (const Case &c : cases) {
    int err = 0, status = 0;
    EXPECT_EQ(omx_read_header(c.stream, 1, 1, "h", &err, &status), 0) << c.name;
    EXPECT_EQ(err, c.err) << c.name;
    EXPECT_EQ(status, 100) << c.name;
  }
  // The pointers may be NULL.
  EXPECT_EQ(omx_read_header(25, 1, 1, "h", nullptr, nullptr), 0);
  int err = 0, status = 0;
  // With both a null name and an invalid stream, the error reported is CouldNotCreateHeader.
  EXPECT_EQ(omx_read_header(25, 1, 1, nullptr, &err, &status), 0);
  EXPECT_EQ(err, CouldNotCreateHeader);
}

// ---------------------------------------------------------------------------
// Writing a list into a block
// ---------------------------------------------------------------------------
TEST_F(ListsTest, WriteHeaderStoresElementsAsTextValuesInKeyOrder) {
  int err = -1, status = -1;
  ASSERT_EQ(omx_new_header("o"), 1);
  std::string longtext;
  // About 300 words make a value long enough that the writer must continue it in further keys,
  // which the python code checks through Long~1 and a Long of at most 1023 characters.
  for (int i = 0; i < 300; ++i) longtext += "word" + std::to_string(i) + " ";
  struct Pair {
    const char *key;
    std::string value;
  };
  // The values exercise the writer's encoding: blanks inside, an empty value, separators and
  // braces, a backslash, leading and trailing blanks, a line break and a long text.
  const std::vector<Pair> pairs = {{"Zeta", "z z"},         {"Dummy", "0"},
                                   {"Dim_1", "3"},          {"Title", ""},
                                   {"Escapes", "a;b{c}\\d"}, {"Quoted", " x "},
                                   {"Lines", "one\ntwo"},   {"Long", longtext}};
  for (const Pair &p : pairs)
    ASSERT_EQ(omx_add_header_element("o", p.key, p.value.c_str(), &err, &status), 1);
  int s = Open("out.omx", "new");
  ASSERT_EQ(omx_write_header(s, 1, 1, "o", &err, &status), 1) << err;
  EXPECT_EQ(err, RoutineSucceeded);
  EXPECT_EQ(status, 0);
  Close(s);
  // The python code asserts the three library keys lead the block, and that the empty value is
  // stored as "", ; as \:, braces as \( and \), a backslash doubled, the line break as \l and a
  // value with outer blanks in quotes.
  std::string out = Py(R"PY(
blocks = read_omx("out.omx")
assert len(blocks) == 1, len(blocks)
keys = blocks[0]
# library keys first, then the block's keys in key order
assert [k for k, _, _ in keys[:3]] == ["OMX_DataBlockID", "OMX_BinarySize", "OMX_HeaderSize"], keys[:3]
raw = dict((k, r) for k, r, _ in keys)
assert raw["Title"] == '""', raw["Title"]
assert raw["Escapes"] == "a\\:b\\(c\\)\\\\d", raw["Escapes"]
assert raw["Quoted"] == '" x "', raw["Quoted"]
assert raw["Lines"] == "one\\ltwo", raw["Lines"]
assert "Long~1" in raw and len(raw["Long"]) <= 1023, len(raw["Long"])
for k, v in user_keys(keys):
    print("%s=%s" % (k, v))
)PY");
  // Order: Dim_1, Title and Dummy from the table groups, then the unmatched keys in ascending
  // order: Escapes, Lines, Long, Quoted, Zeta.
  EXPECT_EQ(out, "Dim_1=3\nTitle=\nDummy=0\nEscapes=a;b{c}\\d\nLines=one\ntwo\nLong=" + longtext +
                     "\nQuoted= x \nZeta=z z\n");
}

TEST_F(ListsTest, HeaderRoundTripsThroughListsInKeyOrder) {
  Py(R"PY(
write("in.omx", general([("Comment", "general")]) +
      data_block(1, [("Zeta", "last"), ("Dummy", "-1"), ("Title", encode("a;b {x}")),
                     ("Offset_1", "2.5"), ("History-1", encode('prog "x y"')), ("Dim_1", "2")]))
)PY");
  int err = 0, status = 0;
  int in = Open("in.omx", "read");
  ASSERT_EQ(omx_read_header(in, 1, 1, "pass", &err, &status), 1) << err;
  Close(in);
  const std::string order = ListInKeyOrder("pass");
  // Table groups come first, Dim_1, Title, Dummy, Offset_1 and History-1 in that order, then the
  // unmatched Comment and Zeta in ascending order.
  EXPECT_EQ(order, "Dim_1=2\nTitle=a;b {x}\nDummy=-1\nOffset_1=2.5\nHistory-1=prog \"x y\"\n"
                   "Comment=general\nZeta=last\n");
  int out = Open("out.omx", "new");
  ASSERT_EQ(omx_write_header(out, 1, 1, "pass", &err, &status), 1) << err;
  Close(out);
  // The file holds the keys in the iteration order of the list.
  std::string listed = Py(R"PY(
for k, v in user_keys(read_omx("out.omx")[0]):
    print("%s=%s" % (k, v))
)PY");
  EXPECT_EQ(listed, order);
  // And reads back into an equal list.
  int again = Open("out.omx", "read");
  // The reread list also holds HeaderID, Image and Size written by the writer; HeaderID matches H*
  // and follows History-1, while Image and Size sort among the unmatched keys between Comment and
  // Zeta.
  ASSERT_EQ(omx_read_header(again, 1, 1, "back", &err, &status), 1) << err;
  // The writer's compatibility keys come back as well (they are no library
  // keys); everything else is as it was.
  EXPECT_EQ(ListInKeyOrder("back"), "Dim_1=2\nTitle=a;b {x}\nDummy=-1\nOffset_1=2.5\n"
                                    "History-1=prog \"x y\"\nHeaderID=OH:000001:000000:000000\n"
                                    "Comment=general\nImage=1\nSize=0\nZeta=last\n");
  Close(again);
}

TEST_F(ListsTest, WriteHeaderRefusesLibraryKeysInAnyCase) {
  // Also as the key comparison sees keys: a reader drops the blank before
  // " OMX_BinaryFileName" and would take it as the library key.
  for (const char *key : {"OMX_DataBlocks", "omx_datablocks", "Omx_Anything", " OMX_BinaryFileName",
                          "OMX _DataKey-1"}) {
    int err = 0, status = 0;
    // new_header empties o in each round, so the list holds only Title and the one library key
    // under test.
    ASSERT_EQ(omx_new_header("o"), 1);
    ASSERT_EQ(omx_add_header_element("o", "Title", "t", &err, &status), 1);
    ASSERT_EQ(omx_add_header_element("o", key, "5", &err, &status), 1);
    int s = Open("out.omx", "new");
    EXPECT_EQ(omx_write_header(s, 1, 1, "o", &err, &status), 0) << key;
    EXPECT_EQ(err, CouldNotInsertSymbol) << key;
    EXPECT_EQ(status, 100) << key;
    // Nothing was written: the block was not even created.
    EXPECT_EQ(omx_test_header(s, 1, 1, &err, &status), 0) << key;
    Close(s);
  }
}

TEST_F(ListsTest, WriteHeaderRefusesABlockWhoseWriteFailed) {
  // Two blocks without arrays written by the tests' own writer, then an
  // array for the first that its place cannot hold: that block is never
  // written again, so a header list given to it is refused, and the file
  // stays as it was.
  Py(R"PY(
write("in.omx", data_block(1, [("Title", "one")]) + data_block(2, [("Title", "two")]))
)PY");
  // The whole file is kept byte for byte so the final check can prove that the failed writes
  // changed nothing.
  const std::string before = omxtest::ReadFile(Path("in.omx"));
  int err = 0, status = 0;
  int s = Open("in.omx", "old");
  std::vector<float> big(4096, 5.0f);
  long dim[] = {2, 64, 64};
  omx_write_data(s, 1, 1, dim, big.data(), MFloat, &err, &status);
  ASSERT_EQ(err, WriteDataError);
  ASSERT_EQ(omx_new_header("o"), 1);
  ASSERT_EQ(omx_add_header_element("o", "Title", "lost", &err, &status), 1);
  // A write_header to the block whose array write failed is refused with the same WriteDataError.
  EXPECT_EQ(omx_write_header(s, 1, 1, "o", &err, &status), 0);
  EXPECT_EQ(err, WriteDataError);
  EXPECT_EQ(status, 100);
  Close(s);
  EXPECT_TRUE(omxtest::ReadFile(Path("in.omx")) == before) << "the file changed";
}

TEST_F(ListsTest, WriteHeaderFailures) {
  int err = 0, status = 0;
  int s = Open("out.omx", "new");
  EXPECT_EQ(omx_write_header(s, 1, 1, "none", &err, &status), 0);
  EXPECT_EQ(err, CouldNotFindHeaderKey);
  EXPECT_EQ(status, 100);
  EXPECT_EQ(omx_write_header(s, 1, 1, "none", nullptr, nullptr), 0);
  ASSERT_EQ(omx_new_header("o"), 1);
  // Each of these keys is refused with CouldNotInsertSymbol: one holds a semicolon, one has the
  // form of a continuation key, one starts with #; the block is not created in any round.
  for (const char *bad : {"Bad;Key", "Title~1", "#Comment"}) {
    // Each round empties o, so the list holds Good and the single bad key under test.
    ASSERT_EQ(omx_new_header("o"), 1);
    ASSERT_EQ(omx_add_header_element("o", "Good", "v", &err, &status), 1);
    ASSERT_EQ(omx_add_header_element("o", bad, "v", &err, &status), 1);
    err = status = 0;
    EXPECT_EQ(omx_write_header(s, 1, 1, "o", &err, &status), 0) << bad;
    EXPECT_EQ(err, CouldNotInsertSymbol) << bad;
    EXPECT_EQ(status, 100) << bad;
    EXPECT_EQ(omx_test_header(s, 1, 1, &err, &status), 0) << bad;
  }
  ASSERT_EQ(omx_new_header("o"), 1);
  ASSERT_EQ(omx_add_header_element("o", "Title", "t", &err, &status), 1);
  err = status = 0;
  // Stream 25 is out of range, and the error is reported even though o is a valid list.
  EXPECT_EQ(omx_write_header(25, 1, 1, "o", &err, &status), 0);
  EXPECT_EQ(err, InvalidStream);
  EXPECT_EQ(status, 100);
  Close(s);

  Py(R"PY(
write("ro.omx", data_block(1, [("Title", "t")]))
)PY");
  int ro = Open("ro.omx", "read");
  err = status = 0;
  // o still holds Title from above; a stream opened for reading gives FileIsNotWritable.
  EXPECT_EQ(omx_write_header(ro, 1, 1, "o", &err, &status), 0);
  EXPECT_EQ(err, FileIsNotWritable);
  EXPECT_EQ(status, 100);
  Close(ro);
}

TEST_F(ListsTest, WriteHeaderReplacesValuesOfExistingBlock) {
  Py(R"PY(
write("io.omx", data_block(1, [("Title", "old"), ("Dummy", "0")], minimum=8192))
)PY");
  int err = 0, status = 0;
  ASSERT_EQ(omx_new_header("o"), 1);
  // TITLE matches the block's Title, so its value is replaced while the file keeps the spelling
  // Title and its place; Dummy is untouched and Center_1 is appended after it.
  ASSERT_EQ(omx_add_header_element("o", "TITLE", "new", &err, &status), 1);
  ASSERT_EQ(omx_add_header_element("o", "Center_1", "5", &err, &status), 1);
  int s = Open("io.omx", "old");
  ASSERT_EQ(omx_write_header(s, 1, 1, "o", &err, &status), 1) << err;
  Close(s);
  std::string out = Py(R"PY(
for k, v in user_keys(read_omx("io.omx")[0]):
    print("%s=%s" % (k, v))
)PY");
  EXPECT_EQ(out, "Title=new\nDummy=0\nCenter_1=5\n");
}

TEST_F(ListsTest, DebugFlagTracesBlockTransfers) {
  Py(R"PY(
write("in.omx", data_block(1, [("Title", "t")]))
)PY");
  int s = Open("in.omx", "read");
  int err = 0, status = 0;
  // With the debug flag set, each block transfer is traced on stdout: elements in the same form as
  // a level-2 listing, and on failure the error name and an END line with the status.
  header_debug(1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(omx_read_header(s, 1, 1, "h", &err, &status), 1);
  EXPECT_EQ(omx_read_header(s, 5, 1, "h", &err, &status), 0);
  std::string out = testing::internal::GetCapturedStdout();
  // The flag is cleared before the third read, which must print nothing.
  header_debug(0);
  EXPECT_NE(out.find("   'Title' = 't'\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nCouldNotFindHeader\nomx_read_header END (status=100)\n"),
            std::string::npos)
      << out;
  testing::internal::CaptureStdout();
  EXPECT_EQ(omx_read_header(s, 1, 1, "h", &err, &status), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  Close(s);
}

}  // namespace
