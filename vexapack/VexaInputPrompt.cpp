// Console prompting: one question, one answer line.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "VexaError.h"
#include "VexaExpression.h"
#include "VexaInput.h"
#include "omxpack/num/bounded.h"

namespace {

// The module's input buffer, shared by every question.
char InputBuffer[InputBufferSize];

// Reads one answer line into InputBuffer: at most 1023 characters, the line
// end kept when it fits. A longer line, or one holding a NUL character (whose
// text after the NUL would be lost), is consumed to its end and gives
// ScanError, so that its rest is not taken as the next answer. At the end of
// input the buffer stays empty.
int read_answer(FILE *Fptr) {
  InputBuffer[0] = '\0';
  if (!Fptr) return Success;
  const size_t cap = InputBufferSize - 1;
  size_t n = 0;
  bool bad = false;
  for (int c; (c = std::getc(Fptr)) != EOF;) {
    if (c == '\n') {
      if (n < cap) InputBuffer[n++] = '\n';
      break;
    }
    if (c == '\0') bad = true;
    if (n < cap) InputBuffer[n++] = static_cast<char>(c);
    else bad = true;
  }
  InputBuffer[n] = '\0';
  return bad ? ScanError : Success;
}

// Writes the question: "<Prompt> ", the default when there is one, ": ".
template <typename T>
void print_prompt(const char *Prompt, int Flag, const char *format, T DefVal) {
  std::printf("%s ", Prompt ? Prompt : "");
  if (Flag) std::printf(format, DefVal);
  std::printf(": ");
  std::fflush(stdout);
}

enum class Reply { Done, NullValue, Empty, Answer };

// Asks, reads and classifies the answer. Reply::Done carries a status in
// *pstatus (Abort, SkipInput, ScanError); otherwise the cleaned answer is in
// InputBuffer. Null tokens are recognised only for text routines.
Reply ask(FILE *Fptr, bool text, int *pstatus) {
  *pstatus = read_answer(Fptr);
  if (*pstatus != Success) return Reply::Done;
  if (AbortCheck(InputBuffer)) {
    *pstatus = Abort;
    return Reply::Done;
  }
  if (SkipCheck(InputBuffer)) {
    *pstatus = SkipInput;
    return Reply::Done;
  }
  if (text && NullCheck(InputBuffer)) return Reply::NullValue;
  EditLine(Trim | UnComment, InputBuffer);
  return DefaultCheck(InputBuffer) ? Reply::Empty : Reply::Answer;
}

// The numeric routines: the default for an empty answer, else the evaluated
// answer, stored whatever the status of the evaluation.
template <typename T, typename Eval>
int get_number(FILE *Fptr, T *Value, int Flag, char *Prompt, T DefVal, const char *format,
               Eval evaluate) {
  print_prompt(Prompt, Flag, format, DefVal);
  int status = Success;
  switch (ask(Fptr, false, &status)) {
    case Reply::Done:
      return status;
    case Reply::Empty:
      if (!Flag) return NoDefault;
      *Value = DefVal;
      return Success;
    default:
      *Value = evaluate(InputBuffer, &status);
      return status;
  }
}

char *new_text(const char *s) { return VexaError_newstr(s ? s : ""); }

}  // namespace

int GetLine(FILE *Fptr, char *Value, int Flag, char *Prompt, char *DefVal) {
  print_prompt(Prompt, Flag, "[%-s] ", DefVal ? DefVal : "");
  int status = Success;
  switch (ask(Fptr, true, &status)) {
    case Reply::Done:
      return status;
    case Reply::NullValue:
      Value[0] = '\0';
      return Success;
    case Reply::Empty:
      if (!Flag) return NoDefault;
      if (DefVal && std::strcmp(DefVal, SkipToken) == 0) return SkipInput;
      if (DefVal && std::strlen(DefVal) >= InputBufferSize) return ScanError;
      copy_bounded(Value, InputBufferSize, DefVal);
      return Success;
    case Reply::Answer:
      copy_bounded(Value, InputBufferSize, InputBuffer);
      return Success;
  }
  return Failed;
}

int GetString(FILE *Fptr, char **Value, int Flag, char *Prompt, char *DefVal) {
  print_prompt(Prompt, Flag, "[%-s] ", DefVal ? DefVal : "");
  int status = Success;
  const char *result = nullptr;
  switch (ask(Fptr, true, &status)) {
    case Reply::Done:
      return status;
    case Reply::NullValue:
      result = "";
      break;
    case Reply::Empty:
      if (!Flag) return NoDefault;
      if (DefVal && std::strcmp(DefVal, SkipToken) == 0) return SkipInput;
      result = DefVal;
      break;
    case Reply::Answer:
      result = InputBuffer;
      break;
  }
  char *copy = new_text(result);
  if (!copy) return NotEnoughMemoryAvailable;
  *Value = copy;
  return Success;
}

int GetDouble(FILE *Fptr, double *Value, int Flag, char *Prompt, double DefVal) {
  return get_number(Fptr, Value, Flag, Prompt, DefVal, "[%-g] ", doubleexpr);
}

int GetReal(FILE *Fptr, float *Value, int Flag, char *Prompt, float DefVal) {
  // The default is shown widened to double, as printf passes a float.
  return get_number(Fptr, Value, Flag, Prompt, DefVal, "[%-g] ", floatexpr);
}

int GetLong(FILE *Fptr, long *Value, int Flag, char *Prompt, long DefVal) {
  return get_number(Fptr, Value, Flag, Prompt, DefVal, "[%-ld] ", longexpr);
}

int GetInteger(FILE *Fptr, int *Value, int Flag, char *Prompt, int DefVal) {
  return get_number(Fptr, Value, Flag, Prompt, DefVal, "[%-d] ", [](const char *s, int *pstatus) {
    long value = longexpr(s, pstatus);
    if (value > INT_MAX || value < INT_MIN) {
      if (*pstatus == Success) *pstatus = IntegerOverflow;
      return value > INT_MAX ? INT_MAX : INT_MIN;
    }
    return static_cast<int>(value);
  });
}
