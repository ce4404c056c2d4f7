// Data-file library, internal part of the error module: the result pair of a
// routine and the guard every routine with a result pair runs under (status,
// error value, trace lines, out-of-memory).
#pragma once

#include <new>

#include "omxio_errors.h"

// Sets the caller's (possibly NULL) error value.
inline void set_error(int *pErrorValue, int errval) {
  if (pErrorValue) *pErrorValue = errval;
}

// Sets the caller's (possibly NULL) result pair: errval and its status.
inline void set_result(int *pErrorValue, int *pstatus, int errval) {
  set_error(pErrorValue, errval);
  if (pstatus) *pstatus = errval == RoutineSucceeded ? status_success : status_error;
}

// Reports a failed stream operation on standard error as perror does,
// "<where>: <reason>": the system's text of error when the failing call set
// it (non-zero), else the library's own reason, so that no report gives
// "Success" or what an earlier call left in errno.
void report_stream_failure(const char *where, int error, const char *reason);
// The reason of a failed positioning that set no errno.
constexpr const char kNoSuchPosition[] = "no such position in the file";

// The error value of a lower routine, or fallback when it gave none.
inline int error_or(int errval, int fallback) {
  return errval != RoutineSucceeded ? errval : fallback;
}

// How a family of routines traces while its debug flag is set: printf formats
// of the line on entry and on success (routine name), on failure (name and
// status), and whether the error's text goes before the failure line.
struct OmxTraceStyle {
  const int *debug;
  const char *begin;
  const char *end;
  const char *failed;
  bool error_text;
};

// The files and blocks, ("%s BEGIN", "%s END", "%s END (status=%d)").
extern const OmxTraceStyle kOperationTrace;
// The header lists, which also print the error's text on failure.
extern const OmxTraceStyle kHeaderTrace;
// The history lines.
extern const OmxTraceStyle kHistoryTrace;

// The outcome of one routine. It starts as a failure with error value 0, which
// the caller's (possibly NULL) pointers get at once; the outcome recorded last
// is copied to them when the guard ends, and traced in the guard's style.
class OmxOperation {
 public:
  OmxOperation(const char *name, int *pErrorValue, int *pstatus,
               const OmxTraceStyle &style = kOperationTrace);
  ~OmxOperation();
  OmxOperation(const OmxOperation &) = delete;
  OmxOperation &operator=(const OmxOperation &) = delete;

  // Records a failure; returns result, for `return op.fail(..., 0);`.
  int fail(int error, int result = -1);
  // Records success; returns result.
  int succeed(int result = 1);
  bool failed() const { return status_ != status_success; }
  int error() const { return error_; }
  // A listing printed after the END line while tracing (the file table).
  void trace_after_end(void (*listing)()) { listing_ = listing; }

  // Runs body, which returns an error value; CouldNotMallocMemory when it
  // runs out of memory (std::bad_alloc).
  template <class Body>
  static int run(Body &&body) {
    try {
      return body();
    } catch (const std::bad_alloc &) {
      return CouldNotMallocMemory;
    }
  }

 private:
  const char *name_;
  int *perr_;
  int *pstatus_;
  const OmxTraceStyle &style_;
  int error_ = RoutineSucceeded;
  int status_ = status_error;
  void (*listing_)() = nullptr;
};
