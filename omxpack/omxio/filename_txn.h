// The life of a file being written, from the moment it is opened or made to
// the moment it is whole: one object holds its descriptor, the writer's lock
// (filename_lock.h) and its rescue slot (filename_rescue.h). The writer
// writes bytes and commits each whole image; what is not committed is
// rolled back (the file cut back, bytes put back, a file this run made
// removed), by the slot's handler should a signal stop the run, by
// rollback() after a failure, and by the destructor. The first image over
// an existing file goes to a new file beside it, renamed over it at the
// first commit (its data synced first, the folder after the rename); where
// no file can be made beside it, the file is written in place and its old
// contents are kept in a rollback copy that a rollback writes back. Every
// path a rollback removes is the file a link names, never the link.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "filename_lock.h"

// The folder of unnamed scratch files: TMPDIR when it is set and not empty,
// else "/tmp".
std::string scratch_folder();

// A new file in dir that has no name there (O_TMPFILE where the system and
// the file system have it, else a file made and removed at once with the
// stopping signals held), for reading and writing, close-on-exec. Its
// descriptor, or -1 with errno.
int unnamed_file(const std::string &dir);

class FileTxn {
 public:
  FileTxn() = default;
  ~FileTxn();
  FileTxn(const FileTxn &) = delete;
  FileTxn &operator=(const FileTxn &) = delete;

  // Opens name for writing with open_for_writing (access O_RDWR or
  // O_WRONLY; a missing file created when create is true, with the slot
  // that removes it). A regular file that was there is cut back to its
  // present length by a rollback. False with the reason in writer().
  bool open(const char *name, int access, bool create);
  // The outcome of the open: created, regular, the kind of lock, why it failed.
  const WriterFile &writer() const { return writer_; }
  bool is_open() const { return fd_ >= 0; }
  // The descriptor written: the file, or the new file beside it.
  int fd() const { return fd_; }
  // The file the name names (through its links).
  const std::string &target() const { return target_; }

  // The stream given for fd() (null before stream()).
  FILE *stream_given() const { return stream_; }
  // A stream over fd() with the mode of fdopen, which the transaction owns
  // (the one it gave before, while fd() is the same). Null with errno.
  FILE *stream(const char *mode);

  // The first image is to replace the file: it goes to a new file beside
  // the target (a shorter name when the name leaves no room for the
  // suffix; the owner, group, permission bits and extended attributes of
  // the file where the system allows, the set-id bits cleared where the
  // owner cannot be kept; the writer's lock), which fd() and stream() then
  // give. Where the folder takes no new file, the file itself is emptied
  // after its contents went into a rollback copy in scratch_folder(). 0, or
  // -1 with errno and in *path the file the failed step concerned; the file
  // is as it was.
  int replace(std::string *path);

  // The bytes behind the file's blocks that the first new block covers: a
  // rollback puts them back until the first commit. 0, or -1 (too many).
  int keep_tail(long long offset, const void *bytes, size_t len);
  // The bytes at offset as they were at the last commit (a header about to
  // be rewritten in place): put back by a rollback. 0, or -1.
  int keep(long long offset, const void *bytes, size_t len);

  // The file is whole now: the first commit of a replacement syncs the new
  // file, renames it over the target and syncs the folder (a rollback copy
  // is let go); from now on a rollback cuts the file back to its present
  // length and puts back the len bytes at offset (the header as it stands
  // now). Its length, or -1 with errno and in *path the file the failed
  // step concerned: the file is then rolled back, but for a folder that
  // failed to sync after the rename (the image is whole under the name).
  long long commit(long long offset, const void *bytes, size_t len, std::string *path);

  // Rolls back now what no commit covers. 0, or -1 with errno.
  int rollback();
  // Ends the transaction without rolling back: the streams and descriptors
  // are closed (the lock ends), the slots given up, a pending new file or
  // rollback copy let go. 0, or -1 when closing the stream failed.
  int close();

 private:
  int publish();
  int replace_beside(std::string *path);
  int replace_in_place(std::string *path);

  WriterFile writer_;
  std::string target_;
  int fd_ = -1;
  FILE *stream_ = nullptr;   // over fd_, when given
  int slot_ = -1;            // the slot of fd_
  bool committed_ = false;   // an image is whole in the file
  bool marked_ = false;      // fd_'s file carries the mark of an unfinished file
  long long length_ = -1;    // the length a rollback cuts back to
  // The named file while the first image goes beside it.
  int old_fd_ = -1;
  FILE *old_stream_ = nullptr;
  int old_slot_ = -1;
  std::string beside_;       // the new file beside the target, until renamed
  int copy_fd_ = -1;         // the rollback copy of a file written in place
  long long copy_len_ = 0;
  // The bytes put back: two stores, one the slot's while the other is filled.
  std::vector<unsigned char> patch_[2];
  int patch_cur_ = 0;
  long long patch_offset_ = 0;
  std::vector<unsigned char> tail_;
  long long tail_offset_ = 0;
};
