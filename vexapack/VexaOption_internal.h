// Helpers shared by the option module's sources (tables, parsing, positional
// readers); not part of the public interface.
#pragma once

#include <cstring>

#include "VexaDefinition.h"
#include "VexaError.h"

inline constexpr const char *kOptionModule = "VexaOption";

// Records the routine's error context (module "VexaOption", no message) and
// sets the status to Success.
inline void option_context(const char *routine, int *pstatus) {
  SetVexaError(kOptionModule, routine, nullptr);
  *pstatus = Success;
}

// Word k of a null-terminated word vector of argc words; null when k lies
// outside 0 .. argc-1 or the vector is null.
inline char *word_at(char **argv, int argc, int k) {
  if (!argv || k < 0 || k >= argc) return nullptr;
  return argv[k];
}

// True when s is exactly the given word (s may be null).
inline bool is_word(const char *s, const char *word) { return s && std::strcmp(s, word) == 0; }

// Appends the history entry of a long value that a positional reader took
// at word index k, as the reader appends it (required when word k exists or
// prompting is on; the value's text, "..." while it is unset). For a value
// whose entry is written again after it was changed.
void argv_history_long(CmdBlk *pcb, int k, const IO_long &value);

// A new option table of n entries, zeroed; null when memory runs out. The
// module keeps it until release_option_table, or until the process ends.
OptDsc *new_option_table(int n);

// Releases *table and sets it to null (nothing for null).
void release_option_table(OptDsc **table);
