// Expression wrappers: clean the text, evaluate it, map the error value.
#include "VexaExpression.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <new>
#include <string>

#include "VexaError.h"
#include "VexaInput.h"
#include "omxpack/num/numio.h"

namespace {

// Status code of each expression error value, index = error value.
constexpr int kErrvalStatus[] = {
    Success,                   // NumSuccess
    NotEnoughMemoryAvailable,  // NumMemoryAllocationError
    ScanError,                 // NumScanError
    CommaExpected,             // NumCommaExpected
    BadParenthesis,            // NumBadParenthesis
    NoFloatNumber,             // NumNoFloatNumber
    UnknownFloatFunction,      // NumNoFloatFunction
    DomainError,               // NumDomainError
    NoIntegerNumber,           // NumNoIntegerNumber
    IntegerOverflow,           // NumIntegerOverflow
    DivByZero,                 // NumDivByZero
    ExpressionWriteError,      // NumWriteError
    NoVariable,                // NumNoVariable
    VariableError,             // NumVariableError
    ProgramError,              // NumProgramError
    NoInstruction,             // NumNoInstruction
    NoAccumulator,             // NumNoAccumulator
};
static_assert(sizeof(kErrvalStatus) / sizeof(kErrvalStatus[0]) == NumNoAccumulator + 1);

// A cleaned, owned copy of the text to evaluate.
struct CleanCopy {
  char *text = nullptr;
  explicit CleanCopy(const char *s) {
    text = VexaError_newstr(s ? s : "");
    if (text) EditLine(Collapse | UnComment, text);
  }
  ~CleanCopy() { std::free(text); }
  CleanCopy(const CleanCopy &) = delete;
  CleanCopy &operator=(const CleanCopy &) = delete;
};

// The detail of the last evaluation when it failed for text left over;
// each evaluation clears it first.
std::string &last_unread() {
  static std::string detail;
  return detail;
}

// Status of an evaluation of s (cleaned into text) that stopped at tail:
// text left over, other than a comma starting the next element of a list,
// fails, and what was not read is kept for the report.
int evaluation_status(const char *s, const char *text, int errval, const char *tail) {
  int status = errval2status(errval);
  if (status == Success && tail && *tail != '\0' && *tail != ',') {
    status = Failed;
    try {
      std::string detail = std::string(s ? s : "") + ": cannot read \"" + tail + "\"";
      if (tail > text) detail += " after \"" + std::string(text, tail) + "\"";
      last_unread() = std::move(detail);
    } catch (const std::bad_alloc &) {
      // The report then names the text alone.
    }
  }
  return status;
}

}  // namespace

const char *expression_unread(int status) {
  return status == Failed ? last_unread().c_str() : "";
}

int errval2status(int errval) {
  if (errval >= NumSuccess && errval <= NumNoAccumulator) return kErrvalStatus[errval];
  return Failed;
}

long longexpr(const char *s, int *pstatus) {
  last_unread().clear();
  CleanCopy copy(s);
  if (!copy.text) {
    *pstatus = NotEnoughMemoryAvailable;
    return 0;
  }
  const char *tail = nullptr;
  int errval = NumSuccess;
  long value = num_str2long(copy.text, &tail, &errval);
  *pstatus = evaluation_status(s, copy.text, errval, tail);
  return value;
}

double doubleexpr(const char *s, int *pstatus) {
  last_unread().clear();
  CleanCopy copy(s);
  if (!copy.text) {
    *pstatus = NotEnoughMemoryAvailable;
    return 0.0;
  }
  const char *tail = nullptr;
  int errval = NumSuccess;
  double value = num_str2double(copy.text, &tail, &errval);
  *pstatus = evaluation_status(s, copy.text, errval, tail);
  return value;
}

float floatexpr(const char *s, int *pstatus) {
  double value = doubleexpr(s, pstatus);
  // Converting a double beyond the float range is undefined; round as IEEE
  // does: from FLT_MAX + half an ulp (0x1.ffffffp127) on the result is
  // infinite, below it FLT_MAX.
  constexpr double kOverflow = 0x1.ffffffp127;
  if (std::fabs(value) >= kOverflow) return value < 0.0 ? -HUGE_VALF : HUGE_VALF;
  if (std::fabs(value) > FLT_MAX) return value < 0.0 ? -FLT_MAX : FLT_MAX;
  return static_cast<float>(value);
}
