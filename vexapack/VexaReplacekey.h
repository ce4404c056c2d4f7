// Bracket-key replacement: "[<key>]", "[<key>,<blkno>]" and
// "[<key>,<blkno>,<npar>]" in option texts and file names are replaced by
// header values of the current images or by loop numbers (FNUM, LNUM, INUM,
// MNUM, FNAME, FPATH, CYCLES). The numeric readers use static buffers: not
// reentrant.
//
// Key syntax: the key (at most 64 characters; a longer one is cut there and
// the rest of the bracket text stays as ordinary text), then optional comma
// fields: the block number and the word number (integer expressions of at
// most 2048 characters; an empty field or one that does not evaluate keeps
// the default), further fields are ignored. Keys and fields may hold keys
// themselves (replaced by the first word of their value), nested at most
// VEXARPK_MAXLEVEL deep. Special keys are compared case-sensitively as
// prefixes ("[FNUMBER]" is FNUM) and read from the default block limited to
// 0 .. ImgBlkLen - 1; any other key is a header key of the current image of
// the header block (the default block raised to at least 1, limited the
// same way), read without regard to case. A key that cannot be read (no
// such key, a block without an open stream, a dummy or unread stream) stays
// in the text as written, brackets included; the data-file library's error
// value of the lookup is left in the error block.
//
// Word number n > 0 selects the n-th word of the value, where each of the
// n - 1 white-space characters skipped counts (two blanks enclose an empty
// word); 0 or less the whole value.
//
// Substituted values never change the kind of text they are put into: in
// one-line texts (replacekey, linekeyvalue and the numeric readers) line ends
// (CR, LF) of a value become blanks; in file names (filenamekeyvalue) every
// "/", "$", "~", "{", "}" and control character of a header value becomes "_",
// every ".." becomes "_", and a dot at either end of a header value that
// would form ".." with the text beside it becomes "_", so that a header value
// can neither name another directory nor trigger the expansion of variables
// and home directories. Special keys are substituted unchanged in file names
// ([FPATH] is meant to name a directory).
//
// Errors (all routines set *pstatus, Success first; none of them changes the
// module and routine of the error context, which stay the caller's):
// OutOfRange when the replaced text does not fit the buffer, when a nested
// value or a number field does not fit its field, when a header value is
// longer than 1023 characters, or when keys are nested too deep; the buffer
// then holds the empty text (never a cut text) and the message of the error
// context becomes the text given.
#pragma once

#include <cstddef>

#include "VexaDefinition.h"

constexpr char VEXARPK_START = '[';
constexpr char VEXARPK_END = ']';
constexpr char VEXARPK_SEPARATOR = ',';
constexpr int VEXARPK_MAXLEVEL = 8;  // deepest nesting of keys (level 1 = a key in the text)

// string with every key replaced (one-line text), written into buffer (at
// most buflen - 1 characters and the terminating NUL). npar is the default
// word number (0 the whole value), blkno the default block, num the current
// image numbers indexed by block (null: 1 everywhere). With pcb or ib null
// the text is copied unchanged. Returns buffer, or null when buflen is 0 or
// buffer is null.
char *replacekey(char *buffer, size_t buflen, const char *string, long npar, CmdBlk *pcb,
                 ImgBlk *ib, long *num, long blkno, int *pstatus);

// replacekey; with TestBit set and Success prints a trace line.
char *linekeyvalue(char *buffer, size_t buflen, const char *string, long npar, CmdBlk *pcb,
                   ImgBlk *ib, long *num, long blkno, int *pstatus);

// replacekey for a text that may be shortened (a label): a header value
// longer than 1023 characters is cut to 1023 and *cut set, else cleared
// (cut may be null); the other errors are replacekey's.
char *linekeyvalue_cut(char *buffer, size_t buflen, const char *string, long npar, CmdBlk *pcb,
                       ImgBlk *ib, long *num, long blkno, bool *cut, int *pstatus);

// As linekeyvalue, for a text that becomes a file name (input and output
// names, file-name parts such as an extension): header values are made safe
// for a file name as described above.
char *filenamekeyvalue(char *buffer, size_t buflen, const char *string, long npar, CmdBlk *pcb,
                       ImgBlk *ib, long *num, long blkno, int *pstatus);

// Replacement with word number 1 into the reader's static buffer of 1024
// characters, then longexpr / floatexpr / doubleexpr. A failing replacement
// returns 0 with its status; a failing evaluation returns the evaluator's
// value and status, with the replaced text as the error message.
long longkeyvalue(const char *string, CmdBlk *pcb, ImgBlk *ib, long *num, long blkno,
                  int *pstatus);
float floatkeyvalue(const char *string, CmdBlk *pcb, ImgBlk *ib, long *num, long blkno,
                    int *pstatus);
double doublekeyvalue(const char *string, CmdBlk *pcb, ImgBlk *ib, long *num, long blkno,
                      int *pstatus);

// The help text on bracket keys (eleven lines, no line end after the last).
const char *replacekey_show(void);
// "VexaReplacekey V1.18 2013-05-28"
const char *replacekey_version(void);

// 1 when c is one of the characters of delimeter or the terminating NUL (so
// the end of a value ends its last word), else 0. A null delimeter holds
// only the NUL.
int sp_is_delimeter(char *delimeter, char c);
