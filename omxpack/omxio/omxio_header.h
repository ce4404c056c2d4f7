// Data-file library, header lists: named in-memory sets of header key/value
// pairs that belong to no file. They carry the header of one image over to
// another (omx_read_header, omx_write_header) and serve as scratch headers for
// texts. The library owns every list; it lives from omx_new_header (or the
// first omx_read_header under its name) until omx_free_header or omx_free_all.
//
// Keys (of elements and of lists) match without regard to case and to blanks
// and control characters inside them, over their first 64 characters; keys
// beginning with "OMX_" (any case) sort first. Each list holds a key once, in
// ascending key order.
//
// Routines with `int *pErrorValue, int *pstatus` report success as
// RoutineSucceeded with status 0 and failure as status 100 with one of
// ErrorValues (omxio_errors.h). Texts returned through pkey and pvalue belong
// to the list and stay valid until the element is replaced or removed, or the
// list is emptied or released.
#pragma once

#include <cstdio>

// Creates the list header_key, or removes all elements of an existing one.
// 1, or 0 when header_key is NULL or memory is lacking.
int omx_new_header(const char *header_key);

// Inserts key with a copy of value, or replaces the value of the element whose
// key matches (its key text as first given and its iteration mark stay).
// 1 on success; 0 with CouldNotFindHeaderKey when the list does not exist,
// CouldNotInsertElement when key or value is NULL or memory is lacking.
int omx_add_header_element(const char *header_key, const char *key, const char *value,
                           int *pErrorValue, int *pstatus);

// *pvalue = the value of the element whose key matches. 1 when found; 0 with
// success status and *pvalue NULL when the key is absent; 0 with
// CouldNotFindHeaderKey when the list does not exist.
int omx_search_header_element(const char *header_key, const char *key, const char **pvalue,
                              int *pErrorValue, int *pstatus);

// Removes the element whose key matches, if any. 1 (also when the key is
// absent); 0 with CouldNotFindHeaderKey when the list does not exist.
int omx_delete_header_element(const char *header_key, const char *key, int *pErrorValue,
                              int *pstatus);

// Iteration in key order: the elements come grouped by the patterns of the key
// order table (omx_keyorder_set_table) in table order, within a group in
// ascending key order, and the elements that match no pattern follow in
// ascending key order. omx_first_header_element starts the iteration and
// delivers the first element; omx_next_header_element the next one. Both give
// *pkey and *pvalue NULL when no element is left (and on every further call).
// 1 with success status; 0 with CouldNotFindHeaderKey when the list does not
// exist. The position lives in the list: one iteration per list at a time.
int omx_first_header_element(const char *header_key, const char **pkey, const char **pvalue,
                             int *pErrorValue, int *pstatus);
int omx_next_header_element(const char *header_key, const char **pkey, const char **pvalue,
                            int *pErrorValue, int *pstatus);

// Releases the named list with its elements, or every list when header_key is
// NULL. 1, except 0 when a name is given and no list exists at all (a name
// that matches no list while other lists exist gives 1).
int omx_free_header(const char *header_key);

// Copies the whole header of block DataNumber of memory DataChain of the open
// data file stream into the list header_key, created when missing (an existing
// list keeps its other elements): first the keys of the file's general block,
// then those of the block, so block keys replace general keys of the same
// name. Each key is taken whole (continuation keys joined, escapes undone);
// library keys (beginning with "OMX_" in any case) and continuation keys
// whose base key is missing are left out.
// 1 on success. 0 on every failure: CouldNotCreateHeader, CouldNotFindHeader
// (no such block; the list stays), the errors of locating the block,
// CouldNotReadGeneralHeader or CouldNotReadHeader (the list is emptied).
// pErrorValue and pstatus may be NULL.
int omx_read_header(int stream, long DataNumber, int DataChain, const char *header_key,
                    int *pErrorValue, int *pstatus);

// Writes every element of the list header_key as a header key of block
// DataNumber of memory DataChain (created when missing), each value stored as
// a text value (long values get continuation keys). The order in the file is
// the block's key order when it is written. 1 on success; 0 on failure:
// CouldNotFindHeaderKey (no list), CouldNotInsertSymbol (a key the writers
// refuse, a continuation key such as "Title~1", a library key beginning with
// "OMX_" in any case, or no memory; nothing is written when the list holds a
// key that is refused), FileIsNotWritable and the errors of opening the block
// for writing.
// pErrorValue and pstatus may be NULL.
int omx_write_header(int stream, long DataNumber, int DataChain, const char *header_key,
                     int *pErrorValue, int *pstatus);

// Debug listing of the list header_key, or of every list when header_key is
// NULL: per list its name and, at level - 1, its elements; verbose adds the
// neighbours, the iteration position and separator lines. 0 when level is 0
// or less, out is NULL or the named list does not exist, else 1.
int omx_print_header(FILE *out, const char *header_key, int level, int verbose);
