// nqo: a calculator for the expression language. Evaluates the expressions
// given as arguments, or one expression per line of standard input, and
// prints each value, optionally in a unit, with a number of significant
// digits, or in hexadecimal. The exit status is the status of the last
// evaluation (40 after help or version), or FileWriteError (37) when
// standard output could not take what was printed.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vexapack/VexaError.h"
#include "vexapack/VexaExpression.h"
#include "omxpack/num/numio.h"

namespace {

char kVersion[] = "V1.0 2013-03-12";
constexpr const char *kUsage = "[unit=<unit>] [digits=<digits>] [debug=<0|1>] [--help] <expression>";

constexpr const char *kUnitKey = "unit=";
constexpr const char *kFormatKey = "format=";
constexpr const char *kDigitsKey = "digits=";
constexpr const char *kDebugKey = "debug=";
constexpr const char *kVersionKey = "--version";
constexpr const char *kHelpKey = "--help";

constexpr size_t kBufferSize = 1024;        // input lines and formatted results
constexpr size_t kMaxLineLength = kBufferSize - 1;

struct Settings {
  const char *unit = "";  // empty: no unit
  bool hex = false;
  int digits = -10;  // the formatters use its magnitude
  int debug = 0;
  int status = Success;
};

// 1 for null, empty or white-space-only text, else 0.
int isempty(const char *s) {
  if (!s) return 1;
  for (; *s; ++s)
    if (!std::isspace(static_cast<unsigned char>(*s))) return 0;
  return 1;
}

// Removes one trailing line feed in place; returns s (null for null).
char *trimlf(char *s) {
  if (!s) return nullptr;
  size_t n = std::strlen(s);
  if (n > 0 && s[n - 1] == '\n') s[n - 1] = '\0';
  return s;
}

bool starts_with(const char *s, const char *key) { return std::strncmp(s, key, std::strlen(key)) == 0; }

// Reads a decimal int as "%d" does (leading white space, sign, digits; what
// follows is ignored) but with a range check: unreadable text and numbers
// beyond the int range leave *value unchanged.
void read_int(const char *text, int *value) {
  char *end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX) return;
  *value = static_cast<int>(v);
}

void print_version_line(const char *program) {
  std::printf("\n %s version: %s\n\n", program, kVersion);
}

// Formats value in the selected format and prints it; on failure an empty
// line, the error on standard error and the status Failed.
void print_value(Settings &s, double value) {
  char buffer[kBufferSize];
  int errval = NumSuccess;
  char *text = s.hex ? num_double2hex(buffer, sizeof buffer, value, s.digits, &errval)
                     : num_double2str(buffer, sizeof buffer, value, s.unit, s.digits, &errval);
  if (text && errval == NumSuccess) {
    std::printf("%s\n", text);
    return;
  }
  std::printf("\n");
  std::fflush(stdout);
  char message[kBufferSize];
  num_errval2str(message, sizeof message, errval);
  std::fprintf(stderr, "ERROR: %s\n", message);
  s.status = Failed;
}

// Evaluates one expression; reports a failed evaluation (text after the
// expression is named with what was not read). Returns its status.
int evaluate(Settings &s, const char *expression) {
  double value = doubleexpr(expression, &s.status);
  if (s.status != Success) {
    std::fflush(stdout);
    const char *unread = expression_unread(s.status);
    if (*unread) SetVexaErrorMessage(unread);
    ReportVexaStatus(s.status, 0);
    return s.status;
  }
  print_value(s, value);
  return Success;
}

// Reads one line of standard input into buffer. Returns false at the end of
// input. *too_long is set for a line of more than 1023 characters, *has_nul
// for one holding a NUL character; either is consumed to its end.
bool read_line(char *buffer, bool *too_long, bool *has_nul) {
  *too_long = false;
  *has_nul = false;
  size_t n = 0;
  bool any = false;
  int c = EOF;
  while ((c = std::getchar()) != EOF) {
    any = true;
    if (c == '\n') break;
    if (c == '\0') *has_nul = true;
    if (n < kMaxLineLength) buffer[n++] = static_cast<char>(c);
    else *too_long = true;
  }
  buffer[n] = '\0';
  return any;
}

