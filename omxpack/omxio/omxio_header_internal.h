// Header lists, internal to the data-file library: the lists and their
// elements, the walk over a list in key order, and what the history topic
// needs of a list beyond the public routines.
#pragma once

#include <list>
#include <map>
#include <string>
#include <vector>

struct HEFlags {
  unsigned short Read = 0;  // returned by the current walk
};

struct HElement {
  std::string Key;  // as first inserted; never changed afterwards
  std::string Value;
  HEFlags Flags;
};

// Orders element keys as the key comparison of the library (upper-case mode).
struct HElementKeyLess {
  bool operator()(const char *a, const char *b) const;
};

// A named list. ElementRoot holds the elements in ascending key order; Index
// maps each element's key (pointing into the element) to it, so that lookups
// and insertions take logarithmic time; std::list keeps the texts of the
// other elements in place while one is inserted or removed, so texts handed
// out stay valid.
struct HList {
  using Position = std::list<HElement>::iterator;

  HList() = default;
  HList(const HList &) = delete;
  HList &operator=(const HList &) = delete;

  std::string Key;
  std::list<HElement> ElementRoot;
  std::map<const char *, Position, HElementKeyLess> Index;
  short KeyOrderNo = 0;  // position of the walk: the current pattern of the table
  // Where the walk looks for the current pattern next: every element before
  // it is read or does not match CursorPattern.
  Position Cursor = ElementRoot.end();
  const char *CursorPattern = nullptr;
};

// The list named header_key (key comparison in upper-case mode), or nullptr.
HList *search_header_list(const char *header_key);

// Key order walk over a header list, with the key order table in use: the
// elements come grouped by the table's patterns in table order, within a
// group in list order, then the elements that match no pattern, in list
// order. Each returns 0, or -1 for no list; *element is nullptr when no
// element is left.
// Clears the Read flag of every element (the walk starts over).
int keyorder_clear_header_element_readflags(HList *header);
// Clears the flags and the position, then delivers the first element.
int keyorder_first_header_element(HList *header, HElement **element);
// The next element of the walk, marked read.
int keyorder_next_header_element(HList *header, HElement **element);
// The first unread element, in list order, whose key matches the pattern
// keyorder (any unread element for nullptr), marked read.
int keyorder_next_header_element_wild(HList *header, const char *keyorder, HElement **element);

// The keys of every element of the list header_key, in list order, without
// touching the list's walk. 0, or -1 when the list does not exist or memory
// is lacking.
int header_list_keys(const char *header_key, std::vector<std::string> *keys);
