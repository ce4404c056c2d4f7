// Number formatting (with a unit, hexadecimal, long), the texts of the error
// values and the module's version text. Every result reads back as the same
// value through the expression language.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "bounded.h"
#include "numio.h"

namespace {

constexpr const char *kVersion = "numio V1.40 2013-07-20";

constexpr const char *kErrorTexts[] = {
    "success",                               // NumSuccess
    "memory allocation failed",              // NumMemoryAllocationError
    "error scanning expression",             // NumScanError
    "missing comma in expression",           // NumCommaExpected
    "bad parenthesis in expression",         // NumBadParenthesis
    "expression is not a float number",      // NumNoFloatNumber
    "unknown float function in expression",  // NumNoFloatFunction
    "domain error",                          // NumDomainError
    "expression is not an integer number",   // NumNoIntegerNumber
    "integer overflow",                      // NumIntegerOverflow
    "division by zero",                      // NumDivByZero
    "error writing value",                   // NumWriteError
    "undefined variable",                    // NumNoVariable
    nullptr,                                 // NumVariableError: no own text
    "error creating program",                // NumProgramError
    "unknown program instruction",           // NumNoInstruction
    "not enough program registers",          // NumNoAccumulator
    "bad unit"                               // NumBadUnit
};
constexpr const char *kUnknownError = "unknown error value";

// Room double2s needs: 80 significant digits, sign, point, exponent, terminator.
constexpr size_t kDoubleTextSize = 90;
constexpr int kMaxDigits = 80;

void set_err(int *perrval, int errval) {
  if (perrval) *perrval = errval;
}

// Copies text into buffer when it fits whole; NumWriteError otherwise.
char *deliver(char *buffer, unsigned long buflen, const std::string &text, int *perrval) {
  if (!buffer || buflen == 0 || text.size() >= buflen) {
    set_err(perrval, NumWriteError);
    return nullptr;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  set_err(perrval, NumSuccess);
  return buffer;
}

}  // namespace

char *double2s(char *buffer, double value, int ndigits) {
  if (!buffer) return nullptr;
  // Clamped first: the magnitude of INT_MIN does not exist.
  if (ndigits > kMaxDigits) ndigits = kMaxDigits;
  if (ndigits < -kMaxDigits) ndigits = -kMaxDigits;
  int n = ndigits < 0 ? -ndigits : ndigits;
  bool ok = n == 0 ? format_bounded(buffer, kDoubleTextSize, "%lg", value)
                   : format_bounded(buffer, kDoubleTextSize, "%.*lg", n, value);
  return ok ? buffer : nullptr;
}

char *num_double2str(char *buffer, unsigned long buflen, double value, const char *unit,
                     int ndigits, int *perrval) {
  if (!buffer || buflen == 0) {
    set_err(perrval, NumWriteError);
    return nullptr;
  }
  char number[kDoubleTextSize];
  if (!unit || !*unit) {
    if (!double2s(number, value, ndigits)) {
      set_err(perrval, NumWriteError);
      return nullptr;
    }
    return deliver(buffer, buflen, number, perrval);
  }
  int err = NumSuccess;
  const char *tail = nullptr;
  double unitvalue = num_str2double(unit, &tail, &err);
  if (err) {
    set_err(perrval, err);
    return nullptr;
  }
  if (!numprog_is_empty(tail)) {
    set_err(perrval, NumBadUnit);
    return nullptr;
  }
  if (unitvalue == 0.0) {
    set_err(perrval, NumDivByZero);
    return nullptr;
  }
  // A unit with an additive part (mm+1) gives a non-zero value for 0 units;
  // it must stand in parentheses to read back.
  std::string zero;
  try {
    zero = std::string("0_") + unit;
  } catch (...) {
    set_err(perrval, NumMemoryAllocationError);
    return nullptr;
  }
  double offset = num_str2double(zero.c_str(), nullptr, &err);
  if (err) {
    set_err(perrval, err);
    return nullptr;
  }
  if (!double2s(number, value / unitvalue, ndigits)) {
    set_err(perrval, NumWriteError);
    return nullptr;
  }
  std::string text;
  try {
    text = offset == 0.0 ? std::string(number) + "_" + unit
                         : std::string(number) + "_(" + unit + ")";
  } catch (...) {
    set_err(perrval, NumMemoryAllocationError);
    return nullptr;
  }
  return deliver(buffer, buflen, text, perrval);
}

char *num_double2hex(char *buffer, unsigned long buflen, double value, int ndigits,
                     int *perrval) {
  if (!buffer || buflen == 0 || !std::isfinite(value)) {
    set_err(perrval, NumWriteError);
    return nullptr;
  }
  if (ndigits > kMaxDigits) ndigits = kMaxDigits;
  if (ndigits < -kMaxDigits) ndigits = -kMaxDigits;
  int n = ndigits < 0 ? -ndigits : ndigits;
  std::string text;
  try {
    if (value < 0.0) {
      text += '-';
      value = -value;
    }
    text += "0x";
    // s = 16^e, the weight of the leading hexadecimal digit, taken from the
    // binary exponent so that it is exact also for powers of 16 and for the
    // largest doubles (value in [2^(E-1), 2^E)).
    int e = 0;
    if (value > 0.0) {
      int E = 0;
      std::frexp(value, &E);
      e = (E - 1) >= 0 ? (E - 1) / 4 : -((-(E - 1) + 3) / 4);
    }
    double s = value > 0.0 ? std::ldexp(1.0, 4 * e) : 1.0;
    double w = s > 1.0 ? s : 1.0;
    double lowest = std::ldexp(s, 4 * (1 - n));
    double last = lowest < 1.0 ? lowest : 1.0;
    bool point = false;
    const char *digits = "0123456789abcdef";
    while (w >= last) {
      double digit = std::floor(value / w);
      if (!(digit >= 0.0 && digit <= 15.0)) break;
      value = value - w * digit;
      if (w < 1.0 && !point) {
        text += '.';
        point = true;
      }
      text += digits[static_cast<int>(digit)];
      w = w * 0.0625;
    }
  } catch (...) {
    set_err(perrval, NumMemoryAllocationError);
    return nullptr;
  }
  return deliver(buffer, buflen, text, perrval);
}

char *num_long2str(char *buffer, unsigned long buflen, long value, int *perrval) {
  char text[32];
  if (!format_bounded(text, sizeof text, "%ld", value)) {
    set_err(perrval, NumWriteError);
    return nullptr;
  }
  return deliver(buffer, buflen, text, perrval);
}

char *num_long2hex(char *buffer, unsigned long buflen, long value, int *perrval) {
  char text[32];
  if (!format_bounded(text, sizeof text, "0x%lx", static_cast<unsigned long>(value))) {
    set_err(perrval, NumWriteError);
    return nullptr;
  }
  return deliver(buffer, buflen, text, perrval);
}

char *num_errval2str(char *buffer, unsigned long buflen, int errval) {
  if (!buffer || buflen == 0) return nullptr;
  const char *text = kUnknownError;
  if (errval >= 0 && errval <= NumBadUnit && kErrorTexts[errval]) text = kErrorTexts[errval];
  copy_bounded(buffer, buflen, text);
  return buffer;
}

char *numio_version(void) {
  static char version[64];
  copy_bounded(version, sizeof version, kVersion);
  return version;
}

int numprog_is_empty(const char *s) {
  if (!s) return 1;
  for (; *s; ++s) {
    auto c = static_cast<unsigned char>(*s);
    if (!(c == ' ' || (c >= '\t' && c <= '\r'))) return 0;
  }
  return 1;
}
