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

// Takes a slot for the file of fd (-1: a file known only by its path). The
// file is cut back to length bytes when length >= 0, and remove_path (a
// path, not a link to follow; nullptr: none) is removed. The first slot taken
// installs the handler for every signal whose default action ends the
// process and that can be caught (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT,
// SIGUSR1, SIGALRM, SIGXCPU, the real-time signals, ...) and ignores SIGXFSZ
// (a write beyond the file size limit then fails), each only when it has its
// default action then (one a caller ignores or handles stays as it is). The
// slot number, or -1 when no slot is free or the path is longer than the
// slot holds (reported on standard error).
int rescue_add(int fd, long long length, const char *remove_path);

// Sets the length the slot's file is cut back to (-1: its length stays).
void rescue_set_length(int slot, long long length);

// Sets the path the slot removes (nullptr: none). 0, or -1 for a path
// longer than the slot holds (reported; the slot keeps its former path).
int rescue_set_remove(int slot, const char *remove_path);

// Sets the bytes written back at offset before the cut (a header rewritten
// in place since the last whole image; len 0 or bytes nullptr: none). 0, or
// -1 when the copy cannot be made (the slot keeps its former bytes).
int rescue_set_patch(int slot, long long offset, const void *bytes, size_t len);

// Bytes a slot puts back behind the file's blocks at the most.
constexpr size_t RescueMaxTail = 8;

// Sets the bytes written back at offset that lie behind the last block of a
// file opened as it was (the line end that ends it, which the first new
// block covers), beside the patch and kept by every later update of it
// (len 0 or bytes nullptr: none). 0, or -1 for more than RescueMaxTail
// bytes (the slot keeps its former bytes).
int rescue_set_tail(int slot, long long offset, const void *bytes, size_t len);

// Sets length, remove path and patch bytes at once, so that a signal finds
// either the former state or the new one whole (a file that has just
// completed an image: its new end and the header bytes that go with it).
// 0, or -1 when the path does not fit or the bytes cannot be copied (the
// slot keeps its former state).
int rescue_set_state(int slot, long long length, const char *remove_path, long long offset,
                     const void *bytes, size_t len);

// Does for the slot what the handler would do, now: writes the bytes back
// (the patch, then the tail), cuts the file, removes the path. The slot stays taken. 0, or -1 with
// errno when a step failed (the others are still done).
int rescue_apply(int slot);

// Gives the slot up: nothing is done with its file any more.
void rescue_drop(int slot);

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

// A new file beside target, named target.XXXXXX, made with the permission
// bits mode (and the writer's lock of open_for_writing when lock is true)
// together with a rescue slot for its descriptor that removes it, as one
// step with the stopping signals held, so that no stop leaves it behind. Its
// descriptor (close-on-exec), with its name in *path and the slot in *slot;
// -1 with errno when a step failed, nothing left behind (*path then holds
// the name it was to have).
int open_beside(const std::string &target, mode_t mode, bool lock, std::string *path, int *slot);
