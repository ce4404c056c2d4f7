// Symbol lists of omx headers: key comparison, symbol operations, long values
// under continuation keys, and reading a header into a list.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "omxio_settings_internal.h"
#include "omxio_symbol_internal.h"
#include "omxio_text_internal.h"

namespace {

constexpr char kLibraryPrefix[] = "OMX_";
constexpr char kLongKeyWarning[] = "\nWARNING: The length %zu | %lu of %.10s... exceeds %d\n";
constexpr char kLongSearchKeyWarning[] =
    "\nWARNING (search_symbol): The length %zu | %lu of %.10s... exceeds %d\n";
constexpr char kUnknownSortmode[] = "ERROR: Unknown sortmode\n";

// ---------------------------------------------------------------------------
// Key comparison
// ---------------------------------------------------------------------------

// The comparison text of a key: of its first 64 characters, up to the "~" of
// a valid continuation number, the key characters only.
struct KeyText {
  char text[OmxMaxKeyLen + 1];
  size_t len = 0;
  long depth = 0;
};

void key_text(const char *key, bool upper_case, KeyText *k) {
  if (!key) key = "";
  k->depth = continuation_depth(key);
  size_t n = strnlen(key, OmxMaxKeyLen);
  if (k->depth > 0) {
    if (const void *t = std::memchr(key, Continuation, n))
      n = static_cast<size_t>(static_cast<const char *>(t) - key);
  }
  k->len = 0;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(key[i]);
    if (!is_key_character(c)) continue;
    if (upper_case && c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    k->text[k->len++] = static_cast<char>(c);
  }
  k->text[k->len] = '\0';
}

int compare_bytes(const char *a, size_t na, const char *b, size_t nb) {
  size_t n = std::min(na, nb);
  int r = std::memcmp(a, b, n);  // memcmp compares as unsigned char
  if (r != 0) return r < 0 ? -1 : 1;
  return na < nb ? -1 : (na > nb ? 1 : 0);
}

// Signed numbers: the sign decides first, then the digits without leading
// zeros, the shorter padded with zeros on the left.
int compare_numbers(const KeyText &k1, const KeyText &k2) {
  auto split = [](const KeyText &k, int *sign) {
    std::string_view t(k.text, k.len);
    *sign = 1;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
      if (t[0] == '-') *sign = -1;
      t.remove_prefix(1);
    }
    while (!t.empty() && t[0] == '0') t.remove_prefix(1);
    if (t.empty()) t = "0";
    return t;
  };
  int s1, s2;
  std::string_view t1 = split(k1, &s1), t2 = split(k2, &s2);
  if (s1 != s2) return s1 < s2 ? -1 : 1;
  std::string p1(t2.size() > t1.size() ? t2.size() - t1.size() : 0, '0');
  std::string p2(t1.size() > t2.size() ? t1.size() - t2.size() : 0, '0');
  p1.append(t1);
  p2.append(t2);
  return s1 * compare_bytes(p1.data(), p1.size(), p2.data(), p2.size());
}

}  // namespace

int compare_keys(const char *key1, const char *key2, int sortmode) {
  if (sortmode != CaseSensitiveSort && sortmode != UpperCaseSort && sortmode != NumberSort) {
    std::fputs(kUnknownSortmode, stdout);
    std::fflush(stdout);
    std::exit(-1);
  }
  bool lib1 = is_prefix(key1, kLibraryPrefix, 0) != 0;
  bool lib2 = is_prefix(key2, kLibraryPrefix, 0) != 0;
  if (lib1 != lib2) return lib1 ? -1 : 1;

  KeyText k1, k2;
  key_text(key1, sortmode != CaseSensitiveSort, &k1);
  key_text(key2, sortmode != CaseSensitiveSort, &k2);
  int r = sortmode == NumberSort ? compare_numbers(k1, k2)
                                 : compare_bytes(k1.text, k1.len, k2.text, k2.len);
  if (r != 0) return r;
  if (k1.depth >= 0 && k2.depth >= 0) return k1.depth < k2.depth ? -1 : (k1.depth > k2.depth);
  if (k1.depth < 0 && k2.depth < 0) return 0;
  return k1.depth < 0 ? 1 : -1;
}

// ---------------------------------------------------------------------------
// Symbols
// ---------------------------------------------------------------------------

