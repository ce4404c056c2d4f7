// Header lists: named in-memory sets of header keys, their iteration in key
// order, and the transfer of whole headers between a data block and a list.
#include "omxio_header.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <new>
#include <string>
#include <vector>

#include "omxio_errors.h"
#include "omxio_errors_internal.h"
#include "omxio_files_internal.h"
#include "omxio_header_internal.h"
#include "omxio_settings_internal.h"
#include "omxio_symbol_internal.h"
#include "omxio_text_internal.h"

bool HElementKeyLess::operator()(const char *a, const char *b) const {
  return compare_keys(a, b, UpperCaseSort) < 0;
}

namespace {

constexpr char kDashes[] = "- - - - - - - - - - - - - - - - - - - - - - - - - - - - -";

// The lists, in descending order of compare_keys; built on first use.
std::list<HList> &header_root() {
  static std::list<HList> root;
  return root;
}

int compare(const char *a, const char *b) { return compare_keys(a, b, UpperCaseSort); }

// Keys of the library: "OMX_" in any case, as the key comparison sees keys
// (graphic characters only), so that no spelling with blanks or control
// characters around or inside it passes; a reader that drops the outer blanks
// of " OMX_BinaryFileName" would take it as the library key.
bool library_key(const char *key) {
  char reduced[OmxMaxKeyLen + 1];
  return is_prefix(keyorder_strcolup(reduced, sizeof reduced, key), DATA_FORMAT_PREFIX, 1) != 0;
}

// ---------------------------------------------------------------------------
// Lists
// ---------------------------------------------------------------------------

// Finds the list or inserts an empty one in its place; nullptr when memory
// is lacking.
HList *find_or_insert_header_list(const char *header_key) {
  if (!header_key) return nullptr;
  std::list<HList> &root = header_root();
  auto it = root.begin();
  for (; it != root.end(); ++it) {
    int c = compare(it->Key.c_str(), header_key);
    if (c == 0) return &*it;
    if (c < 0) break;
  }
  try {
    auto fresh = root.emplace(it);
    try {
      fresh->Key = header_key;
    } catch (const std::bad_alloc &) {
      root.erase(fresh);
      throw;
    }
    return &*fresh;
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

void free_header_list(HList *list) {
  list->Index.clear();
  list->ElementRoot.clear();
  list->KeyOrderNo = 0;
  list->Cursor = list->ElementRoot.end();
  list->CursorPattern = nullptr;
}

HList *header_list_new(const char *header_key) {
  HList *list = find_or_insert_header_list(header_key);
  if (list) free_header_list(list);
  return list;
}

void header_list_remove(HList *list) {
  std::list<HList> &root = header_root();
  for (auto it = root.begin(); it != root.end(); ++it)
    if (&*it == list) {
      root.erase(it);
      return;
    }
}

// ---------------------------------------------------------------------------
// Elements
// ---------------------------------------------------------------------------
HElement *search_header_element(HList *list, const char *key) {
  auto found = list->Index.find(key);
  return found == list->Index.end() ? nullptr : &*found->second;
}

// Inserts key with value in ascending order, or replaces the value of the
// element of the same key. 0, or -1 when memory is lacking (nothing changed).
int insert_header_element(HList *list, const char *key, const char *value) {
  try {
    auto pos = list->Index.lower_bound(key);
    if (pos != list->Index.end() && compare(pos->first, key) == 0) {
      std::string copy(value);  // the copy first, then the old value goes
      pos->second->Value.swap(copy);
      return 0;
    }
    HElement fresh;
    fresh.Key = key;
    fresh.Value = value;
    auto before = pos == list->Index.end() ? list->ElementRoot.end() : pos->second;
    auto it = list->ElementRoot.insert(before, std::move(fresh));
    try {
      list->Index.emplace_hint(pos, it->Key.c_str(), it);
    } catch (const std::bad_alloc &) {
      list->ElementRoot.erase(it);
      throw;
    }
    // The walk looks for its pattern again from a new element before it.
    if (list->Cursor == list->ElementRoot.end() ||
        compare(it->Key.c_str(), list->Cursor->Key.c_str()) < 0)
      list->Cursor = it;
    return 0;
  } catch (const std::bad_alloc &) {
    return -1;
  }
}

void remove_header_element(HList *list, const char *key) {
  auto found = list->Index.find(key);
  if (found == list->Index.end()) return;
  HList::Position it = found->second;
  if (list->Cursor == it) ++list->Cursor;
  list->Index.erase(found);
  list->ElementRoot.erase(it);
}

void init_header_element_flags(HEFlags *flags) { flags->Read = 0; }

// The pattern of the key order table at the walk's position; nullptr at the
// table's end. A position behind the end of a table set during the walk
// becomes that end.
const char *walk_pattern(HList *list) {
  if (list->KeyOrderNo == SHRT_MAX) return nullptr;  // the counter's end ends every table
  const char **table = keyorder_table();
  for (short i = 0; i < list->KeyOrderNo; ++i)
    if (!table[i]) {
      list->KeyOrderNo = i;
      break;
    }
  return table[list->KeyOrderNo];
}

// The first unread element from `from` on whose key matches pattern (any for
// nullptr); end() when none.
HList::Position scan_header_elements(HList *list, HList::Position from, const char *pattern) {
  for (auto it = from; it != list->ElementRoot.end(); ++it) {
    if (it->Flags.Read) continue;
    if (!pattern || keyorder_compare(it->Key.c_str(), pattern) == 0) return it;
  }
  return list->ElementRoot.end();
}

void deliver(const HElement *e, const char **pkey, const char **pvalue) {
  if (pkey) *pkey = e ? e->Key.c_str() : nullptr;
  if (pvalue) *pvalue = e ? e->Value.c_str() : nullptr;
}

// One step of the iteration of a list, restarted first when asked.
int step_iteration(const char *header_key, bool restart, const char **pkey, const char **pvalue,
                   int *pErrorValue, int *pstatus) {
  deliver(nullptr, pkey, pvalue);
  HList *list = search_header_list(header_key);
  if (!list) {
    set_result(pErrorValue, pstatus, CouldNotFindHeaderKey);
    return 0;
  }
  HElement *element = nullptr;
  if (restart)
    keyorder_first_header_element(list, &element);
  else
    keyorder_next_header_element(list, &element);
  deliver(element, pkey, pvalue);
  set_result(pErrorValue, pstatus, RoutineSucceeded);
  return 1;
}

// ---------------------------------------------------------------------------
// Block transfer
// ---------------------------------------------------------------------------

// Adds every key of block (continuation keys joined, value decoded) except
// the library keys to list. 0, or -1 when memory is lacking.
int read_header_list(HList *list, SElement *symbols) {
  SElement *s = symbols;
  while (s) {
    SElement *next = nullptr;
    // Library keys stay with their file; a continuation key met here has
    // lost its base key (a proper one is joined to it below) and could not
    // be written as a key of its own.
    if (library_key(s->Key.c_str()) || continuation_depth(s->Key.c_str()) > 0) {
      s = s->Next;
      continue;
    }
    if (update_string(s, &next)) return -1;
    if (HEADER_debug) std::printf("   '%s' = '%s'\n", s->Key.c_str(), s->String.c_str());
    if (insert_header_element(list, s->Key.c_str(), s->String.c_str())) return -1;
    s = next;  // behind the continuation keys just joined
  }
  return 0;
}

// Stores every element of list as a text value of block. 0, or -1.
int write_header_list(HList *list, DBlock *block) {
  for (const HElement &e : list->ElementRoot) {
    if (HEADER_debug) std::printf("   '%s' = '%s'\n", e.Key.c_str(), e.Value.c_str());
    if (insert_string(block, e.Key.c_str(), e.Value.c_str(), nullptr)) return -1;
    block->Flags.HeaderChanged = 1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Listing
// ---------------------------------------------------------------------------
void print_header_element_flags(FILE *out, const HEFlags *flags) {
  std::fprintf(out, "   Flags.Read         = %u\n", static_cast<unsigned>(flags->Read));
}

void print_header_list(FILE *out, const HList *list, int level, int verbose) {
  if (level <= 0) return;
  for (auto it = list->ElementRoot.begin(); it != list->ElementRoot.end(); ++it) {
    if (!verbose) {
      std::fprintf(out, "   '%s' = '%s'\n", it->Key.c_str(), it->Value.c_str());
      continue;
    }
    std::fprintf(out, "   %s\n", kDashes);
    std::fprintf(out, "   Key                = '%s'\n", it->Key.c_str());
    std::fprintf(out, "   Value              = '%s'\n", it->Value.c_str());
    print_header_element_flags(out, &it->Flags);
    std::fprintf(out, "   Previous Key       = ");
    if (it == list->ElementRoot.begin())
      std::fprintf(out, "(no previous element)\n");
    else
      std::fprintf(out, "%s\n", std::prev(it)->Key.c_str());
    std::fprintf(out, "   Next Key           = ");
    if (std::next(it) == list->ElementRoot.end())
      std::fprintf(out, "(no next element)\n");
    else
      std::fprintf(out, "%s\n", std::next(it)->Key.c_str());
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Internal interface
// ---------------------------------------------------------------------------
HList *search_header_list(const char *header_key) {
  if (!header_key) return nullptr;
  for (HList &list : header_root()) {
    int c = compare(list.Key.c_str(), header_key);
    if (c == 0) return &list;
    if (c < 0) break;  // descending order: the name would stand here
  }
  return nullptr;
}

int keyorder_clear_header_element_readflags(HList *header) {
  if (!header) return -1;
  for (HElement &e : header->ElementRoot) init_header_element_flags(&e.Flags);
  header->Cursor = header->ElementRoot.begin();
  return 0;
}

int keyorder_first_header_element(HList *header, HElement **element) {
  if (element) *element = nullptr;
  if (keyorder_clear_header_element_readflags(header)) return -1;
  header->KeyOrderNo = 0;
  header->CursorPattern = nullptr;
  return keyorder_next_header_element(header, element);
}

int keyorder_next_header_element(HList *header, HElement **element) {
  if (element) *element = nullptr;
  if (!header) return -1;
  for (;;) {
    const char *pattern = walk_pattern(header);
    if (pattern != header->CursorPattern) {
      header->Cursor = header->ElementRoot.begin();
      header->CursorPattern = pattern;
    }
    HList::Position found = scan_header_elements(header, header->Cursor, pattern);
    if (found != header->ElementRoot.end()) {
      found->Flags.Read = 1;
      header->Cursor = std::next(found);
      if (element) *element = &*found;
      return 0;
    }
    header->Cursor = found;  // nothing unread from the cursor on matches
    if (!pattern) return 0;  // the walk stays at its end
    ++header->KeyOrderNo;
  }
}

int keyorder_next_header_element_wild(HList *header, const char *keyorder, HElement **element) {
  if (element) *element = nullptr;
  if (!header) return -1;
  HList::Position found = scan_header_elements(header, header->ElementRoot.begin(), keyorder);
  if (found != header->ElementRoot.end()) {
    found->Flags.Read = 1;
    if (element) *element = &*found;
  }
  return 0;
}

int header_list_keys(const char *header_key, std::vector<std::string> *keys) {
  HList *list = search_header_list(header_key);
  if (!list || !keys) return -1;
  try {
    keys->clear();
    for (const HElement &e : list->ElementRoot) keys->push_back(e.Key);
  } catch (const std::bad_alloc &) {
    return -1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Public routines
// ---------------------------------------------------------------------------
int omx_new_header(const char *header_key) {
  if (HEADER_debug) std::printf("\n omx_new_header BEGIN\n");
  int result = header_list_new(header_key) ? 1 : 0;
  if (HEADER_debug) std::printf("\n omx_new_header END %d\n", result);
  return result;
}

int omx_add_header_element(const char *header_key, const char *key, const char *value,
                           int *pErrorValue, int *pstatus) {
  HList *list = search_header_list(header_key);
  if (!list) {
    set_result(pErrorValue, pstatus, CouldNotFindHeaderKey);
    return 0;
  }
  if (!key || !value || insert_header_element(list, key, value)) {
    set_result(pErrorValue, pstatus, CouldNotInsertElement);
    return 0;
  }
  set_result(pErrorValue, pstatus, RoutineSucceeded);
  return 1;
}

int omx_search_header_element(const char *header_key, const char *key, const char **pvalue,
                              int *pErrorValue, int *pstatus) {
  if (pvalue) *pvalue = nullptr;
  HList *list = search_header_list(header_key);
  if (!list) {
    set_result(pErrorValue, pstatus, CouldNotFindHeaderKey);
    return 0;
  }
  set_result(pErrorValue, pstatus, RoutineSucceeded);
  HElement *e = key ? search_header_element(list, key) : nullptr;
  if (!e) return 0;
  if (pvalue) *pvalue = e->Value.c_str();
  return 1;
}

int omx_delete_header_element(const char *header_key, const char *key, int *pErrorValue,
                              int *pstatus) {
  HList *list = search_header_list(header_key);
  if (!list) {
    set_result(pErrorValue, pstatus, CouldNotFindHeaderKey);
    return 0;
  }
  if (key) remove_header_element(list, key);
  set_result(pErrorValue, pstatus, RoutineSucceeded);
  return 1;
}

int omx_first_header_element(const char *header_key, const char **pkey, const char **pvalue,
                             int *pErrorValue, int *pstatus) {
  return step_iteration(header_key, true, pkey, pvalue, pErrorValue, pstatus);
}

int omx_next_header_element(const char *header_key, const char **pkey, const char **pvalue,
                            int *pErrorValue, int *pstatus) {
  return step_iteration(header_key, false, pkey, pvalue, pErrorValue, pstatus);
}

int omx_free_header(const char *header_key) {
  std::list<HList> &root = header_root();
  if (!header_key) {
    root.clear();
    return 1;
  }
  if (root.empty()) return 0;
  if (HList *list = search_header_list(header_key)) header_list_remove(list);
  return 1;
}

int omx_read_header(int stream, long DataNumber, int DataChain, const char *header_key,
                    int *pErrorValue, int *pstatus) {
  OmxOperation t("omx_read_header", pErrorValue, pstatus, kHeaderTrace);
  HList *list = find_or_insert_header_list(header_key);
  if (!list) return t.fail(CouldNotCreateHeader, 0);

  DBlock *block = nullptr;
  int errval = RoutineSucceeded;
  int located = open_read_block(stream, DataNumber, DataChain, &block, &errval);
  if (located == 1) return t.fail(CouldNotFindHeader, 0);
  if (located != 0 || !block) return t.fail(error_or(errval, CouldNotReadHeader), 0);

  // General keys first, so that the block's own keys replace them.
  DBlock *general = block->Chain && block->Chain->File ? block->Chain->File->GeneralBlock : nullptr;
  if (general && general != block) {
    if (get_data_header(general) || read_header_list(list, general->SymbolList)) {
      free_header_list(list);
      return t.fail(CouldNotReadGeneralHeader, 0);
    }
  }
  if (read_header_list(list, block->SymbolList)) {
    free_header_list(list);
    return t.fail(CouldNotReadHeader, 0);
  }
  if (close_read_block(block, &errval)) return t.fail(error_or(errval, CouldNotReadHeader), 0);
  return t.succeed();
}

int omx_write_header(int stream, long DataNumber, int DataChain, const char *header_key,
                     int *pErrorValue, int *pstatus) {
  OmxOperation t("omx_write_header", pErrorValue, pstatus, kHeaderTrace);
  HList *list = search_header_list(header_key);
  if (!list) return t.fail(CouldNotFindHeaderKey, 0);
  // A list passed on from an input never sets the library keys of an output.
  // Keys the block would refuse (also continuation keys, which belong to the
  // value of their base key) are refused before anything is written.
  for (const HElement &e : list->ElementRoot)
    if (library_key(e.Key.c_str()) || !is_valid_key(e.Key.c_str()) ||
        continuation_depth(e.Key.c_str()) > 0)
      return t.fail(CouldNotInsertSymbol, 0);

  DBlock *block = nullptr;
  int errval = RoutineSucceeded;
  if (open_write_block(stream, DataNumber, DataChain, &block, &errval) || !block)
    return t.fail(error_or(errval, CouldNotInsertBlock), 0);
  if (write_header_list(list, block)) return t.fail(CouldNotInsertSymbol, 0);
  if (close_write_block(block, &errval)) return t.fail(error_or(errval, CouldNotInsertSymbol), 0);
  block->Flags.HeaderChanged = 1;
  return t.succeed();
}

int omx_print_header(FILE *out, const char *header_key, int level, int verbose) {
  if (level <= 0 || !out) return 0;
  std::list<HList> &root = header_root();
  const HList *only = nullptr;
  if (header_key) {
    only = search_header_list(header_key);
    if (!only) return 0;
  }
  for (auto it = root.begin(); it != root.end(); ++it) {
    if (only && &*it != only) continue;
    if (verbose) std::fprintf(out, "  %s\n", kDashes);
    std::fprintf(out, "  Header key         = %s\n", it->Key.c_str());
    if (verbose) {
      std::fprintf(out, "  Previous Key       = ");
      if (it == root.begin())
        std::fprintf(out, "(no previous header)\n");
      else
        std::fprintf(out, "%s\n", std::prev(it)->Key.c_str());
      std::fprintf(out, "  Next Key           = ");
      if (std::next(it) == root.end())
        std::fprintf(out, "(no next header)\n");
      else
        std::fprintf(out, "%s\n", std::next(it)->Key.c_str());
    }
    print_header_list(out, &*it, level - 1, verbose);
    if (verbose) std::fprintf(out, "  KeyOrderNo         = %d\n", it->KeyOrderNo);
  }
  if (verbose) std::fprintf(out, "   %s\n", kDashes);
  return 1;
}
