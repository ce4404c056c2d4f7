// The key-order walk of the block writer: the grouped walk gives exactly the
// order of the plain scanning walk (kept below as the reference) over random
// headers and wildcard tables, also with the list, the flags and the table
// changed between steps; a shorter table set during a walk is never read
// past its end; and large headers are written in linear time, in the order
// that a python3 check derives from the ordering rules.
#include <chrono>
#include <climits>
#include <deque>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "omxio_files_test_util.h"

namespace {

using omxtest::OmxTest;
using omxtest::PyResult;
using omxtest::RunPython;

// The scanning walk: for each step the list is scanned from its first unread
// symbol for the pattern at KeyOrderNo, the position advancing while a
// pattern gives none (position kept within the table in use).
namespace scan {

void clear(DBlock *b) {
  for (SElement *s = b->SymbolList; s; s = s->Next) s->Flags.Read = 0;
  b->KeyOrderNextSymbol = b->SymbolList;
  b->KeyOrderNo = 0;
}

void copy_format(DBlock *b, std::vector<SElement *> *out) {
  SElement *s = b->KeyOrderNextSymbol;
  for (; s && s->Key.compare(0, 4, "OMX_") == 0; s = s->Next) {
    s->Flags.Read = 1;
    out->push_back(s);
  }
  b->KeyOrderNextSymbol = s;
}

SElement *wild(DBlock *b, const char *pattern) {
  while (b->KeyOrderNextSymbol && b->KeyOrderNextSymbol->Flags.Read)
    b->KeyOrderNextSymbol = b->KeyOrderNextSymbol->Next;
  for (SElement *s = b->KeyOrderNextSymbol; s; s = s->Next) {
    if (s->Flags.Read) continue;
    if (!pattern || keyorder_compare(s->Key.c_str(), pattern) == 0) {
      s->Flags.Read = 1;
      return s;
    }
  }
  return nullptr;
}

SElement *next(DBlock *b) {
  const char **table = keyorder_table();
  if (b->KeyOrderNo < 0) b->KeyOrderNo = 0;
  for (short i = 0; i < b->KeyOrderNo; ++i)
    if (!table[i]) {
      b->KeyOrderNo = i;
      break;
    }
  for (;;) {
    const char *pattern = b->KeyOrderNo < SHRT_MAX ? table[b->KeyOrderNo] : nullptr;
    SElement *found = wild(b, pattern);
    if (found || !pattern) return found;
    ++b->KeyOrderNo;
  }
}

}  // namespace scan

std::string key_of(const SElement *s) { return s ? s->Key : "<none>"; }

// Index of s in the list of b; -1 for none, -2 for a symbol not in the list.
long index_in(const DBlock &b, const SElement *s) {
  if (!s) return -1;
  long i = 0;
  for (const SElement *e = b.SymbolList; e; e = e->Next, ++i)
    if (e == s) return i;
  return -2;
}

// The list with its read flags, and the walk position, as text.
std::string walk_state(const DBlock &b) {
  std::string out = "no=" + std::to_string(b.KeyOrderNo) +
                    " next=" + std::to_string(index_in(b, b.KeyOrderNextSymbol)) + " |";
  for (const SElement *e = b.SymbolList; e; e = e->Next) out += " " + e->Key + (e->Flags.Read ? "+" : "-");
  return out;
}

// Random keys and patterns over a small alphabet, so that patterns match
// often, in many ways (wildcards in front, inside and at the end, blanks and
// case that the comparison drops), and some keys begin with "OMX_".
struct Random {
  explicit Random(unsigned seed) : rng(seed) {}
  std::mt19937 rng;
  unsigned below(unsigned n) { return static_cast<unsigned>(rng() % n); }
  char pick(const char *alphabet) { return alphabet[below(static_cast<unsigned>(std::strlen(alphabet)))]; }
  std::string key() {
    std::string k;
    unsigned len = 1 + below(5);
    for (unsigned j = 0; j < len; ++j) k += pick("ABab_1H*");
    if (below(6) == 0) k = std::string(keyorder_DefaultTable[below(38)]).substr(0, 1 + below(8)) + k;
    if (below(8) == 0) k = "OMX_" + k;
    if (below(10) == 0) {
      size_t at = below(static_cast<unsigned>(k.size()));
      std::string spaced(k, 0, at);
      spaced.push_back(' ');
      spaced.append(k, at, std::string::npos);
      k.swap(spaced);
    }
    return k;
  }
  std::string pattern() {
    if (below(8) == 0) return keyorder_DefaultTable[below(38)];
    std::string p;
    unsigned len = below(5);
    for (unsigned j = 0; j < len; ++j) p += pick("ABab_1H**  ");
    return p;
  }
};

// Tables set by the tests stay valid until the test ends.
struct Tables {
  std::deque<std::vector<std::string>> texts;
  std::deque<std::vector<const char *>> tables;
  // Sets a random table (sometimes the default one); returns it as text.
  std::string set_random(Random &r) {
    if (r.below(5) == 0) {
      omx_keyorder_set_table(nullptr);
      return "<default>";
    }
    texts.emplace_back();
    tables.emplace_back();
    unsigned n = r.below(10);
    std::string shown;
    for (unsigned i = 0; i < n; ++i) texts.back().push_back(r.pattern());
    for (const std::string &p : texts.back()) {
      tables.back().push_back(p.c_str());
      shown += "'" + p + "' ";
    }
    tables.back().push_back(nullptr);
    omx_keyorder_set_table(tables.back().data());
    return shown;
  }
};

// Two blocks with the same keys: one walked by the library, one by the
// scanning walk.
struct Twin {
  DBlock mine, ref;
  bool insert(const std::string &k, const char *value = "v") {
    return insert_symbol(&mine, k.c_str(), value, nullptr) == 0 &&
           insert_symbol(&ref, k.c_str(), value, nullptr) == 0;
  }
  // Starts both walks as the writer does: flags cleared, leading "OMX_" keys
  // taken. The keys taken, as text, for each side.
  std::pair<std::string, std::string> start() {
    unsigned long count = 0;
    keyorder_clear_symbol_readflags(&mine, &count);
    scan::clear(&ref);
    std::vector<SElement *> a(count + 1), b;
    SElement **fill = a.data();
    keyorder_copy_formatsymbols(&mine, &fill);
    scan::copy_format(&ref, &b);
    std::pair<std::string, std::string> taken;
    for (SElement **e = a.data(); e < fill; ++e) taken.first += (*e)->Key + " ";
    for (SElement *e : b) taken.second += e->Key + " ";
    return taken;
  }
  bool remove(const std::string &k) {
    return remove_symbol(&mine, k.c_str(), nullptr) == 0 && remove_symbol(&ref, k.c_str(), nullptr) == 0;
  }
};

class KeyOrderWalk : public OmxTest {};

// The flush sequence (clear, leading "OMX_" keys, steps to the end and
// beyond) over random headers and tables.
TEST_F(KeyOrderWalk, GivesTheOrderOfTheScanningWalk) {
  Tables tables;
  for (unsigned seed = 1; seed <= 3000; ++seed) {
    Random r(seed);
    std::string table = tables.set_random(r);
    Twin t;
    unsigned n = seed % 100 == 0 ? 400 : r.below(40);
    for (unsigned i = 0; i < n; ++i) ASSERT_TRUE(t.insert(r.key()));
    auto taken = t.start();
    ASSERT_EQ(taken.first, taken.second) << "seed " << seed;
    for (unsigned step = 0; step <= n + 2; ++step) {
      SElement *a = nullptr;
      ASSERT_EQ(keyorder_next_symbol(&t.mine, &a), 0);
      SElement *b = scan::next(&t.ref);
      ASSERT_EQ(key_of(a), key_of(b)) << "seed " << seed << " step " << step << " table " << table;
      ASSERT_EQ(walk_state(t.mine), walk_state(t.ref)) << "seed " << seed << " step " << step;
    }
  }
}

// Any mix of steps, single-pattern steps, insertions, deletions, updates,
// flag resets and new tables between the steps.
TEST_F(KeyOrderWalk, InterleavedChangesKeepTheOrderOfTheScanningWalk) {
  Tables tables;
  for (unsigned seed = 1; seed <= 1500; ++seed) {
    Random r(seed);
    std::string table = tables.set_random(r);
    Twin t;
    unsigned n = r.below(30);
    for (unsigned i = 0; i < n; ++i) ASSERT_TRUE(t.insert(r.key()));
    if (r.below(2)) {
      keyorder_clear_symbol_readflags(&t.mine, nullptr);
      scan::clear(&t.ref);
    }
    std::string log;
    for (unsigned op = 0; op < 120; ++op) {
      unsigned what = r.below(100);
      if (what < 50) {
        SElement *a = nullptr;
        ASSERT_EQ(keyorder_next_symbol(&t.mine, &a), 0);
        SElement *b = scan::next(&t.ref);
        log += " next";
        ASSERT_EQ(key_of(a), key_of(b)) << "seed " << seed << log << " table " << table;
      } else if (what < 60) {
        std::string p = r.pattern();
        const char *pattern = r.below(6) ? p.c_str() : nullptr;
        SElement *a = nullptr;
        ASSERT_EQ(keyorder_next_symbol_wild(&t.mine, pattern, &a), 0);
        SElement *b = scan::wild(&t.ref, pattern);
        log += " wild('" + (pattern ? p : std::string("NULL")) + "')";
        ASSERT_EQ(key_of(a), key_of(b)) << "seed " << seed << log;
      } else if (what < 68) {
        std::string k = r.key();
        log += " insert(" + k + ")";
        ASSERT_TRUE(t.insert(k));
      } else if (what < 71) {
        std::string k = r.key();
        log += " root(" + k + ")";
        ASSERT_EQ(insert_symbol_root(&t.mine, k.c_str(), "r", nullptr), 0);
        ASSERT_EQ(insert_symbol_root(&t.ref, k.c_str(), "r", nullptr), 0);
      } else if (what < 82) {
        // A symbol anywhere, or the first one (which moves the head).
        if (!t.ref.SymbolList) continue;
        unsigned size = 0;
        for (const SElement *e = t.ref.SymbolList; e; e = e->Next) ++size;
        unsigned at = what < 80 ? r.below(size) : 0;
        const SElement *e = t.ref.SymbolList;
        while (at-- > 0) e = e->Next;
        std::string k = e->Key;
        log += " remove(" + k + ")";
        ASSERT_TRUE(t.remove(k));
      } else if (what < 84) {
        if (!t.ref.SymbolList) continue;
        std::string k = t.ref.SymbolList->Key;
        log += " update(" + k + ")";
        ASSERT_TRUE(t.insert(k, "changed"));
      } else if (what < 89) {
        table = tables.set_random(r);
        log += " table(" + table + ")";
      } else if (what < 91) {
        // An entry of the table in use changed in place, then the table set again.
        if (tables.tables.empty() || tables.tables.back().size() < 2 ||
            keyorder_table() != tables.tables.back().data())
          continue;
        std::vector<std::string> &texts = tables.texts.back();
        size_t at = r.below(static_cast<unsigned>(texts.size()));
        texts[at] = r.pattern();
        tables.tables.back()[at] = texts[at].c_str();
        omx_keyorder_set_table(tables.tables.back().data());
        log += " entry(" + std::to_string(at) + "='" + texts[at] + "')";
      } else if (what < 95) {
        log += " clear";
        ASSERT_EQ(keyorder_clear_symbol_readflags(&t.mine, nullptr), 0);
        scan::clear(&t.ref);
      } else {
        log += " format";
        size_t size = 1;
        for (const SElement *e = t.mine.SymbolList; e; e = e->Next) ++size;
        std::vector<SElement *> mine(size), ref;
        SElement **fill = mine.data();
        ASSERT_EQ(keyorder_copy_formatsymbols(&t.mine, &fill), 0);
        scan::copy_format(&t.ref, &ref);
        ASSERT_EQ(static_cast<size_t>(fill - mine.data()), ref.size()) << "seed " << seed << log;
      }
      ASSERT_EQ(walk_state(t.mine), walk_state(t.ref)) << "seed " << seed << log;
    }
  }
}

// Two blocks walked in turn: each keeps its own order.
TEST_F(KeyOrderWalk, TwoBlocksWalkedInTurnKeepTheirOrder) {
  Tables tables;
  for (unsigned seed = 1; seed <= 300; ++seed) {
    Random r(seed);
    tables.set_random(r);
    Twin t1, t2;
    for (unsigned i = 0; i < 25; ++i) {
      ASSERT_TRUE(t1.insert(r.key()));
      ASSERT_TRUE(t2.insert(r.key()));
    }
    for (Twin *t : {&t1, &t2}) {
      auto taken = t->start();
      ASSERT_EQ(taken.first, taken.second) << "seed " << seed;
    }
    for (unsigned step = 0; step < 60; ++step) {
      Twin *t = r.below(2) ? &t1 : &t2;
      SElement *a = nullptr;
      keyorder_next_symbol(&t->mine, &a);
      ASSERT_EQ(key_of(a), key_of(scan::next(&t->ref))) << "seed " << seed << " step " << step;
      ASSERT_EQ(walk_state(t->mine), walk_state(t->ref));
    }
  }
}

// Fills the block, starts its walk as the writer does (flags cleared,
// leading "OMX_" keys taken) and returns its first step.
SElement *FirstStep(DBlock *block, std::initializer_list<const char *> keys) {
  for (const char *k : keys) EXPECT_EQ(insert_symbol(block, k, "v", nullptr), 0);
  unsigned long count = 0;
  keyorder_clear_symbol_readflags(block, &count);
  std::vector<SElement *> lead(count + 1);
  SElement **fill = lead.data();
  keyorder_copy_formatsymbols(block, &fill);
  SElement *s = nullptr;
  keyorder_next_symbol(block, &s);
  return s;
}

// A change of the list during a walk restarts it at the first entry with the
// read flags kept, also when the change leaves the walk's next symbol at the
// head of the list; a table changed in place and set again is followed from
// the next step on.
TEST_F(KeyOrderWalk, ChangesDuringTheWalkAreFollowed) {
  static const char *b_first[] = {"B*", nullptr};
  omx_keyorder_set_table(b_first);
  {
    DBlock block;
    SElement *s = FirstStep(&block, {"OMX_A", "Alpha", "Beta", "Bx"});
    ASSERT_EQ(key_of(s), "Beta");
    // Alpha becomes the first symbol; "Bb" comes in before "Beta".
    ASSERT_EQ(remove_symbol(&block, "OMX_A", nullptr), 0);
    ASSERT_EQ(insert_symbol(&block, "Bb", "v", nullptr), 0);
    std::vector<std::string> rest;
    for (keyorder_next_symbol(&block, &s); s; keyorder_next_symbol(&block, &s)) rest.push_back(s->Key);
    EXPECT_EQ(rest, (std::vector<std::string>{"Bb", "Bx", "Alpha"}));
  }
  {
    // The same after the leading keys are taken again without clearing the flags.
    DBlock block;
    SElement *s = FirstStep(&block, {"OMX_A", "Alpha", "Beta", "Bx"});
    ASSERT_EQ(key_of(s), "Beta");
    ASSERT_EQ(insert_symbol(&block, "Bb", "v", nullptr), 0);
    std::vector<SElement *> lead(6);
    SElement **fill = lead.data();
    keyorder_copy_formatsymbols(&block, &fill);
    EXPECT_EQ(fill - lead.data(), 1);
    std::vector<std::string> rest;
    for (keyorder_next_symbol(&block, &s); s; keyorder_next_symbol(&block, &s)) rest.push_back(s->Key);
    EXPECT_EQ(rest, (std::vector<std::string>{"Bb", "Bx", "Alpha"}));
  }
  std::vector<const char *> table = {"A*", "B*", nullptr};
  omx_keyorder_set_table(table.data());
  {
    DBlock block;
    SElement *s = FirstStep(&block, {"OMX_A", "Alpha", "Beta", "Ca", "Cb"});
    ASSERT_EQ(key_of(s), "Alpha");
    table[1] = "C*";
    omx_keyorder_set_table(table.data());
    std::vector<std::string> rest;
    for (keyorder_next_symbol(&block, &s); s; keyorder_next_symbol(&block, &s)) rest.push_back(s->Key);
    EXPECT_EQ(rest, (std::vector<std::string>{"Ca", "Cb", "Beta"}));
  }
  omx_keyorder_set_table(nullptr);
}

// A table replaced by a shorter one during a walk: the position behind the
// new table's end entry becomes that end entry; a table long enough goes on
// from the position. The tables live on the heap at their exact length, so
// a read past the end would be caught by the address sanitizer.
TEST_F(KeyOrderWalk, ShorterTableSetDuringTheWalkIsReadOnlyUpToItsEnd) {
  struct Case {
    std::vector<std::string> shorter;
    bool other_block_between;  // another block walked between the table change and the step
    short no_after;            // position after the next step
    std::vector<std::string> rest;
  };
  std::vector<std::string> p00_24;
  for (int i = 0; i < 25; ++i) p00_24.push_back((i < 10 ? "P0" : "P") + std::to_string(i));
  std::vector<std::string> with_x2 = p00_24;
  with_x2.push_back("X2");
  const Case cases[] = {
      {{}, false, 0, {"Q", "X1", "X2"}},
      {{}, true, 0, {"Q", "X1", "X2"}},
      {{"X*"}, false, 1, {"Q", "X1", "X2"}},
      {{"X*"}, true, 1, {"Q", "X1", "X2"}},
      {with_x2, false, 25, {"X2", "Q", "X1"}},
      {with_x2, true, 25, {"X2", "Q", "X1"}},
  };
  std::vector<std::string> long_texts;
  for (int i = 0; i < 30; ++i) long_texts.push_back((i < 10 ? "P0" : "P") + std::to_string(i));
  for (const Case &c : cases) {
    auto long_table = std::make_unique<const char *[]>(31);
    for (int i = 0; i < 30; ++i) long_table[i] = long_texts[i].c_str();
    long_table[30] = nullptr;
    omx_keyorder_set_table(long_table.get());
    DBlock block, other;
    for (const char *k : {"X2", "P25", "Q", "P05", "X1"}) ASSERT_EQ(insert_symbol(&block, k, "v", nullptr), 0);
    for (const char *k : {"P01", "P02"}) ASSERT_EQ(insert_symbol(&other, k, "v", nullptr), 0);
    keyorder_clear_symbol_readflags(&block, nullptr);
    SElement *s = nullptr;
    keyorder_next_symbol(&block, &s);
    ASSERT_EQ(key_of(s), "P05");
    keyorder_next_symbol(&block, &s);
    ASSERT_EQ(key_of(s), "P25");
    ASSERT_EQ(block.KeyOrderNo, 25);

    auto shorter = std::make_unique<const char *[]>(c.shorter.size() + 1);
    for (size_t i = 0; i < c.shorter.size(); ++i) shorter[i] = c.shorter[i].c_str();
    shorter[c.shorter.size()] = nullptr;
    omx_keyorder_set_table(shorter.get());
    long_table.reset();  // the old table is gone
    if (c.other_block_between) {
      keyorder_clear_symbol_readflags(&other, nullptr);
      keyorder_next_symbol(&other, &s);
      keyorder_next_symbol(&other, &s);
    }
    std::vector<std::string> rest;
    keyorder_next_symbol(&block, &s);
    EXPECT_EQ(block.KeyOrderNo, c.no_after) << c.shorter.size();
    for (; s; keyorder_next_symbol(&block, &s)) rest.push_back(s->Key);
    EXPECT_EQ(rest, c.rest) << c.shorter.size() << " " << c.other_block_between;
    EXPECT_EQ(block.KeyOrderNo, static_cast<short>(c.shorter.size()));
    omx_keyorder_set_table(nullptr);
  }
}

// A position outside any table (a negative one, or one far behind the end)
// is taken as the nearest entry of the table in use.
TEST_F(KeyOrderWalk, PositionOutsideTheTableIsKeptWithinIt) {
  struct Case {
    short no;
    std::vector<std::string> order;
  };
  const Case cases[] = {
      {-5, {"Title", "Dummy", "Alpha", "Zeta"}},
      {SHRT_MAX, {"Alpha", "Dummy", "Title", "Zeta"}},
      {500, {"Alpha", "Dummy", "Title", "Zeta"}},
  };
  for (const Case &c : cases) {
    DBlock block;
    for (const char *k : {"Zeta", "Dummy", "Alpha", "Title"}) ASSERT_EQ(insert_symbol(&block, k, "v", nullptr), 0);
    keyorder_clear_symbol_readflags(&block, nullptr);
    block.KeyOrderNo = c.no;
    std::vector<std::string> order;
    SElement *s = nullptr;
    for (keyorder_next_symbol(&block, &s); s; keyorder_next_symbol(&block, &s)) order.push_back(s->Key);
    EXPECT_EQ(order, c.order) << c.no;
    EXPECT_EQ(block.KeyOrderNo, 38) << c.no;
  }
}

// The python3 check of the key order of the first header of a file: the
// leading "OMX_" keys, then for each pattern of the table the keys that
// match it in list order (the keys sorted upper-cased), then the rest; the
// matching follows the rules of the wildcard comparison.
const char *kOrderCheck = R"PY(
def reduce(s):
    return "".join(c.upper() for c in s[:64] if 33 <= ord(c) <= 126)

def match(k, p):
    i = j = 0
    diff = False
    while True:
        if j < len(p) and p[j] == "*":
            while j < len(p) and p[j] == "*":
                j += 1
            c = p[j] if j < len(p) else None
            while i < len(k) and k[i] != c:
                i += 1
            continue
        if j == len(p):
            return i == len(k) and not diff
        if i == len(k):
            return False
        if k[i] != p[j]:
            diff = True
        i += 1
        j += 1

def check(name, table):
    order = [k for k, v in parse(open(name, "rb").read())[0]]
    lead = 0
    while lead < len(order) and order[lead].startswith("OMX_"):
        lead += 1
    rest = order[lead:]
    assert not any(k.startswith("OMX_") for k in rest)
    remaining = sorted(rest, key=lambda k: k.upper().encode("latin-1"))
    reduced = {k: reduce(k) for k in remaining}
    want = []
    for p in table:
        rp = reduce(p)
        taken = [k for k in remaining
                 if (rp[:1] == "*" or reduced[k][:1] == rp[:1]) and match(reduced[k], rp)]
        want += taken
        taken = set(taken)
        remaining = [k for k in remaining if k not in taken]
    want += remaining
    assert order[lead:] == want, [(i, a, b) for i, (a, b) in enumerate(zip(order[lead:], want)) if a != b][:5]
    return len(order)
)PY";

