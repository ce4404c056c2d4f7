// Opening a file for writing under an exclusive record lock.
#include "filename_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char kLocked[] = "locked by another process";
constexpr const char kNoLockWarning[] =
    "WARNING: %s cannot be locked (%s): another run writing it at the same time is not kept out\n";
// Opens retried when the name was replaced between the open and the lock.
constexpr int kAttempts = 4;

enum class Lock { Taken, Unsupported, Held, Failed };

Lock lock_whole_file(int fd) {
  struct flock lk {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = 0;
  lk.l_len = 0;  // to the end of the file, however it grows
  if (::fcntl(fd, F_SETLK, &lk) == 0) return Lock::Taken;
  if (errno == EAGAIN || errno == EACCES) return Lock::Held;
  if (errno == ENOLCK || errno == EOPNOTSUPP)
    return Lock::Unsupported;
  return Lock::Failed;
}

// Whether fd is still the file that name names.
bool names_file(const char *name, int fd) {
  struct stat sn, sf;
  return ::fstat(fd, &sf) == 0 && ::stat(name, &sn) == 0 && sn.st_dev == sf.st_dev &&
         sn.st_ino == sf.st_ino;
}

}  // namespace

WriterFile open_for_writing(const char *name, int access, bool create) {
  WriterFile w;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    w = WriterFile{};
    int fd = ::open(name, access | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
      fd = ::open(name, access | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0 && errno == EEXIST) continue;  // made by another process meanwhile
      w.created = fd >= 0;
    }
    if (fd < 0) {
      w.error = errno;
      return w;
    }
    const Lock lock = lock_whole_file(fd);
    if (lock == Lock::Held || lock == Lock::Failed) {
      w.held = lock == Lock::Held;
      w.error = w.held ? 0 : errno;
      w.created = false;  // whoever holds it writes it now: never removed by this run
      ::close(fd);
      return w;
    }
    if (lock == Lock::Unsupported) std::fprintf(stderr, kNoLockWarning, name, std::strerror(errno));
    if (!names_file(name, fd)) {
      // Removed or replaced before the lock was taken: the lock guards a
      // file that is no longer the name's.
      ::close(fd);
      continue;
    }
    w.fd = fd;
    return w;
  }
  w = WriterFile{};
  w.error = EAGAIN;
  return w;
}

const char *writer_failure_reason(const WriterFile &w) {
  return w.held ? kLocked : std::strerror(w.error);
}

int empty_regular_file(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return -1;
  return S_ISREG(st.st_mode) ? ::ftruncate(fd, 0) : 0;
}

int remove_if_same(const char *name, int fd) {
  if (!names_file(name, fd)) return -1;
  return ::unlink(name);
}
