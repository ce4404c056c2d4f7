// Opening a file for writing under an exclusive record lock.
#include "filename_lock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "filename_rescue.h"

namespace {

constexpr const char kLocked[] = "locked by another process";
constexpr const char kNoLockWarning[] =
    "WARNING: %s cannot be locked (%s): another run writing it at the same time is not kept out\n";
// Opens retried when the name was replaced between the open and the lock.
constexpr int kAttempts = 4;
// Links followed from one name at the most (as the system does).
constexpr int kMaxLinks = 40;

enum class Lock { Taken, Unsupported, Held, Failed };

Lock lock_outcome(int error) {
  if (error == EAGAIN || error == EACCES) return Lock::Held;
  if (error == ENOLCK || error == EOPNOTSUPP) return Lock::Unsupported;
  return Lock::Failed;
}

// An exclusive lock on the whole file of fd, however it grows, taken
// without waiting: an open-file-description lock, or a classic one
// (*process_lock) where the system has none (no F_OFD_SETLK, or EINVAL).
Lock lock_whole_file(int fd, bool *process_lock) {
  struct flock lk {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  lk.l_start = 0;
  lk.l_len = 0;
  lk.l_pid = 0;  // required of open-file-description locks
  *process_lock = false;
#ifdef F_OFD_SETLK
  if (::fcntl(fd, F_OFD_SETLK, &lk) == 0) return Lock::Taken;
  if (errno != EINVAL) return lock_outcome(errno);
#endif
  *process_lock = true;
  if (::fcntl(fd, F_SETLK, &lk) == 0) return Lock::Taken;
  return lock_outcome(errno);
}

bool same_file(int fd1, int fd2) {
  struct stat s1, s2;
  return ::fstat(fd1, &s1) == 0 && ::fstat(fd2, &s2) == 0 && s1.st_dev == s2.st_dev &&
         s1.st_ino == s2.st_ino;
}

// Whether fd is still the file that name names: 1, 0 when the name is gone
// or names another file, -1 with errno when that cannot be told.
int names_file(const char *name, int fd) {
  struct stat sn, sf;
  if (::fstat(fd, &sf) != 0) return -1;
  if (::stat(name, &sn) != 0) return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
  return sn.st_dev == sf.st_dev && sn.st_ino == sf.st_ino ? 1 : 0;
}

}  // namespace

std::string writer_path(const char *name) {
  std::string path = name;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat st;
    // Only a name with no file behind it is no link; a link that cannot be
    // looked at or read leads nowhere known.
    if (::lstat(path.c_str(), &st) != 0)
      return errno == ENOENT || errno == ENOTDIR ? path : std::string();
    if (!S_ISLNK(st.st_mode)) return path;
    char text[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), text, sizeof text);
    if (n < 0) return "";
    if (n == 0 || static_cast<size_t>(n) >= sizeof text) {
      errno = ENAMETOOLONG;
      return "";
    }
    std::string next(text, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    if (next[0] != '/' && slash != std::string::npos) next.insert(0, path, 0, slash + 1);
    path = std::move(next);
  }
  errno = ELOOP;
  return "";
}

WriterFile open_for_writing(const char *name, int access, bool create) {
  WriterFile w;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    w = WriterFile{};
    int fd = ::open(name, access | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
      // A name that is a link to no file yet creates the file it links to.
      const std::string path = writer_path(name);
      if (path.empty()) {
        w.error = errno;
        return w;
      }
      {
        RescueSignalHold hold;
        fd = ::open(path.c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
          RescueState made;
          made.remove = path.c_str();
          w.slot = rescue_add(fd, made);
          if (w.slot < 0) {
            w.error = ENOMEM;
            ::close(fd);
            return w;
          }
        }
      }
      if (fd < 0 && errno == EEXIST) continue;  // made by another process meanwhile
      w.created = fd >= 0;
    }
    if (fd < 0) {
      w.error = errno;
      return w;
    }
    // A file this open made goes again after a failure, unless another
    // process holds it: whoever holds it writes it now.
    auto fail = [&](bool held) {
      w.held = held;
      w.error = held ? 0 : errno;
      if (!held) rescue_apply(w.slot);
      rescue_drop(w.slot);
      w.slot = -1;
      w.created = false;
      ::close(fd);
      return w;
    };
    struct stat st;
    const int regular = regular_file(fd, &st);
    if (regular < 0) return fail(false);
    w.regular = regular == 1;
    if (!w.regular) {
      // Devices and pipes: many writers at once are theirs to sort out.
      w.fd = fd;
      return w;
    }
    const Lock lock = lock_whole_file(fd, &w.process_lock);
    if (lock == Lock::Held || lock == Lock::Failed) return fail(lock == Lock::Held);
    const int lock_error = errno;
    const int named = names_file(name, fd);
    if (named < 0) return fail(false);
    if (named == 0) {
      // Removed or replaced before the lock was taken: the lock guards a
      // file that is no longer the name's.
      rescue_drop(w.slot);
      ::close(fd);
      continue;
    }
    // Once, for the file that is kept.
    if (lock == Lock::Unsupported)
      std::fprintf(stderr, kNoLockWarning, name, std::strerror(lock_error));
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

int relock(int fd) {
  bool process_lock = false;
  const Lock lock = lock_whole_file(fd, &process_lock);
  return lock == Lock::Taken || lock == Lock::Unsupported ? 0 : -1;
}

int reopen_locked(const char *name, int lock_fd, int flags) {
  const int fd = ::open(name, flags | O_CLOEXEC);
  if (fd < 0 || same_file(fd, lock_fd)) return fd;
  ::close(fd);
  errno = ESTALE;
  return -1;
}

int regular_file(int fd, struct stat *st) {
  if (::fstat(fd, st) != 0) return -1;
  return S_ISREG(st->st_mode) ? 1 : 0;
}

int empty_regular_file(int fd) {
  struct stat st;
  const int regular = regular_file(fd, &st);
  if (regular < 0) return -1;
  return regular ? ::ftruncate(fd, 0) : 0;
}