// The lookup index of a list. The list is its head run, which the writer's
// library keys (insert_symbol_root) leave out of order, followed by the
// sorted rest. The rest is mapped by key in compare_keys order, so that
// lookups and the sorted insertion take logarithmic time, and a header of
// many keys is read in n log n.
struct SymbolIndex {
  struct Less {
    bool operator()(const char *a, const char *b) const {
      return compare_keys(a, b, UpperCaseSort) < 0;
    }
  };
  std::map<const char *, SElement *, Less> sorted;  // the rest; keys point into SElement::Key
  std::unordered_set<const SElement *> head;         // the head run
};

void SymbolIndexRelease::operator()(SymbolIndex *index) const {
  std::unique_ptr<SymbolIndex> owned(index);
}

namespace {

SymbolIndex &index_of(SymbolBlock *block) {
  if (!block->Index) block->Index.reset(std::make_unique<SymbolIndex>().release());
  return *block->Index;
}

void reset_walk(SymbolBlock *block) {
  block->KeyOrderNextSymbol = block->SymbolList;
  block->KeyOrderNo = 0;
}

void warn_long_key(const char *format, const char *key) {
  size_t n = std::strlen(key);
  if (n > OmxMaxKeyLen)
    std::fprintf(stderr, format, n, static_cast<unsigned long>(n), key,
                 static_cast<int>(OmxMaxKeyLen));
}

SElement *find_symbol(SymbolBlock *block, const char *key) {
  if (!block->Index) return nullptr;  // made with the first symbol
  const SymbolIndex &ix = *block->Index;
  for (SElement *e = block->SymbolList; e && ix.head.count(e); e = e->Next)
    if (compare_keys(e->Key.c_str(), key, UpperCaseSort) == 0) return e;
  auto it = ix.sorted.find(key);
  return it == ix.sorted.end() ? nullptr : it->second;
}

// A new unlinked symbol of the block; throws std::bad_alloc.
std::unique_ptr<SElement> make_symbol(SymbolBlock *block, const char *key, const char *value) {
  auto e = std::make_unique<SElement>();
  e->Key.assign(key, strnlen(key, OmxMaxKeyLen));
  e->Value = value;
  e->KeyLen = std::strlen(key);
  e->ValLen = e->Value.size();
  e->Block = block;
  return e;
}

// Links p into the list behind `after` (at the head for none). Does not throw.
void link_after(SymbolBlock *block, SElement *p, SElement *after) {
  p->Previous = after;
  p->Next = after ? after->Next : block->SymbolList;
  if (p->Next) p->Next->Previous = p;
  if (after)
    after->Next = p;
  else
    block->SymbolList = p;
}

// Inserts a new symbol where the walk from the head stops: before the first
// symbol whose key does not compare below its key, or at the end. Throws
// std::bad_alloc before anything is linked.
SElement *insert_sorted(SymbolBlock *block, std::unique_ptr<SElement> fresh) {
  SymbolIndex &ix = index_of(block);
  const char *key = fresh->Key.c_str();
  SElement *last_head = nullptr;
  for (SElement *e = block->SymbolList; e && ix.head.count(e); e = e->Next) {
    if (compare_keys(e->Key.c_str(), key, UpperCaseSort) >= 0) {
      // Before a symbol of the head run: the new symbol joins the run.
      ix.head.insert(fresh.get());
      SElement *p = fresh.release();  // owned by the list from here on
      link_after(block, p, e->Previous);
      return p;
    }
    last_head = e;
  }
  auto at = ix.sorted.lower_bound(key);
  SElement *after = at != ix.sorted.end()   ? at->second->Previous
                    : ix.sorted.empty()     ? last_head
                                            : ix.sorted.rbegin()->second;
  ix.sorted.emplace_hint(at, key, fresh.get());
  SElement *p = fresh.release();
  link_after(block, p, after);
  return p;
}

void unlink_and_release(SymbolBlock *block, SElement *e) {
  SymbolIndex &ix = *block->Index;  // the block has symbols, so it has its index
  if (ix.head.erase(e) == 0) ix.sorted.erase(e->Key.c_str());
  if (e->Previous)
    e->Previous->Next = e->Next;
  else
    block->SymbolList = e->Next;
  if (e->Next) e->Next->Previous = e->Previous;
  std::unique_ptr<SElement> owned(e);  // released here
}

// Whether key is the continuation key of depth `depth` of base.
bool is_continuation_of(const char *key, const char *base, long depth) {
  char buffer[OmxKeyBufferLen];
  if (depth <= 0 || depth > INT32_MAX) return false;
  const char *k = continuation_key(buffer, sizeof buffer, base, static_cast<int>(depth));
  return k && compare_keys(key, k, UpperCaseSort) == 0;
}

// The base key of a key: the text before the "~" of a valid continuation
// number, else the key itself.
std::string base_key(const std::string &key) {
  if (continuation_depth(key.c_str()) > 0) return key.substr(0, key.find(Continuation));
  return key;
}

// Deletes every continuation key of base deeper than depth, wherever it
// stands in the list. In the sorted rest they follow each other from
// base~(depth + 1) on (equal texts order by continuation number), so only the
// short head run is walked whole.
void delete_deeper_continuations(SymbolBlock *block, const char *base, long depth) {
  reset_walk(block);
  if (!block->Index) return;  // no symbols
  SymbolIndex &ix = *block->Index;
  auto deeper = [&](const char *key) {
    long d = continuation_depth(key);
    return d > depth && is_continuation_of(key, base, d);
  };
  std::vector<SElement *> doomed;
  for (SElement *e = block->SymbolList; e && ix.head.count(e); e = e->Next)
    if (deeper(e->Key.c_str())) doomed.push_back(e);
  char first[OmxKeyBufferLen];
  if (depth >= 0 && depth < INT32_MAX &&
      continuation_key(first, sizeof first, base, static_cast<int>(depth + 1))) {
    for (auto it = ix.sorted.lower_bound(first); it != ix.sorted.end() && deeper(it->first); ++it)
      doomed.push_back(it->second);
  }
  for (SElement *e : doomed) unlink_and_release(block, e);
  reset_walk(block);
}

}  // namespace

