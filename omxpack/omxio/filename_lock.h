// Files being written, kept from other processes: a file that a run writes is
// opened without being emptied and carries an exclusive record lock on the
// whole file while the run writes it. The lock is an open-file-description
// lock where the system has them: it stays with the descriptor that took it
// (and its duplicates) until that is closed, whatever other descriptors of
// the file the process opens and closes meanwhile. Where it falls back to a
// classic record lock, which belongs to the process and ends when any
// descriptor of the file is closed in it, the process opens no other
// descriptor of a file while it writes it.
#pragma once

#include <sys/stat.h>

#include <string>

// The outcome of opening a file for writing.
struct WriterFile {
  int fd = -1;           // the descriptor that holds the lock; -1 when the open failed
  bool created = false;  // this open created the file
  bool regular = false;  // a regular file: the only kind that is locked
  bool process_lock = false;  // the lock is a classic one, held by the process
  bool held = false;     // the open failed: another process holds a lock on the file
  int error = 0;         // the errno of a failed open (0 when held)
  int slot = -1;         // the rescue slot that removes a file this open created
};

// Opens name for writing with the access mode access (O_RDWR or O_WRONLY),
// without truncating it; a missing file is created (0666 less the umask)
// when create is true, through a symbolic link that names no file yet the
// file the link names. A regular file is then locked (fcntl F_OFD_SETLK, or
// F_SETLK where the system has no open-file-description locks; F_WRLCK)
// without waiting; devices and pipes, which hold no file to keep whole, are
// not. A file system that cannot lock at all (ENOLCK, EOPNOTSUPP) leaves the
// file unlocked with a warning on standard error. The descriptor is that of
// the file the name names after the lock is taken.
WriterFile open_for_writing(const char *name, int access, bool create);

// The reason of a failed open_for_writing for a report: the system's text of
// its error, or "locked by another process" when held.
const char *writer_failure_reason(const WriterFile &w);

// Takes the lock of open_for_writing again on fd, after a classic lock was
// dropped by closing another descriptor of the file. 0 when taken (or the
// file system cannot lock), -1 when another process holds a lock on it or
// the lock failed (errno set).
int relock(int fd);

// Opens name again with the flags (an access mode, O_APPEND; never created)
// while lock_fd, from open_for_writing, holds its lock: the descriptor when
// it is the file of lock_fd, else -1 with errno (ENOENT when the name was
// removed, ESTALE when it names another file now).
int reopen_locked(const char *name, int lock_fd, int flags);

// 1 when fd is a regular file, 0 when it is of another kind (a device, a
// pipe), -1 with errno when that cannot be told; *st receives its status.
int regular_file(int fd, struct stat *st);

// Empties the file of fd when it is a regular file (devices and pipes are
// left alone). 0 on success, -1 with errno.
int empty_regular_file(int fd);

// The path that name leads to when its symbolic links are followed (a
// relative link text from the folder of the link), whether or not a file
// stands there: name itself when it is no link. Empty with errno when a link
// on the way cannot be looked at or read (its error), after too many links
// (ELOOP) or for a link text longer than PATH_MAX (ENAMETOOLONG).
std::string writer_path(const char *name);
