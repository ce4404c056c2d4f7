// History lines: the named history blocks in which a program records its
// command line, the reading of earlier lines from a data block or a header
// list, and the writing of all lines into a block or a list.
#include "omxio_history.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <list>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "omxpack/num/bounded.h"
#include "omxio_errors.h"
#include "omxio_errors_internal.h"
#include "omxio_files.h"
#include "omxio_files_internal.h"
#include "omxio_header.h"
#include "omxio_header_internal.h"
#include "omxio_ops.h"
#include "omxio_settings_internal.h"
#include "omxio_symbol_internal.h"
#include "omxio_text_internal.h"

namespace {

// ---------------------------------------------------------------------------
// Data model
// ---------------------------------------------------------------------------
constexpr char kArgvKey[] = "_argv_key";
constexpr size_t kHistoryKeyBufferLen = 1024;
constexpr char kDashes[] = "- - - - - - - - - - - - - - - - - - - - - - - - - - - - -";

// One line: an earlier line read from an input, or the argument line.
struct HSymb {
  std::string key;
  std::string line;      // at most size - 1 characters
  size_t size = 0;       // capacity in bytes, terminator included
  int required = 1;      // the next argument appended is required
  size_t shortlen = 0;   // length up to and including the last required argument
};

// Both line lists and the list of blocks stand in descending order of
// compare_keys (upper-case mode).
struct HBlock {
  std::string key;
  std::list<HSymb> history_line_root;  // earlier lines
  std::list<HSymb> history_argv_root;  // the argument line "_argv_key"
  std::string current_history_line_key;
  bool has_current_key = false;
};

std::list<HBlock> &history_root() {
  static std::list<HBlock> root;
  return root;
}

int compare(const char *a, const char *b) { return compare_keys(a, b, UpperCaseSort); }

void debug_begin(const char *routine) {
  if (HIST_debug) std::printf("\n %s BEGIN", routine);
}

void debug_end(const char *routine, int result) {
  if (HIST_debug) std::printf("\n %s END %d", routine, result);
}

// Position in a descending list: the first element whose key compares less
// than or equal to key.
template <class T, class KeyOf>
typename std::list<T>::iterator descending_position(std::list<T> &list, const char *key,
                                                    KeyOf key_of) {
  auto it = list.begin();
  while (it != list.end() && compare(key_of(*it), key) > 0) ++it;
  return it;
}

const char *symb_key(const HSymb &s) { return s.key.c_str(); }
const char *block_key(const HBlock &b) { return b.key.c_str(); }

// ---------------------------------------------------------------------------
// Lines
// ---------------------------------------------------------------------------

// Finds or inserts the line key and gives it an empty buffer of capacity
// bytes; nullptr for capacity 0 or when memory is lacking.
HSymb *history_line_new(std::list<HSymb> &list, const char *key, size_t capacity) {
  if (capacity == 0 || !key) return nullptr;
  try {
    auto it = descending_position(list, key, symb_key);
    HSymb *s = nullptr;
    if (it != list.end() && compare(it->key.c_str(), key) == 0) {
      s = &*it;
    } else {
      HSymb fresh;
      fresh.key = key;
      s = &*list.insert(it, std::move(fresh));
    }
    std::string empty;
    empty.reserve(capacity);
    s->line.swap(empty);
    s->size = capacity;
    s->required = 1;
    s->shortlen = 0;
    return s;
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

// Appends text behind one blank (none on an empty line) as far as the
// capacity allows; the cut position follows a required argument. 0, or -1
// when memory is lacking (nothing changed).
int history_line_add(HSymb *s, const char *text) {
  if (!s || s->size == 0) return -1;
  try {
    std::string line = s->line;
    const size_t room = s->size - 1;
    if (!line.empty() && line.size() < room) line.push_back(' ');
    size_t n = std::strlen(text);
    if (line.size() < room) line.append(text, std::min(n, room - line.size()));
    s->line.swap(line);
  } catch (const std::bad_alloc &) {
    return -1;
  }
  if (s->required) s->shortlen = s->line.size();
  s->required = 1;
  return 0;
}

void history_line_required(HSymb *s, int required) { s->required = required; }

HSymb *argv_line(HBlock *block) {
  return block->history_argv_root.empty() ? nullptr : &block->history_argv_root.front();
}

// ---------------------------------------------------------------------------
// Blocks
// ---------------------------------------------------------------------------
HBlock *search_history_block(const char *key) {
  if (!key) return nullptr;
  for (HBlock &b : history_root()) {
    int c = compare(b.key.c_str(), key);
    if (c == 0) return &b;
    if (c < 0) break;
  }
  return nullptr;
}

void clear_header_history(HBlock *block) {
  block->history_line_root.clear();
  block->current_history_line_key.clear();
  block->has_current_key = false;
}

void history_free(HBlock *block) {
  clear_header_history(block);
  block->history_argv_root.clear();
}

// Finds or inserts the block key and empties it; nullptr when memory is
// lacking.
HBlock *insert_history_block(const char *key) {
  if (!key) return nullptr;
  std::list<HBlock> &root = history_root();
  try {
    auto it = descending_position(root, key, block_key);
    HBlock *b = nullptr;
    if (it != root.end() && compare(it->key.c_str(), key) == 0) {
      b = &*it;
    } else {
      HBlock fresh;
      fresh.key = key;
      b = &*root.insert(it, std::move(fresh));
    }
    history_free(b);
    return b;
  } catch (const std::bad_alloc &) {
    return nullptr;
  }
}

void remove_history_block(HBlock *block) {
  std::list<HBlock> &root = history_root();
  for (auto it = root.begin(); it != root.end(); ++it)
    if (&*it == block) {
      root.erase(it);
      return;
    }
}

int copy_history_list(std::list<HSymb> &dst, const std::list<HSymb> &src) {
  try {
    std::list<HSymb> copy;
    for (const HSymb &s : src) {
      HSymb c = s;
      c.line.reserve(s.size);
      copy.push_back(std::move(c));
    }
    dst.swap(copy);
  } catch (const std::bad_alloc &) {
    return -1;
  }
  return 0;
}

int copy_history_block(HBlock *dst, const HBlock *src) {
  try {
    if (copy_history_list(dst->history_line_root, src->history_line_root) ||
        copy_history_list(dst->history_argv_root, src->history_argv_root))
      return -1;
    dst->current_history_line_key = src->current_history_line_key;
    dst->has_current_key = src->has_current_key;
  } catch (const std::bad_alloc &) {
    return -1;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// History keys
// ---------------------------------------------------------------------------
int history_key(char *buffer, size_t buflen, unsigned long n) {
  return format_bounded(buffer, buflen, "%s%lu", HistoryKeyPrefix, n) ? 0 : -1;
}

// The number n of a key History-<n> as the key comparison sees it (case and
// non-graphic characters aside, at most 64 characters); *base receives the
// key's text before a continuation "~". 0 for any other key.
unsigned long history_number(const std::string &key, std::string *base) {
  if (base) *base = key.substr(0, key.find('~'));
  std::string text;
  for (size_t i = 0; i < key.size() && i < OmxMaxKeyLen && key[i] != '~'; ++i) {
    unsigned char c = static_cast<unsigned char>(key[i]);
    if (is_key_character(c)) text.push_back(static_cast<char>(std::toupper(c)));
  }
  const size_t prefix = std::strlen(HistoryKeyPrefix);
  if (text.size() <= prefix) return 0;
  for (size_t i = 0; i < prefix; ++i)
    if (text[i] != std::toupper(static_cast<unsigned char>(HistoryKeyPrefix[i]))) return 0;
  if (text[prefix] == '0') return 0;  // readers never form leading zeros
  unsigned long n = 0;
  for (size_t i = prefix; i < text.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return 0;
    unsigned long d = static_cast<unsigned long>(text[i] - '0');
    if (n > (ULONG_MAX - d) / 10) return 0;
    n = n * 10 + d;
  }
  return n;
}

// The base keys History-k with k above last among keys, each once, in the
// order of their first appearance.
std::vector<std::string> stale_keys(const std::vector<std::string> &keys, unsigned long last) {
  struct Less {
    bool operator()(const std::string &a, const std::string &b) const {
      return compare(a.c_str(), b.c_str()) < 0;
    }
  };
  std::vector<std::string> stale;
  std::set<std::string, Less> seen;
  for (const std::string &k : keys) {
    std::string base;
    if (history_number(k, &base) <= last) continue;
    if (seen.insert(base).second) stale.push_back(base);
  }
  return stale;
}

// ---------------------------------------------------------------------------
// Reading and writing, common to data blocks and header lists
// ---------------------------------------------------------------------------

// Lookup of one key: 1 found (*value set), 0 missing (the end of the lines),
// -1 failure with *perrval.
using LineLookup = std::function<int(const char *key, std::string *value, int *perrval)>;
// Stores one line; 0, or the error value.
using LineSink = std::function<int(const char *key, const char *value)>;
// Removes the keys History-k above last from the target; 0, or the error value.
using StaleRemover = std::function<int(unsigned long last)>;

// Replaces the earlier lines by those lookup finds, History-1 on, and makes
// the first missing key current; the block stays as it was on failure.
// RoutineSucceeded, or the error value.
int read_history(HBlock *block, const LineLookup &lookup) {
  std::list<HSymb> lines;
  char key[kHistoryKeyBufferLen];
  for (unsigned long n = 1;; ++n) {
    if (history_key(key, sizeof key, n)) return CouldNotFindSymbol;
    std::string value;
    int errval = RoutineSucceeded;
    int found = lookup(key, &value, &errval);
    if (found < 0) return errval;
    if (found == 0) {
      std::string current(key);
      lines.sort([](const HSymb &a, const HSymb &b) { return compare(a.key.c_str(), b.key.c_str()) > 0; });
      block->history_line_root.swap(lines);
      block->current_history_line_key.swap(current);
      block->has_current_key = true;
      return RoutineSucceeded;
    }
    // Appended here and put into the list's descending order at the end:
    // each key is new, and a sorted insertion per line would take quadratic
    // time for the many lines a damaged file may hold.
    lines.emplace_back();
    HSymb *s = &lines.back();
    s->key = key;
    s->size = value.size() + 1;
    s->line.reserve(s->size);
    if (history_line_add(s, value.c_str())) return CouldNotMallocMemory;
  }
}

// Writes the cut argument line under the current key and the earlier lines
// under theirs, then removes what is stale. RoutineSucceeded, or the error
// value.
int write_history(HBlock *block, const LineSink &sink, const StaleRemover &remove_stale) {
  unsigned long last = 0;
  HSymb *argv = argv_line(block);
  if (argv && block->has_current_key && !argv->line.empty()) {
    if (argv->shortlen < argv->line.size()) argv->line.resize(argv->shortlen);  // the cut lasts
    if (int errval = sink(block->current_history_line_key.c_str(), argv->line.c_str()))
      return errval;
    last = std::max(last, history_number(block->current_history_line_key, nullptr));
  }
  for (const HSymb &s : block->history_line_root) {
    if (int errval = sink(s.key.c_str(), s.line.c_str())) return errval;
    last = std::max(last, history_number(s.key, nullptr));
  }
  return remove_stale(last);
}

// ---------------------------------------------------------------------------
// Listing
// ---------------------------------------------------------------------------
void print_history_list(FILE *out, const std::list<HSymb> &list, int level, int verbose) {
  if (level <= 0) return;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (!verbose) {
      std::fprintf(out, "   '%s' = '%s'\n", it->key.c_str(), it->line.c_str());
      continue;
    }
    std::fprintf(out, "   %s\n", kDashes);
    std::fprintf(out, "   Key                = '%s'\n", it->key.c_str());
    std::fprintf(out, "   Line               = '%s'\n", it->line.c_str());
    std::fprintf(out, "   Size               = %zu\n", it->size);
    std::fprintf(out, "   Required           = %d\n", it->required);
    std::fprintf(out, "   Shortlen           = %zu\n", it->shortlen);
    std::fprintf(out, "   Previous Key       = ");
    if (it == list.begin())
      std::fprintf(out, "(no previous line)\n");
    else
      std::fprintf(out, "%s\n", std::prev(it)->key.c_str());
    std::fprintf(out, "   Next Key           = ");
    if (std::next(it) == list.end())
      std::fprintf(out, "(no next line)\n");
    else
      std::fprintf(out, "%s\n", std::next(it)->key.c_str());
  }
}

void print_block(FILE *out, const HBlock *block, int level) {
  if (!HIST_debug || !block) return;
  omx_history_print(out, block->key.c_str(), level, 0);
}

// The frame of the four transfer routines: the names checked, the block
// looked up and body run on it (RoutineSucceeded or an error value), under
// the library's guard in the history's trace style.
template <class Body>
int transfer(const char *routine, const char *history_key, bool names_given, int *pErrorValue,
             int *pstatus, Body &&body) {
  OmxOperation op(routine, pErrorValue, pstatus, kHistoryTrace);
  if (!history_key || !names_given) return op.fail(MissingKeyDefinition, 0);
  HBlock *block = search_history_block(history_key);
  if (!block) return op.fail(CouldNotFindHeaderKey, 0);
  int errval = OmxOperation::run([&] { return body(block); });
  if (errval != RoutineSucceeded) return op.fail(errval, 0);
  print_block(stdout, block, 2);
  return op.succeed();
}

}  // namespace

// ---------------------------------------------------------------------------
// Recording the command line
// ---------------------------------------------------------------------------
int omx_history_new(const char *history_key) {
  debug_begin("omx_history_new");
  HBlock *block = insert_history_block(history_key);
  if (!block) {
    debug_end("omx_history_new", 0);
    return 0;
  }
  HSymb *argv = history_line_new(block->history_argv_root, kArgvKey, MaxHistoryLineSize);
  try {
    if (!argv) throw std::bad_alloc();
    block->current_history_line_key.assign(HistoryKeyPrefix).append("1");
    block->has_current_key = true;
  } catch (const std::bad_alloc &) {
    history_free(block);
    debug_end("omx_history_new", 0);
    return 0;
  }
  print_block(stdout, block, 2);
  debug_end("omx_history_new", 1);
  return 1;
}

int omx_history_argv(const char *history_key, const char *argument) {
  debug_begin("omx_history_argv");
  HBlock *block = search_history_block(history_key);
  HSymb *argv = block ? argv_line(block) : nullptr;
  int result = 0;
  if (argv && argument) {
    try {
      std::string quoted;
      const char *text = argument;
      if (needquotes(argument)) {
        quoted.reserve(std::strlen(argument) + 3);
        quoted.append("\"").append(argument).append("\"");
        text = quoted.c_str();
      }
      result = history_line_add(argv, text) == 0 ? 1 : 0;
    } catch (const std::bad_alloc &) {
      result = 0;
    }
  }
  if (result) print_block(stdout, block, 2);
  debug_end("omx_history_argv", result);
  return result;
}

int omx_history_take(const char *history_key) {
  debug_begin("omx_history_take");
  HBlock *block = search_history_block(history_key);
  HSymb *argv = block ? argv_line(block) : nullptr;
  if (argv) history_line_required(argv, 1);
  debug_end("omx_history_take", argv ? 1 : 0);
  return argv ? 1 : 0;
}

int omx_history_skip(const char *history_key) {
  debug_begin("omx_history_skip");
  HBlock *block = search_history_block(history_key);
  HSymb *argv = block ? argv_line(block) : nullptr;
  if (argv) history_line_required(argv, 0);
  debug_end("omx_history_skip", argv ? 1 : 0);
  return argv ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Reading earlier lines
// ---------------------------------------------------------------------------
int omx_read_header_history(int stream, long DataNumber, int DataChain, const char *history_key,
                            int *pErrorValue, int *pstatus) {
  LineLookup lookup = [&](const char *key, std::string *value, int *perrval) {
    const char *text = nullptr;
    int errval = RoutineSucceeded, status = status_success;
    int found =
        omx_read_header_string(stream, DataNumber, DataChain, key, &text, &errval, &status);
    if (found && status == status_success && text) {
      // A value from a file is cut to the length of a recorded line.
      value->assign(text, strnlen(text, MaxHistoryLineSize - 1));
      return 1;
    }
    // A missing key or block ends the lines; anything else is a failure.
    if (!found && (errval == CouldNotFindSymbol || errval == CouldNotFindHeader)) return 0;
    *perrval = errval != RoutineSucceeded ? errval : CouldNotReadHeader;
    return -1;
  };
  return transfer("omx_read_header_history", history_key, true, pErrorValue, pstatus,
                  [&](HBlock *block) { return read_history(block, lookup); });
}

int omx_history_read_header(const char *header_key, const char *history_key, int *pErrorValue,
                            int *pstatus) {
  LineLookup lookup = [&](const char *key, std::string *value, int *perrval) {
    const char *text = nullptr;
    int errval = RoutineSucceeded, status = status_success;
    int found = omx_search_header_element(header_key, key, &text, &errval, &status);
    if (status != status_success) {  // no such list: not the end of the lines
      *perrval = errval != RoutineSucceeded ? errval : CouldNotFindHeaderKey;
      return -1;
    }
    if (!found || !text) return 0;
    value->assign(text);
    return 1;
  };
  return transfer("omx_history_read_header", history_key, header_key != nullptr, pErrorValue,
                  pstatus, [&](HBlock *block) { return read_history(block, lookup); });
}

// ---------------------------------------------------------------------------
// Writing all lines
// ---------------------------------------------------------------------------
int omx_write_header_history(int stream, long DataNumber, int DataChain,
                             const char *history_key, int *pErrorValue, int *pstatus) {
  LineSink sink = [&](const char *key, const char *value) {
    int errval = RoutineSucceeded, status = status_success;
    if (omx_write_header_string(stream, DataNumber, DataChain, key, value, &errval, &status) &&
        status == status_success)
      return static_cast<int>(RoutineSucceeded);
    return errval != RoutineSucceeded ? errval : static_cast<int>(CouldNotInsertSymbol);
  };
  StaleRemover remove_stale = [&](unsigned long last) {
    int errval = RoutineSucceeded, status = status_success;
    int exists = omx_test_header(stream, DataNumber, DataChain, &errval, &status);
    if (status != status_success)
      return errval != RoutineSucceeded ? errval : static_cast<int>(CouldNotFindHeader);
    if (!exists) return static_cast<int>(RoutineSucceeded);  // nothing written, nothing stale
    DBlock *data = nullptr;
    if (open_read_block(stream, DataNumber, DataChain, &data, &errval) != 0 || !data)
      return errval != RoutineSucceeded ? errval : static_cast<int>(CouldNotReadHeader);
    std::vector<std::string> keys;
    for (const SElement *s = data->SymbolList; s; s = s->Next) keys.push_back(s->Key);
    for (const std::string &k : stale_keys(keys, last))
      if (!omx_delete_key(stream, DataNumber, DataChain, k.c_str(), &errval, &status) ||
          status != status_success)
        return errval != RoutineSucceeded ? errval : static_cast<int>(CouldNotDeleteString);
    return static_cast<int>(RoutineSucceeded);
  };
  return transfer("omx_write_header_history", history_key, true, pErrorValue, pstatus,
                  [&](HBlock *block) { return write_history(block, sink, remove_stale); });
}

int omx_history_write_header(const char *header_key, const char *history_key, int *pErrorValue,
                             int *pstatus) {
  std::vector<std::string> keys;
  LineSink sink = [&](const char *key, const char *value) {
    int errval = RoutineSucceeded, status = status_success;
    if (omx_add_header_element(header_key, key, value, &errval, &status) &&
        status == status_success)
      return static_cast<int>(RoutineSucceeded);
    return errval != RoutineSucceeded ? errval : static_cast<int>(CouldNotInsertElement);
  };
  StaleRemover remove_stale = [&](unsigned long last) {
    if (header_list_keys(header_key, &keys)) return static_cast<int>(CouldNotFindHeaderKey);
    int errval = RoutineSucceeded, status = status_success;
    for (const std::string &k : stale_keys(keys, last))
      if (!omx_delete_header_element(header_key, k.c_str(), &errval, &status))
        return errval != RoutineSucceeded ? errval : static_cast<int>(CouldNotFindHeaderKey);
    return static_cast<int>(RoutineSucceeded);
  };
  return transfer("omx_history_write_header", history_key, header_key != nullptr, pErrorValue,
                  pstatus, [&](HBlock *block) {
                    // The list must exist also when there is nothing to write.
                    if (header_list_keys(header_key, &keys)) return static_cast<int>(CouldNotFindHeaderKey);
                    return write_history(block, sink, remove_stale);
                  });
}

// ---------------------------------------------------------------------------
// Releasing and copying
// ---------------------------------------------------------------------------
int omx_history_free(const char *history_key) {
  debug_begin("omx_history_free");
  int result = 1;
  if (!history_key) {
    history_root().clear();
  } else if (HBlock *block = search_history_block(history_key)) {
    remove_history_block(block);
  } else {
    result = 0;
  }
  debug_end("omx_history_free", result);
  return result;
}

int omx_history_copy(const char *history_key_copy, const char *history_key) {
  debug_begin("omx_history_copy");
  int result = 0;
  HBlock *src = search_history_block(history_key);
  if (src && history_key_copy) {
    if (compare(src->key.c_str(), history_key_copy) == 0) {
      result = 1;  // a block copied onto itself stays as it is
    } else if (HBlock *dst = insert_history_block(history_key_copy)) {
      result = copy_history_block(dst, src) == 0 ? 1 : 0;
      if (!result) history_free(dst);
      else print_block(stdout, dst, 2);
    }
  }
  debug_end("omx_history_copy", result);
  return result;
}

int omx_free_all(void) {
  debug_begin("omx_free_all");
  omx_history_free(nullptr);
  omx_free_header(nullptr);
  // Every open file is closed first, so that its active block and a pending
  // compression reach the disk; then whatever stays in the table goes.
  int result = 1;
  for (unsigned long stream = 0; stream < OmxMaxFiles; ++stream) {
    DFile *file = stream_file(static_cast<int>(stream));
    if (!file || !file->Used) continue;
    int errval = RoutineSucceeded, status = status_success;
    omx_close_data_file(static_cast<int>(stream), &errval, &status);
    if (status != status_success) result = 0;
  }
  omx_free_data_file();
  debug_end("omx_free_all", result);
  return result;
}

// ---------------------------------------------------------------------------
// Listing
// ---------------------------------------------------------------------------
int omx_history_print(FILE *out, const char *history_key, int level, int verbose) {
  if (level <= 0 || !out) return 0;
  std::list<HBlock> &root = history_root();
  const HBlock *only = nullptr;
  if (history_key) {
    only = search_history_block(history_key);
    if (!only) return 0;
  }
  for (auto it = root.begin(); it != root.end(); ++it) {
    if (only && &*it != only) continue;
    if (verbose) std::fprintf(out, "  %s\n", kDashes);
    std::fprintf(out, "  History block key  = %s\n", it->key.c_str());
    if (verbose) {
      std::fprintf(out, "  Previous Key       = ");
      if (it == root.begin())
        std::fprintf(out, "(no previous history block)\n");
      else
        std::fprintf(out, "%s\n", std::prev(it)->key.c_str());
      std::fprintf(out, "  Next Key           = ");
      if (std::next(it) == root.end())
        std::fprintf(out, "(no next history block)\n");
      else
        std::fprintf(out, "%s\n", std::next(it)->key.c_str());
    }
    print_history_list(out, it->history_line_root, level - 1, verbose);
    print_history_list(out, it->history_argv_root, level - 1, verbose);
    std::fprintf(out, " current_history_line_key = %s\n",
                 it->has_current_key ? it->current_history_line_key.c_str() : "(none)");
  }
  if (verbose) std::fprintf(out, "   %s\n", kDashes);
  return 1;
}
