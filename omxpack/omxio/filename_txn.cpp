// Files being written, from open to whole: the writer's lock, the rescue
// slot, the replacement beside the target or over a rollback copy, commit
// and rollback.
#include "filename_txn.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "filename_rescue.h"

namespace {

constexpr const char kDefaultFolder[] = "/tmp";
constexpr const char kUnnamedPattern[] = "/omx-scratch-XXXXXX";
constexpr const char kBesideSuffix[] = ".XXXXXX";
// The copy of a file kept for its rollback is read and written in pieces.
constexpr size_t kCopyPiece = 1 << 16;
// The extended attribute of a file that a run made and has not finished
// (no image whole in it yet), where the file system keeps them: a later
// writer of the name removes such a file that no live run holds.
constexpr const char kUnfinished[] = "user.vexa-unfinished";
constexpr const char kLeftoverRemoved[] = "INFO: removed %s, left unfinished by a stopped run\n";

// The folder part of path ("." when it has none).
std::string folder_of(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Syncs the folder of path, so that a rename in it lasts. A folder that
// cannot be opened for it, or whose file system syncs no folders, is left
// as it is. 0, or -1 with errno when the sync failed.
int sync_folder(const std::string &path) {
  const int dir = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  int result = ::fsync(dir);
  if (result != 0 && (errno == EINVAL || errno == EROFS)) result = 0;
  const int error = errno;
  ::close(dir);
  errno = error;
  return result;
}

// The template of the file beside target: its name with the suffix, the
// name shortened where the folder's names are too short to hold both.
std::string beside_template(const std::string &target) {
  const size_t slash = target.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  long max = ::pathconf(folder_of(target).c_str(), _PC_NAME_MAX);
  if (max <= 0) max = NAME_MAX;
  const size_t room = static_cast<size_t>(max) - (sizeof kBesideSuffix - 1);
  std::string name = target;
  if (target.size() - start > room) name.resize(start + room);
  return name + kBesideSuffix;
}

// Whether a failure with error means the system does not allow the
// owner or an attribute to be kept (rather than a failure to report).
bool not_allowed(int error) {
  return error == EPERM || error == EACCES || error == EINVAL || error == ENOTSUP;
}

// The extended attributes (ACLs too) of from on to, those the system lets
// this run set. 0, or -1 with errno.
int copy_xattrs(int from, int to) {
  std::vector<char> names;
  ssize_t got = 0;
  // The list of names may grow between asking for its size and reading it.
  do {
    const ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size < 0) return errno == ENOTSUP ? 0 : -1;
    if (size == 0) return 0;
    names.resize(static_cast<size_t>(size));
    got = ::flistxattr(from, names.data(), names.size());
  } while (got < 0 && errno == ERANGE);
  if (got < 0) return -1;
  std::vector<char> value;
  for (ssize_t at = 0; at < got; at += static_cast<ssize_t>(std::strlen(&names[at])) + 1) {
    const char *key = &names[at];
    ssize_t n = -1;
    for (;;) {
      const ssize_t len = ::fgetxattr(from, key, nullptr, 0);
      if (len < 0) break;
      value.resize(static_cast<size_t>(len) + 1);
      n = ::fgetxattr(from, key, value.data(), value.size());
      if (n >= 0 || errno != ERANGE) break;  // else grown meanwhile
    }
    if (n < 0) {
      if (errno == ENODATA || not_allowed(errno)) continue;  // gone meanwhile, or not ours to read
      return -1;
    }
    if (::fsetxattr(to, key, value.data(), static_cast<size_t>(n), 0) != 0 && !not_allowed(errno))
      return -1;
  }
  return 0;
}

// The owner, group and extended attributes (ACLs too) of the file of from
// on the file of to, where the system allows; the permission bits last,
// without the set-id bits when the owner or group could not be kept.
// 0, or -1 with errno when a step fails for another reason than the system
// not allowing it.
int copy_attributes(int from, int to) {
  struct stat st;
  if (::fstat(from, &st) != 0) return -1;
  mode_t mode = st.st_mode & 07777;
  if (::fchown(to, st.st_uid, st.st_gid) != 0) {
    if (!not_allowed(errno)) return -1;
    if (::fchown(to, static_cast<uid_t>(-1), st.st_gid) != 0 && !not_allowed(errno)) return -1;
    struct stat now;
    if (::fstat(to, &now) != 0) return -1;
    if (now.st_uid != st.st_uid || now.st_gid != st.st_gid)
      mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  }
  if (::fchmod(to, mode) != 0) return -1;
  return copy_xattrs(from, to);
}

bool mark_unfinished(int fd) { return ::fsetxattr(fd, kUnfinished, "", 0, 0) == 0; }

bool unfinished(int fd) { return ::fgetxattr(fd, kUnfinished, nullptr, 0) >= 0; }

// Whether another open file of the system holds a lock on the file of fd
// (also when that cannot be told).
bool locked(int fd) {
  struct flock lk {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
#ifdef F_OFD_GETLK
  if (::fcntl(fd, F_OFD_GETLK, &lk) == 0) return lk.l_type != F_UNLCK;
  lk = flock{};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
#endif
  return ::fcntl(fd, F_GETLK, &lk) != 0 || lk.l_type != F_UNLCK;
}

// Removes path, the file of fd, when it is still named so; says so. True
// when removed.
bool remove_leftover(const std::string &path, int fd) {
  struct stat st, now;
  const bool gone = ::fstat(fd, &st) == 0 && ::lstat(path.c_str(), &now) == 0 &&
                    now.st_dev == st.st_dev && now.st_ino == st.st_ino &&
                    ::unlink(path.c_str()) == 0;
  if (gone) std::fprintf(stderr, kLeftoverRemoved, path.c_str());
  return gone;
}

// Removes the files beside target that stopped runs left: named as a file
// beside it is named, unfinished, and held by no live run (which holds the
// lock of its file beside the target, as this run now holds the target's).
void remove_leftovers_beside(const std::string &target) {
  const std::string templ = beside_template(target);
  const size_t random = sizeof kBesideSuffix - 2;  // the X's
  const size_t slash = templ.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : templ.substr(0, slash + 1);
  const std::string prefix = templ.substr(folder.size(), templ.size() - folder.size() - random);
  DIR *dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  while (const dirent *e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() != prefix.size() + random || name.compare(0, prefix.size(), prefix) != 0)
      continue;
    bool random_part = true;
    for (size_t i = prefix.size(); i < name.size(); ++i)
      random_part = random_part && std::isalnum(static_cast<unsigned char>(name[i]));
    if (!random_part) continue;
    const std::string path = folder + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (regular_file(fd, &st) == 1 && unfinished(fd) && !locked(fd)) remove_leftover(path, fd);
    ::close(fd);
  }
  ::closedir(dir);
}

void close_stream(FILE **stream, int *fd, int *result) {
  if (*stream) {
    if (std::fclose(*stream) != 0) *result = -1;
  } else if (*fd >= 0) {
    ::close(*fd);
  }
  *stream = nullptr;
  *fd = -1;
}

void drop(int *slot) {
  rescue_drop(*slot);
  *slot = -1;
}

}  // namespace

