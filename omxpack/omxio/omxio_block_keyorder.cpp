// The order in which header keys are written: a table of key patterns with
// "*" wildcards, walked over a block's symbols.
#include <cctype>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "omxio_errors.h"
#include "omxio_files.h"
#include "omxio_files_internal.h"
#include "omxio_symbol_internal.h"

const char *keyorder_DefaultTable[] = {
    "ByteOrder",   "DataType",   "DataRasterConfiguration", "Dim_*",       "Title",
    "Time",        "Intensity*", "ExposureTime",            "Dummy",       "DDummy",
    "Offset_*",    "Center_*",   "BSize_*",                 "PSize_*",     "Sample*",
    "WaveLength",  "DetectorRotation_*", "Projection*",     "Raster*",     "AxisType_*",
    "Norm*",       "Attenuator*", "Detector*",              "Experiment*", "Gestion*",
    "Machine*",    "Monitor*",   "Msensi*",                 "Optics*",     "Proposal*",
    "Psic*",       "Session*",   "Pslit*",                  "Slit*",       "Station*",
    "History-*",   "HS32*",      "H*",                      nullptr};

namespace {
const char **KeyOrderTable = nullptr;
unsigned long TableGeneration = 0;  // counts the tables set, so a walk notices a new one
constexpr size_t kCompareLen = OmxMaxKeyLen + 1;
}  // namespace

const char **keyorder_table(void) { return KeyOrderTable ? KeyOrderTable : keyorder_DefaultTable; }

void keyorder_setkeyordertable(const char **table) {
  KeyOrderTable = table;
  ++TableGeneration;
}

void omx_keyorder_set_table(const char **table) { keyorder_setkeyordertable(table); }

// Wildcard match without backtracking: at a "*" the key advances to the
// first occurrence of the pattern character behind it.
int keyorder_wildcmp(const char *key, const char *pattern) {
  if (!key && !pattern) return 0;
  if (!pattern) return 1;
  if (!key) return -1;
  const unsigned char *k = reinterpret_cast<const unsigned char *>(key);
  const unsigned char *p = reinterpret_cast<const unsigned char *>(pattern);
  int result = 0;
  for (;;) {
    if (*p == '*') {
      while (*p == '*') ++p;
      while (*k && *k != *p) ++k;
      continue;
    }
    if (!*p) return (*k || result) ? (result ? result : 1) : 0;
    if (*k != *p && !result) result = *k < *p ? -1 : 1;
    if (!*k) return result;
    ++k;
    ++p;
  }
}

char *keyorder_strcolup(char *buffer, unsigned long buflen, const char *string) {
  if (!buffer || buflen == 0) return buffer;
  size_t out = 0;
  if (string)
    for (unsigned long i = 0; i + 1 < buflen && string[i]; ++i) {
      unsigned char c = static_cast<unsigned char>(string[i]);
      if (is_key_character(c)) buffer[out++] = static_cast<char>(std::toupper(c));
    }
  buffer[out] = '\0';
  return buffer;
}

int keyorder_compare(const char *key, const char *criterion) {
  char k[kCompareLen], c[kCompareLen];
  return keyorder_wildcmp(key ? keyorder_strcolup(k, sizeof k, key) : nullptr,
                          criterion ? keyorder_strcolup(c, sizeof c, criterion) : nullptr);
}

