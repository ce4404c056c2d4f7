// Header text of omx files (internal to the data-file library): the fixed
// texts of a header, the two stream readers that take one key and one raw
// value, the escaping of values with their quoting, continuation keys for long
// values, the breaking of value texts into lines, the padding, and the small
// string and number routines the other topics of the library use.
// Nothing here keeps state; the only setting read is max_line_width.
#pragma once

#include <cstddef>
#include <cstdio>

#include "omxio_errors.h"

// ---------------------------------------------------------------------------
// Fixed texts and characters of a header.
// ---------------------------------------------------------------------------
inline constexpr char header_begin[] = "{\r\n";       // start of every written header
inline constexpr char header_end[] = "\r\n}\n";       // end of every written header
inline constexpr char symbol_separator[] = " = ";     // between key and value
inline constexpr char symbol_terminator[] = " ;\r\n"; // after every value
inline constexpr char line_feed[] = "\n";             // what the escape "\l" stands for

inline constexpr char StartHeader = '{';
inline constexpr char EndHeader = '}';
inline constexpr char Separator = '=';
inline constexpr char Terminator = ';';
inline constexpr char Comment = '#';
inline constexpr char Continuation = '~';

// Character class members. Each class test answers yes also for the NUL that
// ends a text (so the empty value counts as beginning with a white character).
inline constexpr char white_spaces[] = " \t\r\n\f\v";
inline constexpr char tobequoted[] = "()[]{}*";
inline constexpr char quote_chars[] = "\"";
inline constexpr char numbers[] = "0123456789";

int is_white(int c);
int is_tobequoted(int c);
int is_quote(int c);
int is_number(int c);

// Buffer sizes of the header texts.
inline constexpr size_t OmxKeyBufferLen = OmxMaxKeyLen + 1;    // 65: one key
inline constexpr size_t OmxValBufferLen = OmxMaxValLen + 1;    // 2049: one raw value read
inline constexpr size_t OmxValueChunkLen = 1024;               // one encoded chunk, one key
inline constexpr int PAD_WIDTH = 78;                           // blanks per padding line
inline constexpr unsigned long MAX_LINE_WIDTH = 0;             // default: never break values
inline constexpr size_t OmxNumberTextLen = 32;                 // buffers of float2s, long2s, u_long2s

// ---------------------------------------------------------------------------
// Stream readers. channel is an open stream positioned where reading starts.
// ---------------------------------------------------------------------------

// Start marker: 0 when the next character is "{", also behind one line end
// (\r, \n or \r\n); -1 at end of file; -2 on a NUL character; 1 otherwise.
// The characters read are consumed.
int check_start(FILE *channel);

// End marker: 0 for "}" followed by "\n" or "\r\n"; -1 at end of file or on
// NUL; 1 when the first character is not "}" (consumed) or "}" is followed by
// another character (pushed back); -2 when that push-back fails.
int check_end(FILE *channel);

// Reads to the end of the line: 0 behind \n, \r\n or a lone \r (a character
// behind a lone \r stays unread); -1 at end of file or on NUL.
int skipcomment(FILE *channel);

// Reads to the next line end or "}": 0 for a line end; for "}" the end marker
// is checked: 1 when it is correct, else the end-marker message and -1.
// End of file or NUL: -1.
int nextline(FILE *channel);

// Reads the next key of a header (at most 64 characters are kept; a longer
// key is cut with a warning on standard error). 0: key in buffer, *pkey_pos
// its file position, *pkey_len the length of the key text in the file (more
// than the key kept when it was cut); 1: the header end marker was read;
// -1: error (message on standard error) or end of file.
int get_key(char *buffer, unsigned long buflen, FILE *channel, unsigned long *pkey_pos,
            unsigned long *pkey_len);

// Reads the raw value text behind the separator up to the terminator; at most
// buflen - 1 characters are kept, a longer value is cut with a warning.
// 0: value read, *pval_pos its file position, *pval_len the length of the
// value text in the file (so an in-place rewrite covers all of it); -1: error.
int get_val(char *buffer, unsigned long buflen, FILE *channel, unsigned long *pval_pos,
            unsigned long *pval_len);

// ---------------------------------------------------------------------------
// Value texts. A NULL buffer makes these allocate buflen bytes with malloc;
// the caller then releases the result with free.
// ---------------------------------------------------------------------------

// Encodes as much of the raw string as fits into a header value text of at
// most buflen - 1 characters, quoted when it begins or ends with a white
// character or a double quote (the empty value is two double quotes). *pnext
// (when given) receives the rest not taken. Returns the encoded text inside
// buffer; a NULL string encodes the empty text. NULL only for buflen < 4 or
// when memory runs out.
char *str2val(char *buffer, unsigned long buflen, const char *string, const char **pnext);

// Decodes a header value text into the raw string (at most buflen - 1
// characters); returns buffer. A NULL value gives the empty text.
char *val2str(char *buffer, unsigned long buflen, const char *value);

