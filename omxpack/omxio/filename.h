// File names of the data-file library: a file argument "name,par1,par2,..."
// holds the file name before its first comma and parameters behind it. The
// module fills "%" number patterns, expands environment variables and home
// directories, makes names absolute, splits them and tests for existence. It
// owns no state; every routine works on copies of its arguments.
//
// Result buffers: a routine writes at most buflen - 1 characters and a
// terminating NUL into buffer and returns buffer. A result that does not fit
// is a failure (NULL), never a shorter name. A NULL buffer makes the routine
// allocate the result with malloc; the caller releases it with free.
// Working buffers hold FILENAME_MAXLEN bytes: longer arguments fail.
#pragma once

#include <cstddef>

constexpr size_t FILENAME_MAXLEN = 4096;

// Part parno of the argument, parts separated by "," and counted from 0
// (part 0 = the file name; no expansion). NULL when pattern is NULL, parno is
// negative or the part does not exist ("a,1" has parts 0 and 1; "a," has an
// empty part 1).
char *filename_parameter(char *buffer, size_t buflen, const char *pattern, int parno);

// 1 when the text contains "%", else 0 (also for NULL).
int filename_has_pattern(const char *filename);

// 1 when the text contains "/", else 0 (also for NULL).
int filename_has_path(const char *filename);

// Copy of pattern with its "%" places filled with the decimal digits of
// number, from the last "%" to the first, "0" when the digits are used up and
// "-" in the first place for a negative number: "image%%%.omx" with 7 gives
// "image007.omx", with -5 "image-05.omx". Without "%" the copy is returned.
// NULL for a NULL pattern.
char *filename_pattern(char *buffer, size_t buflen, const char *pattern, long number);

// Copy of filepattern with "$VAR", "${VAR}", braces and a "~" or "~user"
// that begins the result expanded (also behind an expansion that gave the
// empty text, as in "${EMPTY}~/x"). Values are copied as they are, never
// expanded again. NULL when the name is invalid: an unset variable, an
// unknown user or one without home directory, unbalanced or stray braces.
char *env_subst(char *buffer, size_t buflen, const char *filepattern);

// Part 0 of the argument, then env_subst of it, with every backslash turned
// into "/". The split comes first, so a variable value holding a comma stays
// in the name. NULL for a NULL or invalid argument.
char *filename_unix(char *buffer, size_t buflen, const char *pattern);

// Absolute name of filename_unix's result: its directory part resolved
// (links, "." and "..") without changing the working directory, followed by
// "/" and the last component, which is not resolved. "/dev/null" stays as it
// is. NULL when the name is invalid or its directory cannot be resolved,
// with errno: EINVAL for an invalid name, ENOTDIR for a directory part that
// is no directory, ENAMETOOLONG for a result too long, else the system's.
char *filename_full(char *buffer, size_t buflen, const char *pattern);

// 0 when both names have the same absolute form (filename_full), nonzero
// otherwise; names that cannot be resolved are never the same file.
int filename_compare(const char *filename1, const char *filename2);

// 1 when the directory of filename_unix's result ("." without "/") holds an
// entry of any kind whose name equals the last component exactly, else 0 (also
// for an invalid name, an empty last component or an unreadable directory).
int filename_exists(const char *filename);

// Last component of filename_unix's result (text behind the last "/", or all).
char *filename_name(char *buffer, size_t buflen, const char *pattern);

// Directory of filename_unix's result up to and including its last "/", or
// "./" when it has none.
char *filename_path(char *buffer, size_t buflen, const char *pattern);

// Part 0 of the argument (no expansion) without its extension: the text before
// the last "." of the last path component ("a.b.omx,1" gives "a.b";
// "./out" and "run.z1/img" have no extension and are returned whole).
char *filename_body(char *buffer, size_t buflen, const char *pattern);

// Part 0 of the argument (no expansion) behind the last "." of its last path
// component; the empty text when that component has no ".".
char *filename_extension(char *buffer, size_t buflen, const char *pattern);

// The version text of the module.
const char *filename_version(void);
