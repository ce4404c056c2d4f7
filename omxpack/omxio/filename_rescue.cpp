// Files kept whole when a run stops.
#include "filename_rescue.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <algorithm>


namespace {

// What to do with one file. A slot holds two of them: the handler reads the
// one that `active` names, an update fills the other and then turns
// `active` over, so that a signal in the middle of an update finds a whole
// state (the programs write their files from one thread). The patch bytes
// belong to the caller; the tail and the path are copied in.
struct Action {
  int fd = -1;
  int restore_fd = -1;
  long long restore_len = 0;
  long long length = -1;
  bool remove = false;
  char path[PATH_MAX] = {};
  long long patch_offset = 0;
  const unsigned char *patch = nullptr;
  size_t patch_len = 0;
  long long tail_offset = 0;
  unsigned char tail[RescueMaxTail] = {};
  size_t tail_len = 0;
};

struct Slot {
  std::atomic<bool> used{false};
  std::atomic<int> active{0};
  Action state[2];
};

Slot Slots[RescueMaxSlots];

// Every signal whose default action ends the process and that a handler can
// catch (with the real-time signals, whose numbers are known only at run
// time: stop_signals). SIGXFSZ is not among them: it is ignored instead, so
// that a write beyond the file size limit fails and is rolled back as any
// failed write is.
constexpr int kSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT,
                            SIGBUS,  SIGFPE,  SIGUSR1,   SIGSEGV, SIGUSR2, SIGPIPE,
                            SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU, SIGVTALRM, SIGPROF,
                            SIGIO,   SIGPWR,  SIGSYS};

// The set of kSignals and the real-time signals.
sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kSignals) sigaddset(&set, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(&set, sig);
  return set;
}

bool valid(int slot) {
  return slot >= 0 && slot < RescueMaxSlots && Slots[slot].used.load(std::memory_order_relaxed);
}

// Whether path still names the file of fd (or fd is none).
bool names_file_of(const char *path, int fd) {
  if (fd < 0) return true;
  struct stat sp, sf;
  return ::fstat(fd, &sf) == 0 && ::lstat(path, &sp) == 0 && sp.st_dev == sf.st_dev &&
         sp.st_ino == sf.st_ino;
}

// Async-signal-safe: pread, pwrite, fstat, lstat, ftruncate and unlink only.
int carry_out(const Action &a) {
  unsigned char buffer[4096];
  int result = 0, error = 0;
  auto failed = [&]() {
    result = -1;
    error = errno;
  };
  // The copy goes into an emptied file: the room the new bytes took is free
  // for it again, also on a full disk.
  if (a.fd >= 0 && a.restore_fd >= 0 &&
      (::ftruncate(a.fd, 0) != 0 || copy_file_start(a.restore_fd, a.fd, a.restore_len, buffer, sizeof buffer) != 0))
    failed();
  if (a.fd >= 0 && a.patch && a.patch_len > 0 &&
      write_all_at(a.fd, a.patch, a.patch_len, a.patch_offset) != 0)
    failed();
  if (a.fd >= 0 && a.tail_len > 0 && write_all_at(a.fd, a.tail, a.tail_len, a.tail_offset) != 0)
    failed();
  if (a.fd >= 0 && a.length >= 0 && ::ftruncate(a.fd, static_cast<off_t>(a.length)) != 0)
    failed();
  // A file another process put at the path meanwhile stays.
  if (a.remove && names_file_of(a.path, a.fd) && ::unlink(a.path) != 0 && errno != ENOENT)
    failed();
  if (result) errno = error;
  return result;
}

void on_signal(int sig) {
  std::atomic_signal_fence(std::memory_order_acquire);
  for (Slot &s : Slots)
    if (s.used.load(std::memory_order_relaxed))
      carry_out(s.state[s.active.load(std::memory_order_relaxed)]);
  // The signal again, with its default action.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
}

