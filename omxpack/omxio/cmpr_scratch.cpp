// Scratch files of whole compressed files, unnamed in TMPDIR or /tmp.
#include "cmpr_scratch.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "filename_txn.h"

namespace {

constexpr const char kFailurePrefix[] = "scratch file in ";

}  // namespace

std::string cmpr_scratch_dir() { return scratch_folder(); }

std::string cmpr_scratch_failure(int errnum) {
  return kFailurePrefix + cmpr_scratch_dir() + ": " + std::strerror(errnum);
}

FILE *cmpr_scratch_open(std::string *reason) {
  const int fd = unnamed_file(cmpr_scratch_dir());
  FILE *stream = fd >= 0 ? ::fdopen(fd, "w+b") : nullptr;
  if (stream) return stream;
  // errno is saved before the close below, which can change it.
  const int error = errno;
  // fdopen failed here, so the descriptor is still open and no stream owns it; closing it keeps it
  // from leaking.
  if (fd >= 0) ::close(fd);
  if (reason) *reason = cmpr_scratch_failure(error);
  return nullptr;
}
