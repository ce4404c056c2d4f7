// vexa_curves: the text files of a run, through their transactions.
#include "vexa_curves_textfile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "vexapack/VexaError.h"
#include "omxpack/omxio/filename_lock.h"

TextFiles::~TextFiles() {
  if (current_) std::fclose(current_);
  current_ = nullptr;
  release();
}

int TextFiles::image_descriptor(bool fresh, bool created, const std::string &name, bool *again) {
  *again = false;
  // Pipes and devices: the one descriptor of the run.
  if (!txn_.writer().regular) return ::fcntl(txn_.fd(), F_DUPFD_CLOEXEC, 0);
  // The run's first image into a file it did not create writes into the replacement that
  // txn_.replace prepares, so the old text stays until commit.
  if (fresh && !created) {
    std::string path;
    if (txn_.replace(&path) != 0) return -1;
    return ::fcntl(txn_.fd(), F_DUPFD_CLOEXEC, 0);
  }
  // Later images, or the file this run created, get a new descriptor on the locked name, appending
  // unless this is the run's first image into it.
  const int fd = reopen_locked(name.c_str(), txn_.fd(), O_WRONLY | (fresh ? 0 : O_APPEND));
  // A file removed or replaced since the lock was taken is locked anew.
  *again = fd < 0 && (errno == ENOENT || errno == ESTALE);
  return fd;
}

FILE *TextFiles::open(const std::string &key, const std::string &name, bool *fresh_file,
                      std::string *detail) {
  *fresh_file = false;
  write_errno_ = 0;
  // A different file than the one locked: its lock ends before the new lock is taken.
  if (key != lock_key_) release();
  auto [entry, fresh] = files_.try_emplace(key);
  int fd = -1;
  // A second attempt happens only when the locked file was removed or replaced meanwhile: the lock
  // is dropped and taken anew, with fresh unchanged.
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    if (!locked_ && !lock(key, name, fresh ? &entry->second.created : nullptr, detail)) {
      if (fresh) files_.erase(entry);
      return nullptr;
    }
    bool again = false;
    fd = image_descriptor(fresh, entry->second.created, name, &again);
    if (!again) break;
    // errno is saved across release so that the detail below reports the reopen's reason.
    const int error = errno;
    release();
    errno = error;
  }
  current_name_ = name;
  FILE *f = fd >= 0 ? ::fdopen(fd, fresh ? "w" : "a") : nullptr;
  if (!f) {
    *detail = name + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    failed();
    return nullptr;
  }
  *fresh_file = fresh;
  current_ = f;
  return f;
}

void TextFiles::note_errors() {
  if (current_ && !write_errno_ && std::ferror(current_)) write_errno_ = errno;
}

int TextFiles::close(std::string *detail) {
  FILE *f = current_;
  current_ = nullptr;
  // errno is cleared so that a zero after fflush or fclose means no reason is known, and the
  // detail then gives the name alone.
  errno = 0;
  const bool write_error = std::fflush(f) != 0 || std::ferror(f);
  const int write_errno = write_errno_ ? write_errno_ : errno;
  const bool close_error = std::fclose(f) != 0;
  // A write failure outranks a close failure; its noted errno is preferred over the flush's.
  int error = write_error ? write_errno : errno;
  int status = write_error ? FileWriteError : FileClosingError;
  if (!write_error && !close_error) {
    std::string path;
    if (txn_.commit(0, nullptr, 0, &path) < 0) {
      error = errno;
      status = FileClosingError;
    } else {
      // Marking the entry completed keeps a later failed() from removing a file that already holds
      // a complete image.
      files_[lock_key_].completed = true;
      // A classic lock ended with the stream's descriptor; lost, the next
      // image finds the file locked by the other run.
      if (txn_.writer().process_lock && txn_.writer().regular && relock(txn_.fd()) != 0)
        release();
      return 0;
    }
  }
  *detail = error ? current_name_ + ": " + std::strerror(error) : current_name_;
  failed();
  return status;
}

void TextFiles::failed() {
  if (current_) {
    std::fclose(current_);
    current_ = nullptr;
  }
  auto it = files_.find(lock_key_);
  // Only a file this run created, with no completed image, loses its entry, so that the next image
  // into that name counts as fresh again.
  const bool made = it != files_.end() && it->second.created && !it->second.completed;
  txn_.rollback();
  if (made) files_.erase(it);
  release();
}

void TextFiles::release() {
  txn_.close();
  locked_ = false;
  lock_key_.clear();
}

bool TextFiles::lock(const std::string &key, const std::string &name, bool *created,
                     std::string *detail) {
  if (!txn_.open(name.c_str(), O_WRONLY, true)) {
    *detail = name + ": " + writer_failure_reason(txn_.writer());
    return false;
  }
  if (created) *created = txn_.writer().created;
  locked_ = true;
  lock_key_ = key;
  current_name_ = name;
  return true;
}