// Reports a line that is skipped unevaluated; its status is the line's.
void skip_line(Settings &s, const char *message, int status) {
  std::fflush(stdout);
  SetVexaErrorMessage(message);
  s.status = ReportVexaStatus(status, 0);
}

// Line mode: one expression per line until "exit", "quit" or the end of
// input. No error ends it.
int line_mode(Settings &s) {
  char line[kBufferSize];
  bool too_long = false, has_nul = false;
  while (read_line(line, &too_long, &has_nul)) {
    if (too_long) {
      skip_line(s, "input line longer than 1023 characters skipped", OutOfRange);
      continue;
    }
    // The text after a NUL would be lost: no value from part of a line.
    if (has_nul) {
      skip_line(s, "input line holding a NUL character skipped", ScanError);
      continue;
    }
    trimlf(line);
    if (std::strncmp(line, "exit", 4) == 0 || std::strncmp(line, "quit", 4) == 0) break;
    if (isempty(line)) {
      std::printf("\n");
      continue;
    }
    evaluate(s, line);
  }
  return s.status;
}

// The end of every run: standard output flushed and closed. A write or
// close that failed (a full disk, a closed pipe or descriptor) lost output:
// "<program>: write error: <reason>" on standard error, as the GNU tools
// say it (without the reason when only an earlier write knew it), and the
// status FileWriteError; otherwise the run's status stays.
int close_output(const char *program, int status) {
  errno = 0;
  const bool flush_failed = std::fflush(stdout) != 0;
  int error = flush_failed ? errno : 0;
  const bool earlier = std::ferror(stdout) != 0;
  errno = 0;
  const bool close_failed = std::fclose(stdout) != 0;
  // A standard output closed before the run, with nothing written to it,
  // lost nothing.
  if (close_failed && !flush_failed && !earlier && errno == EBADF) return status;
  if (!close_failed && !flush_failed && !earlier) return status;
  if (!error && close_failed) error = errno;
  const char *slash = std::strrchr(program, '/');
  const char *name = slash ? slash + 1 : program;
  if (error)
    std::fprintf(stderr, "%s: write error: %s\n", name, std::strerror(error));
  else
    std::fprintf(stderr, "%s: write error\n", name);
  return FileWriteError;
}

// The status of the run, with its output checked.
int run(int argc, char *argv[]) {
  Settings s;
  const char *program = argc > 0 ? argv[0] : "nqo";

  int i = 1;
  for (; i < argc; ++i) {
    const char *arg = argv[i];
    if (starts_with(arg, kUnitKey)) {
      s.unit = arg + std::strlen(kUnitKey);
    } else if (starts_with(arg, kFormatKey)) {
      if (starts_with(arg + std::strlen(kFormatKey), "hex")) s.hex = true;
    } else if (starts_with(arg, kDigitsKey)) {
      read_int(arg + std::strlen(kDigitsKey), &s.digits);
    } else if (starts_with(arg, kDebugKey)) {
      read_int(arg + std::strlen(kDebugKey), &s.debug);
      numio_debug(s.debug);
    } else if (starts_with(arg, kVersionKey)) {
      print_version_line(program);
      std::printf(" %s\n", numio_version());
      return StoppedAfterHelp;
    } else if (starts_with(arg, kHelpKey)) {
      print_version_line(program);
      std::printf(" %s %s\n", program, kUsage);
      return StoppedAfterHelp;
    } else {
      break;
    }
  }

  if (i >= argc) return line_mode(s);

  for (; i < argc; ++i)
    if (evaluate(s, argv[i]) != Success) break;
  return s.status;
}

}  // namespace

// The calculator has no data-file library; the status report still needs a
// text function for external errors, which it never produces.
char *omx_report_data_error(int /*ErrorValue*/) { return VexaError_newstr("ExternalError not available\n"); }

int main(int argc, char *argv[]) {
  const int status = run(argc, argv);
  return close_output(argc > 0 ? argv[0] : "nqo", status);
}