std::string scratch_folder() {
  const char *dir = std::getenv("TMPDIR");
  return dir && dir[0] ? dir : kDefaultFolder;
}

int unnamed_file(const std::string &dir) {
#ifdef O_TMPFILE
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (fd >= 0) return fd;
  // Only a file system without unnamed files is tried again with a name.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
#endif
  std::string path = dir + kUnnamedPattern;
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  RescueSignalHold hold;
  const int named = ::mkostemp(name.data(), O_CLOEXEC);
  if (named < 0) return -1;
  if (::unlink(name.data()) != 0) {
    const int error = errno;
    ::close(named);
    errno = error;
    return -1;
  }
  return named;
}

FileTxn::~FileTxn() {
  rollback();
  close();
}

bool FileTxn::open(const char *name, int access, bool create) {
  close();
  writer_ = open_for_writing(name, access, create);
  if (writer_.fd < 0) return false;
  fd_ = writer_.fd;
  slot_ = writer_.slot;
  writer_.slot = -1;
  committed_ = false;
  // A name whose links cannot be followed, or a file that cannot be looked
  // at, is not written: nothing would tell which file to replace or keep.
  auto fail = [&]() {
    const int error = errno;
    rollback();
    close();
    writer_ = WriterFile{};
    writer_.error = error;
    return false;
  };
  target_ = writer_path(name);
  if (target_.empty()) return fail();
  struct stat st;
  const int regular = regular_file(fd_, &st);
  if (regular < 0) return fail();
  if (regular == 0) return true;
  // The empty file that a stopped run made and held for its lock (a
  // compressed output) is that run's: this run holds its lock now, so no
  // live run has it. It goes, and the name is made anew.
  if (create && !writer_.created && st.st_size == 0 && unfinished(fd_) &&
      remove_leftover(target_, fd_))
    return open(name, access, create);
  // Only a file that was there can have been replaced by a stopped run.
  if (!writer_.created) remove_leftovers_beside(target_);
  marked_ = writer_.created && mark_unfinished(fd_);
  if (slot_ < 0) {
    // A file that was there: a rollback leaves it at its present length.
    length_ = static_cast<long long>(st.st_size);
    RescueState state;
    state.length = length_;
    slot_ = rescue_add(fd_, state);
    if (slot_ < 0) {
      errno = ENOMEM;
      return fail();
    }
  }
  return true;
}