// Copies an encoded value text into buffer (at most buflen - 1 characters)
// and breaks it into lines: the first line holds pos1 - 1 characters (pos1 0:
// never broken), every further line pos2 - 1 (pos2 <= 1: no further break),
// with a backslash, \r, \n ending each broken line. Returns buffer.
char *breakval(char *buffer, unsigned long buflen, const char *string, unsigned long pos1,
               unsigned long pos2);

// breakval that also reports, in *pused, how many characters of string went
// into buffer (strlen(string) when all of it did).
char *breakval_used(char *buffer, unsigned long buflen, const char *string,
                    unsigned long pos1, unsigned long pos2, size_t *pused);

// 0 when string begins with a double quote; nonzero when it is empty (or NULL)
// or holds a white character or one of ( ) [ ] { } *; else 0.
int needquotes(const char *string);

// Copies str without its leading and trailing white characters, at most
// buflen - 1 characters; returns buffer. NULL buffer or buflen 0 gives NULL,
// a NULL str the empty text.
char *strtrm(char *buffer, unsigned long buflen, const char *str);

// A blank for every white character, else c.
char white2space(char c);

// A key that the writers accept: not empty, no "=", ";", "{", "}", line end
// or other control character, and not beginning with "#". 1 valid, 0 not.
int is_valid_key(const char *key);

// ---------------------------------------------------------------------------
// Continuation keys: Key, Key~1, Key~2, ... carry the chunks of a long value.
// ---------------------------------------------------------------------------

// depth <= 0: key itself. Otherwise the key without outer white characters
// followed by "~" and depth ("%s%c%u") in buffer; NULL when the key holds "~",
// is longer than 64 characters, or the result does not fit into buflen (with
// a 65-byte buffer no continuation key is longer than 64 characters).
const char *continuation_key(char *buffer, unsigned long buflen, const char *key, int depth);

// 0 when the key (without outer white characters, first 64 characters) holds
// no "~"; n when the text behind the first "~" is exactly a decimal number
// n > 0; -1 otherwise (Key~, Key~0, Key~x, Key~1a).
long continuation_depth(const char *key);

// ---------------------------------------------------------------------------
// Padding.
// ---------------------------------------------------------------------------

// Writes exactly padlen characters: lines of padwidth blanks, each followed
// by "\r\n" while more than 2 characters remain, then blanks; a negative
// padwidth writes padlen blanks. 0, or -1 on a write error.
int pad_spaces(FILE *channel, int padwidth, int padlen);

// Copies the first n characters of src into dest, filling up to n with pad;
// writes no terminator; returns dest.
char *strnpad(char *dest, const char *src, size_t n, int pad);

// ---------------------------------------------------------------------------
// Small string and number routines. Heap results are made with malloc and
// released by the caller with free; NULL when memory runs out.
// ---------------------------------------------------------------------------
char *newstr(const char *s);                  // copy of s; NULL for NULL
char *newstrn(const char *s, size_t maxlen);  // first min(strlen, maxlen) chars; NULL for NULL or 0
char *newstring(size_t len);                  // len + 1 bytes holding ""
char *catstr(const char *a, const char *b);   // a followed by b; NULL when either is NULL
// Replaces *pstring by a copy of s (releasing the old text); -1 when pstring
// is NULL or the copy fails (then *pstring is unchanged), else 0.
int replace_string(char **pstring, const char *s);
long strarrlen(const char **strarr);          // entries before the first NULL

// Numbers as text into buffer (capacity buflen, OmxNumberTextLen suffices);
// NULL when printing fails or the text does not fit.
char *float2s(char *buffer, size_t buflen, float value);          // "%g"
char *long2s(char *buffer, size_t buflen, long value);            // "%ld"
char *u_long2s(char *buffer, size_t buflen, unsigned long value); // "%lu"

// The leading unsigned decimal number of s (leading white and one "+"
// allowed), 0 when there is none or it is negative, ULONG_MAX when too large.
unsigned long s2u_long(const char *s);

char *strtolower(char *s);                    // lower-cases s in place; returns s

// 1 when prefix (first 64 characters) stands at the beginning of key (first
// 64 characters); case-insensitive unless csens. NULL or empty prefix: 0;
// NULL key counts as empty.
int is_prefix(const char *key, const char *prefix, int csens);

int has_extension(const char *s);             // 1 when s contains a "."

// Copies key into buffer (capacity buflen) and removes suffix when its first
// occurrence in key (case-insensitive unless csens) ends at the end of key.
// NULL when key or buffer is NULL or the text does not fit.
char *suppress_suffix(char *buffer, size_t buflen, const char *key, const char *suffix,
                      int csens);

// The directory part of filename with a final "/": the text before its last
// "/" and "/", or the current working directory and "/" when it has none.
// NULL when filename is NULL or has buflen characters or more, when the
// working directory cannot be determined, or when the result does not fit.
// A NULL buffer makes it allocate buflen bytes.
char *getpath_omx(char *buffer, size_t buflen, const char *filename);
