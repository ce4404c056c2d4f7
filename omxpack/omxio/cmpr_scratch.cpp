// Scratch files of whole compressed files, unnamed in TMPDIR or /tmp.
#include "cmpr_scratch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "filename_rescue.h"

namespace {

constexpr const char kDefaultDir[] = "/tmp";
constexpr const char kNamePattern[] = "/omx-scratch-XXXXXX";
constexpr const char kFailurePrefix[] = "scratch file in ";

// An unnamed file in dir: O_TMPFILE where the system and the file system
// have it, else a file made by mkstemp and unlinked at once, the signals
// held in between. The descriptor, or -1 with errno.
int unnamed_file(const std::string &dir) {
#ifdef O_TMPFILE
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd >= 0) return fd;
  // Only a file system without unnamed files is tried again with a name.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
#endif
  std::string path = dir + kNamePattern;
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  RescueSignalHold hold;
  const int named = ::mkstemp(name.data());
  if (named < 0) return -1;
  if (::unlink(name.data()) != 0) {
    const int error = errno;
    ::close(named);
    errno = error;
    return -1;
  }
  return named;
}

}  // namespace

std::string cmpr_scratch_dir() {
  const char *dir = std::getenv("TMPDIR");
  return dir && dir[0] ? dir : kDefaultDir;
}

std::string cmpr_scratch_failure(int errnum) {
  return kFailurePrefix + cmpr_scratch_dir() + ": " + std::strerror(errnum);
}

FILE *cmpr_scratch_open(std::string *reason) {
  const int fd = unnamed_file(cmpr_scratch_dir());
  FILE *stream = fd >= 0 ? ::fdopen(fd, "w+b") : nullptr;
  if (stream) return stream;
  const int error = errno;
  if (fd >= 0) ::close(fd);
  if (reason) *reason = cmpr_scratch_failure(error);
  return nullptr;
}
