// Data-file library, history lines: the command lines of the programs that
// produced an image, one header key per program. "History-1" holds the oldest
// line, "History-2" the next, and so on; the line of the program that wrote
// the block has the highest number. Readers take History-1, History-2, ... up
// to the first missing number.
//
// A value is the program name followed by the arguments, separated by single
// blanks; an argument that is empty or holds a white character (blank, tab,
// CR, LF, form feed, vertical tab) or one of ( ) [ ] { } * stands in double
// quotes, unless it already begins with a double quote. A line holds at most
// 2048 characters; longer lines are cut there.
//
// A program records its own command line in a named history block (the
// library owns the blocks; names match without regard to case, so "i0" and
// "I0" are one block), reads the earlier lines from an input and writes all
// lines into an output block or a header list (omxio_header.h).
//
// All routines return 1 on success and 0 on failure. Those with
// `int *pErrorValue, int *pstatus` also set (when the pointers are not NULL)
// RoutineSucceeded with status 0, or status 100 with one of ErrorValues:
// MissingKeyDefinition for a NULL name, CouldNotFindHeaderKey for a history
// block (or header list) that does not exist, CouldNotMallocMemory when
// memory is lacking, or the error of the header routine that failed.
#pragma once

#include <cstddef>
#include <cstdio>

// Capacity of the argument line in bytes: 2048 characters and the terminator.
inline constexpr size_t MaxHistoryLineSize = 2049;
// Prefix of the history keys, followed by the line number ("%s%lu").
inline constexpr char HistoryKeyPrefix[] = "History-";

// Creates the history block, or empties an existing one; it gets an empty
// argument line and the current key "History-1". 0 when history_key is NULL
// or memory is lacking.
int omx_history_new(const char *history_key);

// Appends one argument (quoted when needed) to the argument line, behind one
// blank unless the line is empty; what does not fit into 2048 characters is
// cut. The argument counts as required unless omx_history_skip was called
// just before it; the line is cut behind the last required argument when it
// is written. 0 when the block does not exist, an argument is NULL or memory
// is lacking (nothing is changed then).
int omx_history_argv(const char *history_key, const char *argument);

// The next argument appended counts as required (cancels a pending skip).
// 0 when the block does not exist.
int omx_history_take(const char *history_key);

// The next argument appended does not count as required: it stays in the
// written line only when a required argument follows it. 0 when the block
// does not exist.
int omx_history_skip(const char *history_key);

// Replaces the earlier lines of the block by the keys History-1, History-2,
// ... of block DataNumber of memory DataChain of the open data file stream
// (also found in the file's general block) up to the first missing number,
// which becomes the block's current key. A data block that does not exist
// gives no earlier lines and the current key "History-1" (success). Values
// longer than 2048 characters are cut. Failures (the block is then left as it
// was): no history block, a stream or header that cannot be read (its error
// value), no memory.
int omx_read_header_history(int stream, long DataNumber, int DataChain, const char *history_key,
                            int *pErrorValue, int *pstatus);

// Writes the argument line, cut behind its last required argument, under the
// current key (nothing when the line was empty before the cut), then every
// earlier line under its own key, into block DataNumber of memory DataChain
// (created when missing); keys History-k above the last line written are
// removed from the block, so no stale line follows the new ones. Failures: no
// history block, the errors of writing a header value.
int omx_write_header_history(int stream, long DataNumber, int DataChain,
                             const char *history_key, int *pErrorValue, int *pstatus);

// As omx_read_header_history, from the elements History-<n> of the header
// list header_key (values taken whole). A header list that does not exist is
// a failure (CouldNotFindHeaderKey), not the end of the lines.
int omx_history_read_header(const char *header_key, const char *history_key, int *pErrorValue,
                            int *pstatus);

// As omx_write_header_history, adding the lines as elements of the header list
// header_key, which must exist (CouldNotFindHeaderKey otherwise); elements
// History-k above the last line written are removed.
int omx_history_write_header(const char *header_key, const char *history_key, int *pErrorValue,
                             int *pstatus);

// Releases the named block, or every block when history_key is NULL. 0 when
// the named block does not exist.
int omx_history_free(const char *history_key);

// Makes block history_key_copy (created or emptied) an exact copy of block
// history_key: every line with its text, capacity and cut position, the
// pending skip and the current key. Copying a block onto itself changes
// nothing (1). 0 when a name is NULL, the source does not exist or memory is
// lacking (the copy is then left empty).
int omx_history_copy(const char *history_key_copy, const char *history_key);

// Releases every history block and every header list, then closes every open
// data file, writing its active block first (and compressing what is
// pending), and releases the whole file table. 1, or 0 when writing a file
// failed (everything is released all the same).
int omx_free_all(void);

// Debug listing of the named block, or of every block when history_key is
// NULL: per block its name and, at level - 1, its earlier lines and argument
// line, then its current key; verbose adds the neighbours and separator
// lines. 0 when level is 0 or less, out is NULL or the block does not exist,
// else 1.
int omx_history_print(FILE *out, const char *history_key, int level, int verbose);
