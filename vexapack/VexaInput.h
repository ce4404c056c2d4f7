// Console input of the framework: editing of texts read from the command
// line, the console or headers (tabs, comments, white space, case), checks for
// the special answers of the console dialogue, splitting of texts at a
// separator, and prompting for one value at a time. The prompting routines
// share one module-level 1024-character input buffer: not reentrant.
#pragma once

#include <cstdio>

// Bits of EditLine.
enum EditFlag { Collapse = 1, Trim = 2, UpperCase = 4, LowerCase = 8, UnComment = 16 };

// Special answers of the console dialogue.
constexpr const char *SkipToken = "...";  // keep the current value and go on
constexpr char CommentChar = '#';
constexpr int InputBufferSize = 1024;  // answers hold at most 1023 characters

// The module's version text.
char *VexaInputVersion(void);

// Edits str in place, in this order: tabs become blanks; UnComment cuts the
// text at the first '#'; Collapse removes all white space (and implies Trim),
// otherwise every run of white space becomes one blank; Trim removes leading
// and trailing white space; LowerCase lower-cases, otherwise UpperCase
// upper-cases. The result is never longer than the input. Nothing for null.
void EditLine(int EditFlag, char *str);

// Copies at most len - 1 characters of s1 into sout and terminates it;
// conversion -1 lower-cases, 1 upper-cases, other values copy unchanged. A
// null s1 or len <= 1 gives an empty sout (nothing is written for len < 1).
void CopyLine(const char *s1, char *sout, int len, int conversion);

// -1 when s1 is empty (take the default), else 0.
int DefaultCheck(char *s1);
// -1 when the first four characters of s1, lower-cased, are "$nul" or "$nix".
int NullCheck(char *s1);
// -1 when s1 holds the character 4 (Ctrl-D) anywhere, or when its first four
// characters, lower-cased, are "$exi" or "$eod" or contain two backslashes in
// a row.
int AbortCheck(char *s1);
// -1 when s1 is exactly "...", optionally followed by one control character
// with a code from 1 to 15 (a line end).
int SkipCheck(char *s1);

// Splitting at the separator s2. Each copies one part of s1 into sout (at most
// len - 1 characters, always terminated) and returns the position in s1 of
// the occurrence of s2 that was used, or null when s2 is empty or absent.
// Occurrences are searched from the left without overlapping.
//   LeftFL:  before the first occurrence (absent: all of s1)
//   RightFL: after the first occurrence  (absent: empty)
//   LeftFR:  before the last occurrence  (absent: empty)
//   RightFR: after the last occurrence   (absent: all of s1)
char *LeftFL(char *s1, char *s2, char *sout, int len);
char *RightFL(char *s1, char *s2, char *sout, int len);
char *LeftFR(char *s1, char *s2, char *sout, int len);
char *RightFR(char *s1, char *s2, char *sout, int len);

// Prompting. Each routine prints "<Prompt> ", with Flag non-zero the default
// DefVal in square brackets and a blank, then ": " on standard output, reads
// one answer line from Fptr and returns a Status:
//   Abort      the answer holds Ctrl-D, or begins with "$exi", "$eod" or
//              holds two backslashes within its first four characters;
//   SkipInput  the answer is exactly "..." (or, for the text routines, the
//              answer is empty and the default is "...");
//   NoDefault  the answer is empty (blanks or a comment only, or end of
//              input) and Flag is 0;
//   ScanError  the answer line is longer than 1023 characters or holds a
//              NUL character (the rest of the line is discarded) or, for
//              GetLine, a default longer than 1023 characters;
//   Success    otherwise, with the result in *Value; the numeric routines
//              return the status of the evaluation and store its value in
//              *Value whatever it is.
// Value is untouched for Abort, SkipInput, NoDefault and ScanError. Answers
// are cleaned with Trim|UnComment; the text routines give the empty text for
// answers beginning with "$nul" or "$nix". Value and DefVal of the text
// routines may be the same buffer.

// Text into Value (room for 1024 characters).
int GetLine(FILE *Fptr, char *Value, int Flag, char *Prompt, char *DefVal);
// *Value becomes a newly allocated (malloc) copy of the text; the caller
// releases it. NotEnoughMemoryAvailable when it cannot be allocated.
int GetString(FILE *Fptr, char **Value, int Flag, char *Prompt, char *DefVal);
int GetDouble(FILE *Fptr, double *Value, int Flag, char *Prompt, double DefVal);
int GetReal(FILE *Fptr, float *Value, int Flag, char *Prompt, float DefVal);
int GetLong(FILE *Fptr, long *Value, int Flag, char *Prompt, long DefVal);
// An integer expression whose value lies outside the int range gives
// IntegerOverflow with the value clamped to the range.
int GetInteger(FILE *Fptr, int *Value, int Flag, char *Prompt, int DefVal);
