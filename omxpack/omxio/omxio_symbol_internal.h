// Symbol lists of omx headers (internal to the data-file library): the key
// comparison that orders every keyed list of the library, the header keys of
// one block held in memory (SElement), the symbol operations, long values
// stored under continuation keys, the search that falls back to the file's
// general block, and the reading of a header into a symbol list.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>

struct SElement;
struct SymbolIndex;
struct SymbolIndexRelease {
  void operator()(SymbolIndex *index) const;
};

// Sort modes of compare_keys.
enum SMode { CaseSensitiveSort = 0, UpperCaseSort = 1, NumberSort = 2 };

// Whether a character counts when keys are compared: the graphic characters
// of the "C" locale ("!" to "~"), whatever locale the process has set; blanks,
// control characters and bytes above 0x7e do not count.
inline bool is_key_character(unsigned char c) { return c > 0x20 && c < 0x7f; }

// Negative, 0 or positive as key1 sorts before, equal to or after key2: keys
// beginning with "OMX_" (any case) first; then the key characters among the
// first 64 characters of each key (up to a continuation "~n"), upper-cased
// unless CaseSensitiveSort, compared as signed numbers in NumberSort, else
// byte by byte; equal texts order by continuation number (Key before
// Key~1 before Key~2, a malformed continuation after a valid one). NULL
// counts as the empty key. Any other sortmode prints "ERROR: Unknown sortmode"
// on standard output and ends the process with status 255.
int compare_keys(const char *key1, const char *key2, int sortmode);

// The part of a block that owns a symbol list. The block of an open file
// (DBlock) derives from it and supplies its file's general block and stream;
// a DBlock * is passed wherever a SymbolBlock * is asked for. Releasing the
// block releases its symbols. The list is read freely but changed only
// through the routines below, which keep its lookup index in step.
struct SymbolBlock {
  SElement *SymbolList = nullptr;          // header keys, sorted by compare_keys
  short KeyOrderNo = 0;                    // key-order walk of the writer
  SElement *KeyOrderNextSymbol = nullptr;
  std::unique_ptr<SymbolIndex, SymbolIndexRelease> Index;  // lookup of the list's keys

  SymbolBlock() = default;
  SymbolBlock(const SymbolBlock &) = delete;
  SymbolBlock &operator=(const SymbolBlock &) = delete;
  virtual ~SymbolBlock();

  // The general block of the file that holds this block, or none.
  virtual SymbolBlock *symbol_general_block() { return nullptr; }
  // The stream of this block's file, or none.
  virtual FILE *symbol_stream() { return nullptr; }
};

struct SEFlags {
  unsigned short Read = 0;                 // taken by the key-order walk
};

// One header key of a block.
struct SElement {
  std::string Key;             // at most 64 characters, spelling as first inserted
  std::string Value;           // value text as in the header (escaped, quoted, broken)
  unsigned long KeyPos = 0;    // file positions; 0 while not read from or written to the file
  unsigned long ValPos = 0;
  size_t KeyLen = 0;           // lengths of key and value text (for keys read: as in the file)
  size_t ValLen = 0;
  std::string String;          // decoded value of the key and its continuation keys
  size_t StringLen = 0;        // length of String as last filled
  SEFlags Flags;
  SElement *Previous = nullptr;
  SElement *Next = nullptr;
  SymbolBlock *Block = nullptr;  // the owning block
};

// Every insertion, deletion and update below resets the block's key-order
// walk (KeyOrderNextSymbol = first symbol, KeyOrderNo = 0).

// Stores Value under Key: the symbol whose key compares equal (anywhere in
// the list) gets a copy of Value (its key spelling and positions stay, its
// String is dropped); otherwise a new symbol is inserted before the first
// symbol whose key compares greater. A key longer than 64 characters is cut
// with a warning. *symbol (when given) = the symbol. 0, or -1 for a missing
// block, key or value or when memory runs out.
int insert_symbol(SymbolBlock *block, const char *Key, const char *Value, SElement **symbol);

// Removes a symbol of Key and puts a new one at the head of the list (the
// writer's library keys). 0, or -1 for a missing block, key or value or when
// memory runs out.
int insert_symbol_root(SymbolBlock *block, const char *Key, const char *Value,
                       SElement **symbol);

// The first symbol whose key compares equal (UpperCaseSort): 0 found, -1 not
// found or no key or block (*symbol none).
int search_symbol(SymbolBlock *block, const char *Key, SElement **symbol);

// Overwrites the value text of Key's symbol in place with Value padded with
// blanks to ValLen (the text keeps its width). 0; -1 when the key is not
// found or block or Value is missing; -2 when Value is longer than ValLen
// (nothing changed: the header must be rewritten). *symbol (when given) =
// the symbol found.
int update_symbol(SymbolBlock *block, const char *Key, const char *Value, SElement **symbol);

// Deletes the symbol of Key, *Next (when given) = the symbol behind it; 0
// also when there is none (then *Next none) or Key is NULL; -1 for no block.
int remove_symbol(SymbolBlock *block, const char *Key, SElement **Next);

// Unlinks and releases symbol, *Next (when given) = its successor; 0 for no
// symbol; -1 for no block or a symbol of another block.
int delete_symbol(SymbolBlock *block, SElement *symbol, SElement **Next);

// Releases all symbols of the block; 0.
int free_symbol_list(SymbolBlock *block);

// Stores the raw String under BaseKey (without blanks before it, which the
// reader drops) and as many continuation keys as it needs (encoded, quoted
// and broken into lines by the max_line_width setting); continuation keys
// of BaseKey beyond the last one needed are deleted, and the base symbol's
// String holds the raw text. A NULL String stores the empty value. *symbol
// (when given) = the last symbol stored.
// -1, with nothing changed, for no block, a key the writers refuse
// (is_valid_key), a continuation key (Key~n) as BaseKey, or a value that
// needs continuation keys that cannot be formed; -1 also when memory runs out.
int insert_string(SymbolBlock *block, const char *BaseKey, const char *String,
                  SElement **symbol);

// Fills base's String with the decoded value of base and the continuation
// symbols that follow it; *next (when given) = the first symbol behind them. 0;
// -1 for no base.
int update_string(SElement *base, SElement **next);

// search_symbol, then update_string on the symbol found: 0 found (decoded
// value in the symbol's String), -1 not.
int search_string(SymbolBlock *block, const char *BaseKey, SElement **symbol);

// Removes Key and its continuation keys; 0 (also when Key is not there), -1
// for no block.
int remove_string(SymbolBlock *block, const char *Key);

// Deletes current and every following symbol that is a continuation key
// (depth above 0) of the same base key as current; 0, or -1 for no block.
int delete_continuationkeys(SymbolBlock *block, SElement *current);

// search_string in the block; when the key is not there and does not begin
// with "OMX_" (case-sensitive), search_string in the general block of the
// block's file. 0 found, -1 not.
int search_general(SymbolBlock *block, const char *Key, SElement **symbol);

// Reads header keys from the block's stream, which stands behind the "{" of
// a header, into the block's list with their file positions and lengths.
// level != 0: the whole header; level 0: only the leading keys beginning with
// "OMX_", the stream is left at the first character of the first other key.
// 0, or -1 on a read error.
int get_symbol_list(SymbolBlock *block, int level);