FILE *FileTxn::stream(const char *mode) {
  if (stream_) return stream_;
  if (fd_ < 0) {
    errno = EBADF;
    return nullptr;
  }
  stream_ = ::fdopen(fd_, mode);
  return stream_;
}

int FileTxn::publish() {
  if (slot_ < 0) return 0;
  const std::vector<unsigned char> &patch = patch_[patch_cur_];
  RescueState state;
  state.restore_fd = copy_fd_;
  state.restore_len = copy_len_;
  state.patch_offset = patch_offset_;
  state.patch = patch.empty() ? nullptr : patch.data();
  state.patch_len = patch.size();
  state.tail_offset = tail_offset_;
  state.tail = tail_.empty() ? nullptr : tail_.data();
  state.tail_len = tail_.size();
  state.length = length_;
  // A file that holds no whole image yet goes: the new file beside the
  // target, or the target this run made.
  if (!committed_) {
    if (!beside_.empty())
      state.remove = beside_.c_str();
    else if (writer_.created)
      state.remove = target_.c_str();
  }
  return rescue_update(slot_, state);
}

int FileTxn::keep_tail(long long offset, const void *bytes, size_t len) {
  if (len > RescueMaxTail) return -1;
  const auto *b = static_cast<const unsigned char *>(bytes);
  tail_.assign(b, b + len);
  tail_offset_ = offset;
  return publish();
}

int FileTxn::keep(long long offset, const void *bytes, size_t len) {
  // The new bytes go to the store that the slot does not read; the slot
  // takes them in one step.
  const int next = 1 - patch_cur_;
  try {
    const auto *b = static_cast<const unsigned char *>(bytes);
    patch_[next].assign(b, b + (bytes ? len : 0));
  } catch (...) {
    errno = ENOMEM;
    return -1;
  }
  const long long former = patch_offset_;
  patch_offset_ = offset;
  patch_cur_ = next;
  if (publish() != 0) {
    patch_cur_ = 1 - next;
    patch_offset_ = former;
    return -1;
  }
  return 0;
}

int FileTxn::replace(std::string *path) {
  struct stat st;
  const int regular = fd_ < 0 ? 0 : regular_file(fd_, &st);
  if (regular != 1) {
    *path = target_;
    if (regular == 0) errno = EBADF;
    return -1;
  }
  const int beside = replace_beside(path);
  if (beside == 0) return 0;
  // A folder that takes no new file (or a name too long for any): the file
  // is written in place over a copy of what it holds.
  if (errno != EACCES && errno != EPERM && errno != ENAMETOOLONG) return -1;
  return replace_in_place(path);
}

int FileTxn::replace_beside(std::string *path) {
  const std::string templ = beside_template(target_);
  std::vector<char> name(templ.begin(), templ.end());
  name.push_back('\0');
  int fd = -1, slot = -1;
  {
    RescueSignalHold hold;
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    *path = name.data();
    if (fd < 0) return -1;
    RescueState state;
    state.remove = name.data();
    slot = rescue_add(fd, state);
    if (slot < 0) {
      ::unlink(name.data());
      ::close(fd);
      errno = ENOMEM;
      return -1;
    }
  }
  if (copy_attributes(fd_, fd) != 0 || relock(fd) != 0) {
    const int error = errno;
    rescue_apply(slot);
    rescue_drop(slot);
    ::close(fd);
    errno = error;
    return -1;
  }
  old_fd_ = fd_;
  old_stream_ = stream_;
  old_slot_ = slot_;
  marked_ = mark_unfinished(fd);
  fd_ = fd;
  stream_ = nullptr;
  slot_ = slot;
  beside_ = name.data();
  length_ = -1;
  tail_.clear();
  patch_[0].clear();
  patch_[1].clear();
  return publish();
}

