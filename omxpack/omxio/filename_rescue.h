// Files being written, kept whole when a run stops: each file a run writes
// has a slot that says what to do with it should the run end now (a caught
// signal or a failed write): the bytes to put back at a place (a header
// rewritten in place), the length to cut the file back to (its end at the
// last whole image), the file to remove (one the run made and completed no
// image in, a scratch file). The signal handler does only that, with
// async-signal-safe calls, and then lets the signal take its default course,
// so that the exit status still shows it.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

// Slots at once: more than the library's open files and their scratch files.
constexpr int RescueMaxSlots = 64;

// Bytes a slot puts back behind the file's blocks at the most.
constexpr size_t RescueMaxTail = 8;

// What a slot does with its file should the run end now, in this order:
// the rollback copy written back over the start of the file, the patch,
// then the tail written back, the file cut to length, the path removed.
// The bytes behind patch and tail, and the path, stay with the caller,
// which keeps them unchanged while this state is the slot's.
struct RescueState {
  int restore_fd = -1;          // the rollback copy: restore_len bytes put back at 0
  long long restore_len = 0;
  long long patch_offset = 0;   // bytes rewritten in place since the last whole image
  const void *patch = nullptr;
  size_t patch_len = 0;
  long long tail_offset = 0;    // the bytes behind the file's blocks that the first new block covers
  const void *tail = nullptr;
  size_t tail_len = 0;          // at most RescueMaxTail
  long long length = -1;        // the length cut back to; -1: the length stays
  const char *remove = nullptr; // a path (not a link to follow) removed while it names the file of fd
};

// Takes a slot for the file of fd with its first state. The first slot
// taken installs the handler for every signal whose default action ends the
// process and that can be caught (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT,
// SIGUSR1, SIGALRM, SIGXCPU, the real-time signals, ...) and ignores SIGXFSZ
// (a write beyond the file size limit then fails), each only when it has its
// default action then (one a caller ignores or handles stays as it is). The
// slot number, or -1 when no slot is free or the state does not fit
// (reported on standard error).
int rescue_add(int fd, const RescueState &state);

// Gives the slot a new state in one step: a signal finds either the former
// state or the new one whole. 0, or -1 when it does not fit (the path
// longer than a slot holds, a tail longer than RescueMaxTail): the slot
// keeps its former state.
int rescue_update(int slot, const RescueState &state);

// Does for the slot what the handler would do, now. The slot stays taken.
// 0, or -1 with errno when a step failed (the others are still done).
int rescue_apply(int slot);

// Gives the slot up: nothing is done with its file any more.
void rescue_drop(int slot);

// Writes the len bytes at offset of fd, all of them (async-signal-safe). 0,
// or -1 with errno.
int write_all_at(int fd, const void *bytes, size_t len, long long offset);

// Reads len bytes at offset of fd, all of them (async-signal-safe). 0, or -1
// with errno (EIO when the file ends before).
int read_all_at(int fd, void *bytes, size_t len, long long offset);

// Copies the first len bytes of from over the start of to through buffer
// (size bytes; async-signal-safe). 0, or -1 with errno (EIO when from is
// shorter).
int copy_file_start(int from, int to, long long len, void *buffer, size_t size);

// Holds the signals the handler covers back while it lives, so that a
// file made and its slot taken happen as one step; a signal that came
// meanwhile arrives when it ends.
class RescueSignalHold {
 public:
  RescueSignalHold();
  ~RescueSignalHold();
  RescueSignalHold(const RescueSignalHold &) = delete;
  RescueSignalHold &operator=(const RescueSignalHold &) = delete;

 private:
  sigset_t previous_;
};
