// The process-wide error block and the final status report.
#include "VexaError.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Kept as a non-const array because VexaErrorVersion hands it out as char *.
char kVersion[] = "VexaError V1.54 2011-06-08";

// Texts of the status codes -1 to 12; from 13 on the text is the name.
constexpr const char *kShortStatusTexts[] = {
    "Failed: Routine failed",
    "Success: Normal successful operation",
    "Abort: Input aborted",
    "SkipInput: Input skipped",
    "ScanError: Input conversion error",
    "ScanEmpty: Unexpected end of argument list",
    "NoDefault: No default possible",
    "NoOption: Unknown option",
    "NoFloatNumber: This is not a float number",
    "NoIntegerNumber: This is not an integer number",
    "InvalidOrientation: Invalid orientation",
    "BadParenthesis: Wrong number of parentheses",
    "DivByZero: Division by zero",
    "NoFlag: No flag (true|false|yes|no)",
};

// Names of the status codes 13 to 52.
constexpr const char *kStatusNames[] = {
    "CommaExpected",         "FloatingPointError",    "DomainError",
    "IntegerOverflow",       "UnknownFloatFunction",  "UnknownIntegerFunction",
    "WrongImageNumber",      "NotEnoughBlocks",       "NotEnoughMemoryAvailable",
    "FileNotFound",          "ImageProtected",        "FileProtected",
    "FileOpeningError",      "FileAlreadyOpened",     "FileMustBeOpened",
    "HeaderNotInitialized",  "FilePositioningError",  "FileReadError",
    "FileClosingError",      "KeywordMissing",        "UnknownDataType",
    "UnsupportedDataType",   "UnknownUnit",           "SizeMismatch",
    "FileWriteError",        "OutOfRange",            "TypeConversionFailed",
    "StoppedAfterHelp",      "CannotFindHeader",      "FileNameError",
    "NotWaxsProjection",     "NotNormalReference",    "NotVexaReference",
    "ReferenceNotSupported", "ExpressionWriteError",  "NoVariable",
    "VariableError",         "ProgramError",          "NoInstruction",
    "NoAccumulator",
};

// The 14 texts cover the codes -1 to 12; status_text indexes them with status + 1, so Failed (-1)
// is element 0.
static_assert(sizeof(kShortStatusTexts) / sizeof(kShortStatusTexts[0]) == 14);
// The table needs one name per code from CommaExpected to NoAccumulator: 52 - 13 + 1 = 40 entries.
static_assert(sizeof(kStatusNames) / sizeof(kStatusNames[0]) == NoAccumulator - CommaExpected + 1);

// For example, status 7 gives kShortStatusTexts[8] ("NoFloatNumber: ..."), and status 20 gives
// kStatusNames[7] ("NotEnoughBlocks"); codes 53 to 99 and any other unlisted value give "...".
const char *status_text(int status) {
  if (status >= Failed && status < CommaExpected) return kShortStatusTexts[status + 1];
  if (status >= CommaExpected && status <= NoAccumulator) return kStatusNames[status - CommaExpected];
  if (status == ExternalErrorReport) return "ExternalErrorReport";
  return "...";
}

// Starts with every text null, so the first VexaError_init releases nothing.
VexaErrBlk VexaErrorBlock = {nullptr, nullptr, nullptr, 0, nullptr};
int VEXAERROR_init = 0;

// Lazy set-up: the first accessing routine that calls this empties the block once, and later calls
// do nothing.
void ensure_init() {
  if (!VEXAERROR_init) VexaError_init();
}

// Nulling the field after free keeps a later release or report from touching the freed text; a
// null field is a no-op for free.
void release_text(char **field) {
  std::free(*field);
  *field = nullptr;
}

// Writes one recorded line ("<prefix>%s\n") and releases the text.
void report_line(const char *prefix, char **field) {
  if (!*field) return;
  std::fprintf(stderr, "%s%s\n", prefix, *field);
  // Each printed line is released at once, so a text is reported only once.
  release_text(field);
}

}  // namespace