// ---------------------------------------------------------------------------
// The walk over a block's symbols
// ---------------------------------------------------------------------------
//
// The walk gives, from the table entry KeyOrderNo on, every unread symbol
// that matches the entry in list order, then the same for the next entry, and
// at the end entry every unread symbol. Scanning the list anew for every
// step makes writing a header quadratic in its keys, so the first step of a
// walk sorts the unread symbols once into groups, each symbol into the group
// of the first entry it matches, and the steps then hand the groups out in
// table order. The grouping stays valid only while nothing else changes the
// walk: every change of the symbol list resets it (KeyOrderNo 0,
// KeyOrderNextSymbol the first symbol), and a new table is seen through its
// generation, so a grouping is used only when the block's walk still stands
// exactly where the last step left it. A walk that stands at entry 0 with
// KeyOrderNextSymbol at the first symbol cannot be told apart from a reset
// one; it takes its steps by scanning, as the first step of a written block
// never does (its leading "OMX_" keys are already taken).
namespace {

struct BlockWalk {
  const DBlock *block = nullptr;  // none: no grouping
  const char **table = nullptr;
  unsigned long generation = 0;
  short end = 0;                  // index of the table's end entry (at most SHRT_MAX)
  // The block's walk as the last step left it.
  short no = 0;
  const SElement *next = nullptr;
  const SElement *head = nullptr;
  // The symbols unread when the grouping was made, by group, in list order
  // within a group, with the table entry of each group.
  std::vector<SElement *> order;
  std::vector<short> entry;
  size_t pos = 0;
};

BlockWalk Walk;

void drop_walk() {
  Walk.block = nullptr;
  std::vector<SElement *>().swap(Walk.order);
  std::vector<short>().swap(Walk.entry);
  Walk.pos = 0;
}

// True when the grouping belongs to block and its walk stands where the last
// step left it, with the same table.
bool walk_is_current(const DBlock *block) {
  return Walk.block && Walk.block == block && Walk.generation == TableGeneration &&
         Walk.table == keyorder_table() && Walk.no == block->KeyOrderNo &&
         Walk.next == block->KeyOrderNextSymbol && Walk.head == block->SymbolList;
}

// A state that a reset also produces.
bool looks_reset(const DBlock *block) {
  return block->KeyOrderNo == 0 && block->KeyOrderNextSymbol == block->SymbolList;
}

// Notes where the step left the block's walk; a state that cannot be told
// apart from a reset gives up the grouping.
void record_walk(const DBlock *block) {
  if (looks_reset(block)) {
    drop_walk();
    return;
  }
  Walk.no = block->KeyOrderNo;
  Walk.next = block->KeyOrderNextSymbol;
  Walk.head = block->SymbolList;
}

// Keeps KeyOrderNo within the table in use: a position behind the end entry
// of a table set during the walk becomes that end entry.
void clamp_walk(DBlock *block, const char **table) {
  if (block->KeyOrderNo < 0) block->KeyOrderNo = 0;
  for (short i = 0; i < block->KeyOrderNo; ++i)
    if (!table[i]) {
      block->KeyOrderNo = i;
      break;
    }
}

// The pattern at the walk's position (clamped); nullptr at the end entry. A
// table longer than the walk's counter ends where the counter ends.
const char *walk_pattern(const DBlock *block, const char **table) {
  return block->KeyOrderNo < SHRT_MAX ? table[block->KeyOrderNo] : nullptr;
}

// Moves KeyOrderNextSymbol over the symbols already read.
void skip_read(DBlock *block) {
  while (block->KeyOrderNextSymbol && block->KeyOrderNextSymbol->Flags.Read)
    block->KeyOrderNextSymbol = block->KeyOrderNextSymbol->Next;
}

// The first unread symbol from KeyOrderNextSymbol on that matches pattern
// (any for nullptr), marked read.
SElement *scan_wild(DBlock *block, const char *pattern) {
  skip_read(block);
  for (SElement *s = block->KeyOrderNextSymbol; s; s = s->Next) {
    if (s->Flags.Read) continue;
    if (!pattern || keyorder_compare(s->Key.c_str(), pattern) == 0) {
      s->Flags.Read = 1;
      return s;
    }
  }
  return nullptr;
}

// One step by scanning, from the (clamped) walk position on.
SElement *scan_step(DBlock *block, const char **table) {
  for (;;) {
    const char *pattern = walk_pattern(block, table);
    if (SElement *s = scan_wild(block, pattern)) return s;
    if (!pattern) return nullptr;
    ++block->KeyOrderNo;
  }
}

// Groups the unread symbols by the first table entry from the (clamped)
// walk position on that they match. False when memory is lacking.
bool group_walk(DBlock *block, const char **table) {
  drop_walk();
  try {
    const short from = block->KeyOrderNo;
    short end = from;
    while (end < SHRT_MAX && table[end]) ++end;
    // The patterns reduced once; a pattern that does not begin with "*"
    // matches only keys that begin with its first character.
    std::vector<std::string> patterns;
    for (short i = from; i < end; ++i) {
      char reduced[kCompareLen];
      patterns.emplace_back(keyorder_strcolup(reduced, sizeof reduced, table[i]));
    }
    skip_read(block);
    std::vector<SElement *> symbols;
    std::vector<short> entries;
    std::vector<size_t> count(static_cast<size_t>(end - from) + 1, 0);
    for (SElement *s = block->KeyOrderNextSymbol; s; s = s->Next) {
      if (s->Flags.Read) continue;
      char key[kCompareLen];
      keyorder_strcolup(key, sizeof key, s->Key.c_str());
      short e = end;
      for (size_t i = 0; i < patterns.size(); ++i) {
        const std::string &p = patterns[i];
        if (p[0] != '*' && p[0] != key[0]) continue;
        if (keyorder_wildcmp(key, p.c_str()) == 0) {
          e = static_cast<short>(from + i);
          break;
        }
      }
      symbols.push_back(s);
      entries.push_back(e);
      ++count[static_cast<size_t>(e - from)];
    }
    // Stable placement by group.
    size_t at = 0;
    for (size_t &c : count) {
      size_t n = c;
      c = at;
      at += n;
    }
    Walk.order.resize(symbols.size());
    Walk.entry.resize(symbols.size());
    for (size_t i = 0; i < symbols.size(); ++i) {
      size_t j = count[static_cast<size_t>(entries[i] - from)]++;
      Walk.order[j] = symbols[i];
      Walk.entry[j] = entries[i];
    }
    Walk.end = end;
  } catch (const std::bad_alloc &) {
    drop_walk();
    return false;
  }
  Walk.block = block;
  Walk.table = table;
  Walk.generation = TableGeneration;
  Walk.pos = 0;
  return true;
}

// One step with the grouping: the next unread symbol of the groups.
SElement *grouped_step(DBlock *block) {
  skip_read(block);
  while (Walk.pos < Walk.order.size() && Walk.order[Walk.pos]->Flags.Read) ++Walk.pos;
  if (Walk.pos == Walk.order.size()) {
    block->KeyOrderNo = Walk.end;  // the walk stays at its end
    std::vector<SElement *>().swap(Walk.order);
    std::vector<short>().swap(Walk.entry);
    Walk.pos = 0;
    return nullptr;
  }
  SElement *s = Walk.order[Walk.pos];
  block->KeyOrderNo = Walk.entry[Walk.pos];
  ++Walk.pos;
  s->Flags.Read = 1;
  return s;
}

}  // namespace

