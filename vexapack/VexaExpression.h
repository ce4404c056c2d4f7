// Expression wrappers of the framework: a text is cleaned (comment cut off,
// all white space removed) and evaluated by the expression language; its
// error values become Status codes. Only text that ends, or continues with a
// comma, after the expression is accepted. Single-threaded (the expression
// module's state is process-wide).
#pragma once

// Evaluates s as an integer expression and sets *pstatus: Success,
// NotEnoughMemoryAvailable, the mapped error of the evaluation, or Failed for
// text left after the expression (other than a comma). The value is
// meaningless unless the status is Success. A null s counts as empty text.
long longexpr(const char *s, int *pstatus);

// The same for a floating-point expression (units and constants allowed).
double doubleexpr(const char *s, int *pstatus);

// doubleexpr converted to float; values beyond the float range become plus or
// minus infinity (rounded as the conversion rounds).
float floatexpr(const char *s, int *pstatus);

// The detail of a report on the last evaluation of the wrappers above, for
// a caller whose status is the Failed it gave because text followed the
// expression: "<text>: cannot read \"<rest>\" after \"<read>\"" (the text as
// given; the part read and the rest as evaluated, without blanks and
// comment). Empty for any other status or evaluation. The text stays valid
// until the next evaluation.
const char *expression_unread(int status);

// Status code of an error value of the expression language (Failed for
// NumBadUnit and unknown values).
int errval2status(int errval);
