// Number formatting in the "%g" style of printf, exact to the character: a
// double with a given number of significant digits, its digits computed by
// integer arithmetic and rounded half to even on the exact binary value, as
// the C library does. The module's tables (powers of ten) are computed at
// compile time; it has no state.
#pragma once

#include <cstddef>

// The longest text gfmt_g writes: sign, 17 digits, point, "e-308".
inline constexpr size_t kGfmtMaxChars = 24;

// Writes value at out as snprintf(out, n, "%.*g", precision, value) writes it
// in the C locale, without the terminator: precision significant digits
// (0 counts as 1), trailing zeros and a trailing point removed, the e style
// ("1.5e-05", "1e+06") for a decimal exponent, after rounding, below -4 or
// at least precision; "0", "-0", "inf", "-inf", "nan" and "-nan" (NaN with
// its sign bit set). At most kGfmtMaxChars characters; out must have room
// for kGfmtMaxChars whatever the text's length, as the bytes after the text
// within them may be written over. Returns the end of the text; null, with
// nothing written, for a precision outside 0 to 17.
char *gfmt_g(char *out, double value, int precision);