int FileTxn::replace_in_place(std::string *path) {
  struct stat st;
  const std::string folder = scratch_folder();
  *path = folder;
  if (::fstat(fd_, &st) != 0) return -1;
  const int copy = unnamed_file(folder);
  if (copy < 0) return -1;
  // A file opened for writing only is read through a descriptor of its own.
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags < 0) {
    const int error = errno;
    ::close(copy);
    errno = error;
    return -1;
  }
  const bool write_only = (flags & O_ACCMODE) == O_WRONLY;
  const int from = write_only ? reopen_locked(target_.c_str(), fd_, O_RDONLY) : fd_;
  int copied = -1;
  if (from >= 0) {
    std::vector<unsigned char> piece(kCopyPiece);
    copied = copy_file_start(from, copy, static_cast<long long>(st.st_size), piece.data(),
                             piece.size());
  }
  const int error = errno;
  if (write_only && from >= 0) {
    ::close(from);
    // A classic lock ended with that descriptor.
    if (writer_.process_lock && relock(fd_) != 0) copied = -1;
  }
  if (copied != 0) {
    ::close(copy);
    errno = error;
    return -1;
  }
  copy_fd_ = copy;
  copy_len_ = static_cast<long long>(st.st_size);
  length_ = copy_len_;
  tail_.clear();
  patch_[0].clear();
  patch_[1].clear();
  *path = target_;
  if (publish() != 0 || ::ftruncate(fd_, 0) != 0) {
    const int error = errno;
    rollback();
    ::close(copy_fd_);
    copy_fd_ = -1;
    length_ = copy_len_;
    publish();
    errno = error;
    return -1;
  }
  return 0;
}

long long FileTxn::commit(long long offset, const void *bytes, size_t len, std::string *path) {
  *path = beside_.empty() ? target_ : beside_;
  struct stat st;
  if (fd_ < 0) {
    errno = EBADF;
    return -1;
  }
  auto fail = [&]() {
    const int error = errno;
    rollback();
    errno = error;
    return -1LL;
  };
  const int regular = regular_file(fd_, &st);
  if (regular < 0) return fail();
  if (regular == 0) return 0;  // devices and pipes keep nothing to roll back
  // Finished once it holds a whole image: a mark left would let a later
  // run take the file for a leftover.
  if (marked_ && ::fremovexattr(fd_, kUnfinished) != 0 && errno != ENODATA) return fail();
  marked_ = false;
  if (!beside_.empty()) {
    // Its data on disk before its name is.
    if (::fdatasync(fd_) != 0) return fail();
    RescueSignalHold hold;
    if (::rename(beside_.c_str(), target_.c_str()) != 0) return fail();
    beside_.clear();
    committed_ = true;
    drop(&old_slot_);
  }
  committed_ = true;
  tail_.clear();
  length_ = static_cast<long long>(st.st_size);
  const int former_copy = copy_fd_;
  copy_fd_ = -1;
  if (keep(offset, bytes, len) != 0) {
    // The slot keeps its former state; the image is whole all the same.
    copy_fd_ = former_copy;
    return fail();
  }
  if (former_copy >= 0) ::close(former_copy);
  if (old_fd_ >= 0 || old_stream_) {
    // The replaced file: nothing of it is written any more.
    int ignored = 0;
    close_stream(&old_stream_, &old_fd_, &ignored);
    // The image is whole under the name; a rename that may not last is
    // reported all the same.
    if (sync_folder(target_) != 0) {
      *path = folder_of(target_);
      return -1;
    }
  }
  return length_;
}

int FileTxn::rollback() {
  int result = 0, error = 0;
  for (int slot : {slot_, old_slot_}) {
    if (slot >= 0 && rescue_apply(slot) != 0) {
      result = -1;
      error = errno;
    }
  }
  if (result) errno = error;
  return result;
}

int FileTxn::close() {
  int result = 0;
  // A replacement not yet whole is rolled back: the old file stays. A file
  // kept as it is is finished.
  if (!beside_.empty() || copy_fd_ >= 0) rollback();
  else if (marked_ && fd_ >= 0) ::fremovexattr(fd_, kUnfinished);
  drop(&slot_);
  drop(&old_slot_);
  close_stream(&stream_, &fd_, &result);
  close_stream(&old_stream_, &old_fd_, &result);
  if (copy_fd_ >= 0) ::close(copy_fd_);
  copy_fd_ = -1;
  copy_len_ = 0;
  beside_.clear();
  committed_ = false;
  marked_ = false;
  length_ = -1;
  tail_.clear();
  patch_[0].clear();
  patch_[1].clear();
  patch_cur_ = 0;
  patch_offset_ = 0;
  tail_offset_ = 0;
  if (writer_.slot >= 0) drop(&writer_.slot);
  return result;
}