SymbolBlock::~SymbolBlock() { free_symbol_list(this); }

int insert_symbol(SymbolBlock *block, const char *Key, const char *Value, SElement **symbol) {
  if (symbol) *symbol = nullptr;
  if (!block || !Key || !Value) return -1;
  try {
    warn_long_key(kLongKeyWarning, Key);
    // Keys are unique: an equal key anywhere in the list gets the value, also
    // when the writer's library keys put the list out of order.
    if (SElement *e = find_symbol(block, Key)) {
      e->Value = Value;
      e->ValLen = e->Value.size();
      e->String.clear();
      e->StringLen = 0;
      reset_walk(block);
      if (symbol) *symbol = e;
      return 0;
    }
    SElement *e = insert_sorted(block, make_symbol(block, Key, Value));
    reset_walk(block);
    if (symbol) *symbol = e;
    return 0;
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

int insert_symbol_root(SymbolBlock *block, const char *Key, const char *Value,
                       SElement **symbol) {
  if (symbol) *symbol = nullptr;
  if (!block || !Key || !Value) return -1;
  try {
    warn_long_key(kLongKeyWarning, Key);
    auto fresh = make_symbol(block, Key, Value);
    index_of(block).head.insert(fresh.get());  // the last step that may throw
    if (SElement *old = find_symbol(block, Key); old && old != fresh.get())
      unlink_and_release(block, old);
    SElement *e = fresh.release();  // owned by the list from here on
    link_after(block, e, nullptr);
    reset_walk(block);
    if (symbol) *symbol = e;
    return 0;
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

int search_symbol(SymbolBlock *block, const char *Key, SElement **symbol) {
  if (symbol) *symbol = nullptr;
  if (!block || !Key) return -1;
  warn_long_key(kLongSearchKeyWarning, Key);
  SElement *e = find_symbol(block, Key);
  if (symbol) *symbol = e;
  return e ? 0 : -1;
}

int update_symbol(SymbolBlock *block, const char *Key, const char *Value, SElement **symbol) {
  if (symbol) *symbol = nullptr;
  if (!block || !Key || !Value) return -1;
  SElement *e = find_symbol(block, Key);
  if (!e) return -1;
  if (symbol) *symbol = e;
  size_t n = std::strlen(Value);
  if (n > e->ValLen) return -2;  // a longer text would be cut: the header is rewritten instead
  try {
    std::string text(Value, n);
    text.resize(e->ValLen, ' ');
    e->Value = std::move(text);
    e->String.clear();
    e->StringLen = 0;
  } catch (const std::bad_alloc &) {
    return -1;
  }
  reset_walk(block);
  return 0;
}

int remove_symbol(SymbolBlock *block, const char *Key, SElement **Next) {
  if (Next) *Next = nullptr;
  if (!block) return -1;
  if (!Key) return 0;
  SElement *e = find_symbol(block, Key);
  if (!e) return 0;
  return delete_symbol(block, e, Next);
}

int delete_symbol(SymbolBlock *block, SElement *symbol, SElement **Next) {
  if (Next) *Next = nullptr;
  if (!block) return -1;
  if (!symbol) return 0;
  if (symbol->Block != block) return -1;
  if (Next) *Next = symbol->Next;
  unlink_and_release(block, symbol);
  reset_walk(block);
  return 0;
}

int free_symbol_list(SymbolBlock *block) {
  if (!block) return 0;
  SElement *e = block->SymbolList;
  while (e) {
    SElement *next = e->Next;
    std::unique_ptr<SElement> owned(e);
    e = next;
  }
  block->SymbolList = nullptr;
  block->Index.reset();
  reset_walk(block);
  return 0;
}

// ---------------------------------------------------------------------------
// Long values
// ---------------------------------------------------------------------------

namespace {

struct Chunk {
  std::string key;   // Key, Key~1, ...
  std::string text;  // encoded and broken value text
};

// Encodes and breaks the longest prefix of raw (at most max_raw characters)
// that goes whole into one chunk for a key of key_len characters. Returns the
// number of raw characters taken (0 only for an empty raw text).
size_t encode_chunk(const char *raw, size_t max_raw, size_t key_len, std::string *text) {
  const unsigned long width = omx_settings().max_line_width;
  // First line: the key and " = " share the line width. Unsigned arithmetic:
  // a key wider than the line leaves the first line unbroken.
  unsigned long pos1 = width - static_cast<unsigned long>(key_len) - 3UL;
  if (pos1 <= 1) pos1 = 2;
  const unsigned long pos2 = width;

  char encoded[OmxValueChunkLen];
  char broken[OmxValueChunkLen];
  // A chunk never ends between the CR and LF of one line end: each half
  // would become a line feed of its own.
  auto whole_line_ends = [&](size_t n) {
    if (n > 0 && n < max_raw && raw[n - 1] == '\r' && raw[n] == '\n') return n > 1 ? n - 1 : n + 1;
    return n;
  };
  // Every raw character takes at least one place of the chunk.
  size_t limit = whole_line_ends(std::min(max_raw, OmxValueChunkLen));
  for (;;) {
    std::string prefix(raw, limit);
    const char *next = prefix.c_str();
    const char *e = str2val(encoded, sizeof encoded, prefix.c_str(), &next);
    size_t taken = static_cast<size_t>(next - prefix.c_str());
    size_t encoded_len = std::strlen(e);
    size_t used = 0;
    breakval_used(broken, sizeof broken, e, pos1, pos2, &used);
    if (used == encoded_len) {
      text->assign(broken);
      return taken;
    }
    // The line breaks need room the chunk does not have: take fewer raw
    // characters (each gives at most 4 encoded ones), so that the next chunk
    // starts where this one really ends.
    if (taken <= 1) return 0;
    size_t fewer = std::max<size_t>(1, (encoded_len - used) / 4);
    size_t shorter = whole_line_ends(taken > fewer ? taken - fewer : 1);
    if (shorter >= taken) return 0;
    limit = shorter;
  }
}

// The stored spelling of key when a symbol of it exists (the writer writes
// that spelling), else key cut to 64 characters.
size_t written_key_length(SymbolBlock *block, const char *key) {
  if (SElement *e = find_symbol(block, key)) return e->Key.size();
  return strnlen(key, OmxMaxKeyLen);
}

}  // namespace

int insert_string(SymbolBlock *block, const char *BaseKey, const char *String,
                  SElement **symbol) {
  if (symbol) *symbol = nullptr;
  if (!block || !BaseKey) return -1;
  // Keys the reader would not give back unchanged are refused, and so are
  // continuation keys given as base keys (they would join another value).
  if (!is_valid_key(BaseKey) || continuation_depth(BaseKey) > 0) return -1;
  // Blanks before a key are line layout, which the reader drops; kept, they
  // would push the key's last characters beyond the 64 that count, away from
  // its continuation keys, which are formed without them.
  while (*BaseKey == ' ') ++BaseKey;
  if (!String) String = "";
  try {
    // All chunks are made first: when a continuation key cannot be formed,
    // nothing is changed.
    std::vector<Chunk> chunks;
    const char *rest = String;
    size_t remaining = std::strlen(String);
    do {
      char keybuf[OmxKeyBufferLen];
      const char *key =
          continuation_key(keybuf, sizeof keybuf, BaseKey, static_cast<int>(chunks.size()));
      if (!key) return -1;
      Chunk c;
      c.key = key;
      size_t taken = encode_chunk(rest, remaining, written_key_length(block, key), &c.text);
      if (taken == 0 && remaining > 0) return -1;
      chunks.push_back(std::move(c));
      rest += taken;
      remaining -= taken;
    } while (remaining > 0);

    SElement *base = nullptr;
    SElement *last = nullptr;
    for (const Chunk &c : chunks) {
      if (insert_symbol(block, c.key.c_str(), c.text.c_str(), &last) != 0) return -1;
      if (!base) base = last;
    }
    base->String = String;
    base->StringLen = base->String.size();
    delete_deeper_continuations(block, BaseKey, static_cast<long>(chunks.size()) - 1);
    if (symbol) *symbol = last;
    return 0;
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

int update_string(SElement *base, SElement **next) {
  if (next) *next = nullptr;
  if (!base) return -1;
  try {
    std::string decoded;
    std::vector<char> buffer;
    SElement *e = base;
    for (int depth = 0; e; ++depth, e = e->Next) {
      char keybuf[OmxKeyBufferLen];
      const char *key = continuation_key(keybuf, sizeof keybuf, base->Key.c_str(), depth);
      if (!key || compare_keys(e->Key.c_str(), key, UpperCaseSort) != 0) break;
      buffer.resize(e->Value.size() + 1);
      val2str(buffer.data(), buffer.size(), e->Value.c_str());
      decoded.append(buffer.data());
    }
    base->String = std::move(decoded);
    base->StringLen = base->String.size();
    if (next) *next = e;
    return 0;
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

int search_string(SymbolBlock *block, const char *BaseKey, SElement **symbol) {
  SElement *e = nullptr;
  if (search_symbol(block, BaseKey, &e) != 0 || update_string(e, nullptr) != 0) {
    if (symbol) *symbol = nullptr;
    return -1;
  }
  if (symbol) *symbol = e;
  return 0;
}

int remove_string(SymbolBlock *block, const char *Key) {
  if (!block) return -1;
  if (!Key) return 0;
  try {
    if (SElement *e = find_symbol(block, Key)) unlink_and_release(block, e);
    delete_deeper_continuations(block, Key, 0);
  } catch (const std::bad_alloc &) {
    return -1;
  }
  return 0;
}

int delete_continuationkeys(SymbolBlock *block, SElement *current) {
  if (!block) return -1;
  if (!current) return 0;
  if (current->Block != block) return -1;
  try {
    std::string base = base_key(current->Key);
    SElement *e = current->Next;
    unlink_and_release(block, current);
    while (e) {
      long d = continuation_depth(e->Key.c_str());
      if (d <= 0 || !is_continuation_of(e->Key.c_str(), base.c_str(), d)) break;
      SElement *next = e->Next;
      unlink_and_release(block, e);
      e = next;
    }
  } catch (const std::bad_alloc &) {
    return -1;
  }
  reset_walk(block);
  return 0;
}

int search_general(SymbolBlock *block, const char *Key, SElement **symbol) {
  if (search_string(block, Key, symbol) == 0) return 0;
  if (!block || !Key || is_prefix(Key, kLibraryPrefix, 1)) return -1;
  SymbolBlock *general = block->symbol_general_block();
  if (!general || general == block) return -1;
  return search_string(general, Key, symbol);
}

int get_symbol_list(SymbolBlock *block, int level) {
  FILE *channel = block ? block->symbol_stream() : nullptr;
  if (!channel) return -1;
  char key[OmxKeyBufferLen];
  unsigned long key_pos = 0, key_len = 0;
  int r = get_key(key, sizeof key, channel, &key_pos, &key_len);
  if (r < 0) return -1;
  if (r == 1) return 0;
  while (level != 0 || is_prefix(key, kLibraryPrefix, 0)) {
    char value[OmxValBufferLen];
    unsigned long val_pos = 0, val_len = 0;
    if (get_val(value, sizeof value, channel, &val_pos, &val_len) != 0) return -1;
    SElement *e = nullptr;
    if (insert_symbol(block, key, value, &e) != 0) return -1;
    e->KeyPos = key_pos;
    e->KeyLen = key_len;
    e->ValPos = val_pos;
    e->ValLen = val_len;
    r = get_key(key, sizeof key, channel, &key_pos, &key_len);
    if (r < 0) return -1;
    if (r == 1) return 0;
  }
  // Level 0 stops at the first key that is not a library key.
  if (std::fseek(channel, static_cast<long>(key_pos), SEEK_SET) != 0) return -1;
  return 0;
}
