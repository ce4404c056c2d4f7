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
#include <vector>

#include "filename_lock.h"

namespace {

// What to do with one file. A slot holds two of them: the handler reads the
// one that `active` names, an update fills the other and then turns
// `active` over, so that a signal in the middle of an update finds a whole
// state (the programs write their files from one thread).
struct Action {
  int fd = -1;
  long long length = -1;
  bool remove = false;
  char path[PATH_MAX] = {};
  long long patch_offset = 0;
  const unsigned char *patch = nullptr;
  size_t patch_len = 0;
  long long tail_offset = 0;  // the tail is held in place: copied with the state
  unsigned char tail[RescueMaxTail] = {};
  size_t tail_len = 0;
};

struct Slot {
  std::atomic<bool> used{false};
  std::atomic<int> active{0};
  Action state[2];
  std::vector<unsigned char> patch_bytes[2];  // behind state[i].patch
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

// Writes len bytes at offset of fd; 0, or -1 with errno. Async-signal-safe.
int put_back(int fd, const unsigned char *bytes, size_t len, long long offset) {
  size_t done = 0;
  while (done < len) {
    const ssize_t n =
        ::pwrite(fd, bytes + done, len - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return -1;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Async-signal-safe: pwrite, ftruncate and unlink only.
int carry_out(const Action &a) {
  int result = 0, error = 0;
  if (a.fd >= 0 && a.patch && a.patch_len > 0 &&
      put_back(a.fd, a.patch, a.patch_len, a.patch_offset) != 0) {
    result = -1;
    error = errno;
  }
  if (a.fd >= 0 && a.tail_len > 0 && put_back(a.fd, a.tail, a.tail_len, a.tail_offset) != 0) {
    result = -1;
    error = errno;
  }
  if (a.fd >= 0 && a.length >= 0 && ::ftruncate(a.fd, static_cast<off_t>(a.length)) != 0) {
    result = -1;
    error = errno;
  }
  if (a.remove && ::unlink(a.path) != 0 && errno != ENOENT) {
    result = -1;
    error = errno;
  }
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

bool copy_path(Action &a, const char *path) {
  if (!path) {
    a.remove = false;
    a.path[0] = '\0';
    return true;
  }
  const size_t n = std::strlen(path);
  if (n >= sizeof a.path) {
    std::fprintf(stderr, "ERROR: rescue: the path %.64s... is longer than %zu characters\n", path,
                 sizeof a.path - 1);
    return false;
  }
  std::memcpy(a.path, path, n + 1);
  a.remove = true;
  return true;
}

// The state that is not active, filled from the active one; each state
// keeps its bytes in a store of its own. Nullptr when they cannot be copied.
Action *next_state(Slot &s, int *next) {
  const int cur = s.active.load(std::memory_order_relaxed);
  *next = 1 - cur;
  Action &n = s.state[*next];
  try {
    s.patch_bytes[*next] = s.patch_bytes[cur];
  } catch (...) {
    return nullptr;
  }
  n = s.state[cur];
  if (n.patch) n.patch = s.patch_bytes[*next].data();
  return &n;
}

// The bytes of state next (none for len 0 or bytes nullptr), kept in its
// own store; false when they cannot be copied.
bool fill_patch(Slot &s, int next, Action *a, long long offset, const void *bytes, size_t len) {
  if (!bytes || len == 0) {
    a->patch = nullptr;
    a->patch_len = 0;
    return true;
  }
  try {
    const auto *b = static_cast<const unsigned char *>(bytes);
    s.patch_bytes[next].assign(b, b + len);
  } catch (...) {
    return false;
  }
  a->patch = s.patch_bytes[next].data();
  a->patch_len = len;
  a->patch_offset = offset;
  return true;
}

void publish(Slot &s, int next) {
  std::atomic_signal_fence(std::memory_order_release);
  s.active.store(next, std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_release);
}

}  // namespace

int rescue_add(int fd, long long length, const char *remove_path) {
  for (int i = 0; i < RescueMaxSlots; ++i) {
    Slot &s = Slots[i];
    if (s.used.load(std::memory_order_relaxed)) continue;
    Action &a = s.state[0];
    a = Action{};
    a.fd = fd;
    a.length = length;
    if (!copy_path(a, remove_path)) return -1;
    s.patch_bytes[0].clear();
    s.patch_bytes[1].clear();
    s.active.store(0, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_release);
    s.used.store(true, std::memory_order_relaxed);
    install_handlers();
    return i;
  }
  std::fprintf(stderr, "ERROR: rescue: more than %d files written at once\n", RescueMaxSlots);
  return -1;
}

void rescue_set_length(int slot, long long length) {
  if (!valid(slot)) return;
  Slot &s = Slots[slot];
  int next = 0;
  Action *a = next_state(s, &next);
  if (!a) return;
  a->length = length;
  publish(s, next);
}

int rescue_set_remove(int slot, const char *remove_path) {
  if (!valid(slot)) return -1;
  Slot &s = Slots[slot];
  int next = 0;
  Action *a = next_state(s, &next);
  if (!a || !copy_path(*a, remove_path)) return -1;
  publish(s, next);
  return 0;
}

int rescue_set_patch(int slot, long long offset, const void *bytes, size_t len) {
  if (!valid(slot)) return -1;
  Slot &s = Slots[slot];
  int next = 0;
  Action *a = next_state(s, &next);
  if (!a) return -1;
  if (!fill_patch(s, next, a, offset, bytes, len)) return -1;
  publish(s, next);
  return 0;
}

int rescue_set_tail(int slot, long long offset, const void *bytes, size_t len) {
  if (!valid(slot)) return -1;
  if (!bytes) len = 0;
  if (len > RescueMaxTail) return -1;
  Slot &s = Slots[slot];
  int next = 0;
  Action *a = next_state(s, &next);
  if (!a) return -1;
  if (len > 0) std::memcpy(a->tail, bytes, len);
  a->tail_len = len;
  a->tail_offset = offset;
  publish(s, next);
  return 0;
}

int rescue_set_state(int slot, long long length, const char *remove_path, long long offset,
                     const void *bytes, size_t len) {
  if (!valid(slot)) return -1;
  Slot &s = Slots[slot];
  int next = 0;
  Action *a = next_state(s, &next);
  if (!a || !copy_path(*a, remove_path)) return -1;
  a->length = length;
  if (!fill_patch(s, next, a, offset, bytes, len)) return -1;
  publish(s, next);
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

int open_beside(const std::string &target, mode_t mode, bool lock, std::string *path, int *slot) {
  *slot = -1;
  std::vector<char> templ(target.begin(), target.end());
  for (char c : std::string(".XXXXXX")) templ.push_back(c);
  templ.push_back('\0');
  RescueSignalHold hold;
  const int fd = ::mkostemp(templ.data(), O_CLOEXEC);
  *path = templ.data();
  if (fd < 0) return -1;
  int error = 0;
  if (::fchmod(fd, mode) != 0 || (lock && relock(fd) != 0))
    error = errno;
  else if ((*slot = rescue_add(fd, -1, path->c_str())) >= 0)
    return fd;
  else
    error = ENOMEM;  // no slot free, or the name longer than a slot holds
  ::close(fd);
  ::unlink(path->c_str());
  *slot = -1;
  errno = error;
  return -1;
}
