// String helpers shared by the numerics and data-file libraries: white space
// and skip-marker tests, tokenizing, splitting, trimming and collapsing in
// place, case conversion, case-insensitive prefix comparison, field
// extraction and bounded concatenation. Only the tokenizer `strlib_tok` keeps
// state (one module-level position).
#pragma once

#include <cstddef>

// The constant version text of the module.
const char *strlib_version(void);

// 1 when c is one of blank, tab, CR, LF, FF, VT; 0 otherwise (also for NUL).
int strlib_is_white(char c);

// 1 when s is NULL, empty or made of white characters only; else 0.
int strlib_is_empty(const char *s);

// 0 when s is exactly one of the skip markers "...", "-" or "."; non-zero for
// every other text (a NULL text is no skip marker).
int strlib_is_no_skip(const char *s);

// Ends s at its first '#'; returns s. NULL gives a constant empty text.
char *strlib_uncomment(char *s);

// A malloc'ed copy of string (release with free); NULL when memory is lacking
// or string is NULL.
char *strlib_newstr(const char *string);

// Tokenizer over the separator characters of sep, state in *lasts. A call
// with a text skips leading separators; a continuation call (s NULL) starts
// exactly at the saved position, so adjacent separators give empty tokens and
// a trailing separator gives one final empty token. NULL at the end of the
// tokens, or when lasts is NULL.
char *strlib_tok_r(char *s, const char *sep, char **lasts);

// strlib_tok_r with the module-level state (not reentrant).
char *strlib_tok(char *s, const char *sep);

// Length of the leading run of s made of characters of accept; 0 when s or
// accept is NULL.
size_t strlib_spn(const char *s, const char *accept);

// Splits s in place at white space. sv receives at most sc-1 word pointers
// and a terminating NULL; words without room are still cut off but not
// stored. Returns the number of words stored; 0 without touching anything
// when sv or s is NULL or sc is below 1.
int strlib_split(char **sv, int sc, char *s);

// Every run of white characters becomes one blank (leading and trailing runs
// included); returns s. NULL gives a constant empty text.
char *strlib_collapse(char *s);

// Removes leading and trailing white characters, moving the rest to the
// front; returns s. NULL gives a constant empty text.
char *strlib_trim(char *s);

// Lower-/upper-cases s in place with the locale's mapping; returns s (NULL
// for NULL).
char *strlib_tolower(char *s);
char *strlib_toupper(char *s);

// Compares the first n characters of s1 and s2 without regard to case (NULL
// counts as empty): negative, 0 or positive like strcmp of the lower-cased
// prefixes.
int strlib_ncasecmp(const char *s1, const char *s2, size_t n);

// Copies field parno (counted from 1) of s, fields separated by separator,
// into buffer, cut to buflen-1 characters and terminated. Returns buffer, or
// NULL when buffer or s is NULL, buflen is 0, parno is below 1 or the field
// does not exist.
char *strlib_param(char *buffer, size_t buflen, const char *s, char separator, int parno);

// buffer receives a followed by b, cut to buflen-1 characters and terminated;
// a may be buffer itself (NULL texts count as empty). Returns buffer; nothing
// happens when buffer is NULL or buflen is 0.
char *strlib_concat(char *buffer, size_t buflen, const char *a, const char *b);

// Like strlib_concat, appending at most n characters of b.
char *strlib_nconcat(char *buffer, size_t buflen, const char *a, const char *b, size_t n);