void install_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sa.sa_mask = stop_signals();  // one rescue at a time
  sa.sa_flags = 0;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGXFSZ && !sigismember(&sa.sa_mask, sig)) continue;
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) != 0) continue;
    if ((old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL) continue;
    if (sig == SIGXFSZ) {
      struct sigaction ignore {};
      ignore.sa_handler = SIG_IGN;
      sigemptyset(&ignore.sa_mask);
      ::sigaction(sig, &ignore, nullptr);
    } else {
      ::sigaction(sig, &sa, nullptr);
    }
  }
}

// The action of state for fd; false (reported) when it does not fit.
bool fill(Action &a, int fd, const RescueState &state) {
  if (state.tail_len > RescueMaxTail || (state.tail_len > 0 && !state.tail)) return false;
  size_t n = 0;
  if (state.remove) {
    n = std::strlen(state.remove);
    if (n >= sizeof a.path) {
      std::fprintf(stderr, "ERROR: rescue: the path %.64s... is longer than %zu characters\n",
                   state.remove, sizeof a.path - 1);
      return false;
    }
  }
  a.fd = fd;
  a.restore_fd = state.restore_fd;
  a.restore_len = state.restore_len;
  a.length = state.length;
  a.remove = state.remove != nullptr;
  if (state.remove) std::memcpy(a.path, state.remove, n + 1);
  const bool patched = state.patch && state.patch_len > 0;
  a.patch = patched ? static_cast<const unsigned char *>(state.patch) : nullptr;
  a.patch_len = patched ? state.patch_len : 0;
  a.patch_offset = state.patch_offset;
  if (state.tail_len > 0) std::memcpy(a.tail, state.tail, state.tail_len);
  a.tail_len = state.tail_len;
  a.tail_offset = state.tail_offset;
  return true;
}

}  // namespace

int write_all_at(int fd, const void *bytes, size_t len, long long offset) {
  const auto *b = static_cast<const unsigned char *>(bytes);
  size_t done = 0;
  while (done < len) {
    const ssize_t n =
        ::pwrite(fd, b + done, len - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return 0;
}

int read_all_at(int fd, void *bytes, size_t len, long long offset) {
  auto *b = static_cast<unsigned char *>(bytes);
  size_t done = 0;
  while (done < len) {
    const ssize_t n =
        ::pread(fd, b + done, len - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;  // the file ends before
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return 0;
}

int copy_file_start(int from, int to, long long len, void *buffer, size_t size) {
  long long done = 0;
  while (done < len) {
    const size_t want =
        static_cast<size_t>(std::min<long long>(len - done, static_cast<long long>(size)));
    if (read_all_at(from, buffer, want, done) != 0 || write_all_at(to, buffer, want, done) != 0)
      return -1;
    done += static_cast<long long>(want);
  }
  return 0;
}

int rescue_add(int fd, const RescueState &state) {
  for (int i = 0; i < RescueMaxSlots; ++i) {
    Slot &s = Slots[i];
    if (s.used.load(std::memory_order_relaxed)) continue;
    if (!fill(s.state[0], fd, state)) return -1;
    s.active.store(0, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_release);
    s.used.store(true, std::memory_order_relaxed);
    install_handlers();
    return i;
  }
  std::fprintf(stderr, "ERROR: rescue: more than %d files written at once\n", RescueMaxSlots);
  return -1;
}

int rescue_update(int slot, const RescueState &state) {
  if (!valid(slot)) return -1;
  Slot &s = Slots[slot];
  const int next = 1 - s.active.load(std::memory_order_relaxed);
  if (!fill(s.state[next], s.state[1 - next].fd, state)) return -1;
  std::atomic_signal_fence(std::memory_order_release);
  s.active.store(next, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_release);
  return 0;
}

int rescue_apply(int slot) {
  if (!valid(slot)) return -1;
  const Slot &s = Slots[slot];
  return carry_out(s.state[s.active.load(std::memory_order_relaxed)]);
}

void rescue_drop(int slot) {
  if (!valid(slot)) return;
  Slots[slot].used.store(false, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_release);
}

RescueSignalHold::RescueSignalHold() {
  const sigset_t set = stop_signals();
  sigemptyset(&previous_);
  ::sigprocmask(SIG_BLOCK, &set, &previous_);
}

RescueSignalHold::~RescueSignalHold() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