// Also serves as the reset after every report, releasing the three texts and dropping any external
// error.
int VexaError_init(void) {
  release_text(&VexaErrorBlock.ModuleName);
  release_text(&VexaErrorBlock.RoutineName);
  release_text(&VexaErrorBlock.Message);
  VexaErrorBlock.ExternalError = 0;
  VexaErrorBlock.ReportError = nullptr;
  VEXAERROR_init = 1;
  return 0;
}

char *VexaErrorVersion(void) { return kVersion; }

const VexaErrBlk *GetVexaErrorBlock(void) {
  ensure_init();
  return &VexaErrorBlock;
}

// The + 1 copies the terminating null along with the characters.
char *VexaError_newstr(const char *string) {
  if (!string) return nullptr;
  size_t n = std::strlen(string) + 1;
  char *copy = static_cast<char *>(std::malloc(n));
  if (copy) std::memcpy(copy, string, n);
  return copy;
}

void SetVexaError(const char *ModuleName, const char *RoutineName, const char *Message) {
  ensure_init();
  // All copies first: any argument may be a text the block holds now.
  char *module = VexaError_newstr(ModuleName);
  char *routine = VexaError_newstr(RoutineName);
  char *message = VexaError_newstr(Message);
  std::free(VexaErrorBlock.ModuleName);
  std::free(VexaErrorBlock.RoutineName);
  std::free(VexaErrorBlock.Message);
  VexaErrorBlock.ModuleName = module;
  VexaErrorBlock.RoutineName = routine;
  VexaErrorBlock.Message = message;
  // Clears any earlier external error, so SetVexaErrorExternal has to come after SetVexaError to
  // reach the report.
  SetVexaErrorExternal(0, nullptr);
}

void SetVexaErrorMessage(const char *Message) {
  ensure_init();
  // The copy is made before the old text is released: Message may be it.
  char *copy = VexaError_newstr(Message);
  std::free(VexaErrorBlock.Message);
  VexaErrorBlock.Message = copy;
}

// Does not call ensure_init: if it runs before any initialisation, the next initialising call
// resets both fields to zero and null.
void SetVexaErrorExternal(int ExternalError, ReportErrorFunction ReportError) {
  VexaErrorBlock.ExternalError = ExternalError;
  VexaErrorBlock.ReportError = ReportError;
}

int ReportInputStatus(int Status, int ExitFlag) {
  std::fprintf(stderr, "Status = %d -- %s\n", Status, status_text(Status));
  // Failed (-1) exits as well when ExitFlag is set; only Success returns.
  if (ExitFlag && Status != Success) std::exit(Status);
  return Status;
}

int ReportVexaStatus(int Status, int ExitFlag) {
  ensure_init();
  // Success prints nothing and keeps the recorded context, since the reset at the end is skipped.
  if (Status == Success) return Success;

  std::fputs("\n", stderr);
  // After help the module lines are not printed, but VexaError_init below still releases them.
  if (Status != StoppedAfterHelp) {
    report_line("MODULE   : ", &VexaErrorBlock.ModuleName);
    report_line("ROUTINE  : ", &VexaErrorBlock.RoutineName);
    report_line("", &VexaErrorBlock.Message);
    if (Status == ExternalErrorReport) {
      ReportErrorFunction report =
          VexaErrorBlock.ReportError ? VexaErrorBlock.ReportError : omx_report_data_error;
      // The text function's result is malloc'd by contract, so it is freed here whether or not it
      // was printed.
      char *text = report(VexaErrorBlock.ExternalError);
      // A text function that could not make its text prints nothing.
      if (text) std::fprintf(stderr, "%s\n", text);
      std::free(text);
    }
  }
  // With ExitFlag set and a failing status this exits the process, so the reset below runs only
  // when it returns.
  ReportInputStatus(Status, ExitFlag);
  VexaError_init();
  return Status;
}
