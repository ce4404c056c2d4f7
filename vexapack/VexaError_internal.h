// The framework's entry into a routine's report, shared by its modules; not
// part of the public interface.
#pragma once

#include <cstdio>

#include "VexaError.h"

// The start of every framework routine that reports through the error block:
// *pstatus = Success (nothing for a routine without status, pstatus null) and
// the error context (module, routine, detail) recorded with SetVexaError.
inline void vexa_enter(int *pstatus, const char *module, const char *routine, const char *detail) {
  if (pstatus) *pstatus = Success;
  SetVexaError(module, routine, detail);
}

// The same with the routine's trace line: when trace is set,
// printf(format, routine, args...) on standard output first.
template <typename... Args>
inline void vexa_enter(int *pstatus, const char *module, const char *routine, const char *detail,
                       bool trace, const char *format, Args... args) {
  if (pstatus) *pstatus = Success;
  if (trace) std::printf(format, routine, args...);
  SetVexaError(module, routine, detail);
}
