// Files being written, kept from other processes: a file that a run writes is
// opened without being emptied and carries an exclusive POSIX record lock on
// the whole file while the run writes it. The lock belongs to the process and
// ends when any descriptor of the file is closed in this process, so the
// descriptor that took it stays open for as long as the file is written.
#pragma once

// The outcome of opening a file for writing.
struct WriterFile {
  int fd = -1;           // the descriptor that holds the lock; -1 when the open failed
  bool created = false;  // this open created the file
  bool held = false;     // the open failed: another process holds a lock on the file
  int error = 0;         // the errno of a failed open (0 when held)
};

// Opens name for writing with the access mode access (O_RDWR or O_WRONLY),
// without truncating it; a missing file is created (0666 less the umask)
// when create is true. Then takes the lock (fcntl F_SETLK, F_WRLCK) without
// waiting. A file system that cannot lock at all (ENOLCK, EOPNOTSUPP) leaves
// the file unlocked with a warning on standard error. The descriptor is that
// of the file the name names after the lock is taken.
WriterFile open_for_writing(const char *name, int access, bool create);

// The reason of a failed open_for_writing for a report: the system's text of
// its error, or "locked by another process" when held.
const char *writer_failure_reason(const WriterFile &w);

// Empties the file of fd when it is a regular file (devices and pipes are
// left alone). 0 on success, -1 with errno.
int empty_regular_file(int fd);

// Removes name when it is still the file of fd (after a run that created it
// and wrote nothing into it); fd stays open. 0 when removed.
int remove_if_same(const char *name, int fd);