int keyorder_clear_symbol_readflags(DBlock *block, unsigned long *ptablelen) {
  if (ptablelen) *ptablelen = 0;
  if (!block) return -1;
  if (Walk.block == block) drop_walk();
  unsigned long n = 0;
  for (SElement *s = block->SymbolList; s; s = s->Next, ++n) s->Flags.Read = 0;
  block->KeyOrderNextSymbol = block->SymbolList;
  block->KeyOrderNo = 0;
  if (ptablelen) *ptablelen = n;
  return 0;
}

int keyorder_copy_formatsymbols(DBlock *block, SElement ***ptable) {
  if (!block || !ptable || !*ptable) return -1;
  const bool current = walk_is_current(block);
  SElement *s = block->KeyOrderNextSymbol;
  const size_t prefix = std::strlen(DATA_FORMAT_PREFIX);
  for (; s && s->Key.compare(0, prefix, DATA_FORMAT_PREFIX) == 0; s = s->Next) {
    s->Flags.Read = 1;
    *(*ptable)++ = s;
  }
  block->KeyOrderNextSymbol = s;
  if (current)
    record_walk(block);
  else if (Walk.block == block)
    drop_walk();
  return 0;
}

int keyorder_next_symbol_wild(DBlock *block, const char *keyorder, SElement **symbol) {
  if (symbol) *symbol = nullptr;
  if (!block) return -1;
  const bool current = walk_is_current(block);
  SElement *s = scan_wild(block, keyorder);
  if (symbol) *symbol = s;
  if (current)
    record_walk(block);
  else if (Walk.block == block)
    drop_walk();
  return 0;
}

int keyorder_next_symbol(DBlock *block, SElement **symbol) {
  if (symbol) *symbol = nullptr;
  if (!block) return -1;
  const char **table = keyorder_table();
  SElement *s = nullptr;
  if (walk_is_current(block)) {
    s = grouped_step(block);
  } else {
    if (Walk.block == block) drop_walk();
    clamp_walk(block, table);
    if (looks_reset(block)) {
      // Entry 0 by scanning; from the next entry on with a grouping.
      const char *pattern = walk_pattern(block, table);
      s = scan_wild(block, pattern);
      if (s || !pattern) {
        if (symbol) *symbol = s;
        return 0;
      }
      ++block->KeyOrderNo;
    }
    s = group_walk(block, table) ? grouped_step(block) : scan_step(block, table);
  }
  if (Walk.block == block) record_walk(block);
  if (symbol) *symbol = s;
  return 0;
}