std::string table_as_python(const char **table) {
  std::string out = "[";
  for (size_t i = 0; table[i]; ++i) out += std::string(i ? ", " : "") + "'" + table[i] + "'";
  return out + "]";
}

// Writes one header of n keys (four kinds, so that the matches of several
// patterns stand behind many keys that match nothing) and returns the
// seconds the close took.
double WriteManyKeys(const std::string &name, long n, int *status) {
  int err = 0;
  *status = -1;
  int s = omxtest::Open(name, "new", &err);
  if (s < 0) return 0;
  const char *kinds[] = {"Aux", "Monitor", "History-", "Zed", "Sample*5", "Ha1"};
  for (long i = 0; i < n; ++i) {
    std::string key = kinds[i % 6] + std::to_string(i / 6);
    if (!omxtest::WriteKey(s, 1, 1, key.c_str(), "v", &err)) return 0;
  }
  auto t0 = std::chrono::steady_clock::now();
  *status = omxtest::Close(s);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST_F(KeyOrderWalk, HundredThousandKeyHeaderIsWrittenQuicklyInKeyOrder) {
  int status = 0;
  double seconds = WriteManyKeys(dir + "/big.omx", 100000, &status);
  ASSERT_EQ(status, 0);
  // Scanning the list anew for every key takes minutes here.
  EXPECT_LT(seconds, 30.0);
  std::printf("closing a header of 100000 keys: %.3f s\n", seconds);
  PyResult r = RunPython(dir, std::string(kOrderCheck) + "n = check('big.omx', " +
                                  table_as_python(keyorder_DefaultTable) +
                                  ")\nassert n == 100000 + 6, n\nprint('ok')\n");
  EXPECT_EQ(r.status, 0) << r.out;
}

TEST_F(KeyOrderWalk, LargeHeaderFollowsAWildcardTable) {
  static const char *table[] = {"*5", "Mon*7", "H*-*", "Aux*", "Z*1*", "**9", "sample *", nullptr};
  omx_keyorder_set_table(table);
  int status = 0;
  WriteManyKeys(dir + "/wild.omx", 12000, &status);
  ASSERT_EQ(status, 0);
  PyResult r = RunPython(dir, std::string(kOrderCheck) + "check('wild.omx', " +
                                  table_as_python(table) + ")\nprint('ok')\n");
  EXPECT_EQ(r.status, 0) << r.out;
}

}  // namespace
