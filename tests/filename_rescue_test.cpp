// Files kept whole when a run stops: a forked child takes slots and is
// stopped by each caught signal; the parent finds the bytes put back, the
// file cut back and the files to remove gone, and the child ended by the
// signal itself. A signal the process ignores stays ignored.
#include "omxpack/omxio/filename_rescue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

class Rescue : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = std::string(VEXA_TEST_BINARY_DIR) + "/filename_rescue_test_XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir = buf.data();
    kept = dir + "/kept.omx";
    made = dir + "/made.omx";
  }
  void TearDown() override {
    std::remove(kept.c_str());
    std::remove(made.c_str());
    ::rmdir(dir.c_str());
  }
  std::string dir, kept, made;
};

std::string Contents(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A state that cuts back to length (-1: none) and removes path (null: none).
RescueState Cut(long long length, const char *path = nullptr) {
  RescueState s;
  s.length = length;
  s.remove = path;
  return s;
}

// The same with the bytes put back at offset.
RescueState Patched(long long length, long long offset, const char *bytes) {
  RescueState s = Cut(length);
  s.patch_offset = offset;
  s.patch = bytes;
  s.patch_len = std::strlen(bytes);
  return s;
}

bool Exists(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

void Write(int fd, const std::string &text) {
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// The child: "kept" had "HEAD=2;" and two whole images, a third is being
// written and the count in place says 3; "made" was created by the run and
// holds a partial first image. Then the signal.
[[noreturn]] void ChildWritesAndIsStopped(const std::string &kept, const std::string &made,
                                          int sig) {
  const int k = ::open(kept.c_str(), O_RDWR);
  const int m = ::open(made.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (k < 0 || m < 0) ::_exit(90);
  const int sk = rescue_add(k, Cut(23));
  const int sm = rescue_add(m, Cut(-1, made.c_str()));
  if (sk < 0 || sm < 0) ::_exit(91);
  if (rescue_update(sk, Patched(23, 5, "2")) != 0) ::_exit(92);
  ::lseek(k, 0, SEEK_END);
  if (::write(k, "image3-partial", 14) != 14 || ::pwrite(k, "3", 1, 5) != 1) ::_exit(93);
  if (::write(m, "image1-part", 11) != 11) ::_exit(94);
  ::raise(sig);
  ::_exit(95);  // not reached: the signal ends the child
}

// Every signal that ends a process by default and that a handler can catch
// (in a sanitizer's build without the faults, which the sanitizer handles).
std::vector<int> StoppingSignals() {
  std::vector<int> signals = {SIGHUP,    SIGINT,  SIGQUIT, SIGTRAP, SIGABRT,   SIGUSR1,
                              SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                              SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,  SIGSYS};
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) signals.push_back(sig);
#if !defined(__SANITIZE_ADDRESS__)
  for (int sig : {SIGILL, SIGBUS, SIGFPE, SIGSEGV}) signals.push_back(sig);
#endif
  return signals;
}

TEST_F(Rescue, CaughtSignalsCutPutBackRemoveAndStillEndTheProcess) {
  for (int sig : StoppingSignals()) {
    SCOPED_TRACE(::testing::Message() << "signal " << sig);
    {
      std::ofstream out(kept, std::ios::binary | std::ios::trunc);
      out << "HEAD=2;image1;image2;";  // 21 bytes, then two more
      out << "\r\n";
    }
    ASSERT_EQ(Contents(kept).size(), 23u);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) ChildWritesAndIsStopped(kept, made, sig);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(Contents(kept), "HEAD=2;image1;image2;\r\n");
    EXPECT_FALSE(Exists(made));
  }
}

// The handlers are installed when the first slot of a process is taken, so
// a test of what they leave as it is runs in a fresh process: a death test
// of the threadsafe style runs this binary anew with this test alone. The
// child takes the first slot, ends with the status of its check and
// removes the files of its own SetUp.
void RunFirstSlotChild(const std::string &dir, const std::string &made, int (*check)(int fd)) {
  const int m = ::open(made.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  int code = m < 0 ? 90 : check(m);
  ::unlink(made.c_str());
  ::rmdir(dir.c_str());
  ::_exit(code);
}

TEST_F(Rescue, AnIgnoredSignalStaysIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static std::string path;
  path = made;
  EXPECT_EXIT(
      {
        ::signal(SIGHUP, SIG_IGN);
        RunFirstSlotChild(dir, made, +[](int m) {
          if (rescue_add(m, Cut(-1, path.c_str())) < 0) return 91;
          ::raise(SIGHUP);
          return Exists(path) ? 0 : 96;
        });
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(Rescue, AFileSizeLimitMakesTheWriteFailInsteadOfEndingTheProcess) {
  // SIGXFSZ at its default action is ignored once a slot is taken: a write
  // beyond the limit fails with EFBIG; one that a caller handles stays so.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static std::string path;
  static bool handled;
  path = made;
  for (bool h : {false, true}) {
    SCOPED_TRACE(h ? "handled" : "default");
    handled = h;
    EXPECT_EXIT(
        {
          struct sigaction sa {};
          sa.sa_handler = handled ? +[](int) {} : SIG_DFL;
          sigemptyset(&sa.sa_mask);
          ::sigaction(SIGXFSZ, &sa, nullptr);
          RunFirstSlotChild(dir, made, +[](int m) {
            if (rescue_add(m, Cut(-1, path.c_str())) < 0) return 91;
            struct sigaction now {};
            ::sigaction(SIGXFSZ, nullptr, &now);
            if ((now.sa_handler == SIG_IGN) == handled) return 92;
            const struct rlimit limit = {4, 4};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 93;
            errno = 0;
            const bool failed = ::write(m, "12345678", 8) == 4 && ::write(m, "5678", 4) < 0;
            return failed && errno == EFBIG ? 0 : 94;
          });
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(Rescue, ApplyDoesNowWhatTheHandlerWouldAndDropForgets) {
  const int fd = ::open(kept.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  Write(fd, "N=1;one;");
  const int slot = rescue_add(fd, Cut(8));
  ASSERT_GE(slot, 0);
  ASSERT_EQ(rescue_update(slot, Patched(8, 2, "1")), 0);
  Write(fd, "two;");
  ASSERT_EQ(::pwrite(fd, "2", 1, 2), 1);
  // The second image is whole: kept, in one step with its count.
  ASSERT_EQ(rescue_update(slot, Patched(12, 2, "2")), 0);
  Write(fd, "thr");
  ASSERT_EQ(::pwrite(fd, "3", 1, 2), 1);
  EXPECT_EQ(rescue_apply(slot), 0);
  EXPECT_EQ(Contents(kept), "N=2;one;two;");
  rescue_drop(slot);
  ASSERT_EQ(::lseek(fd, 0, SEEK_END), 12);
  Write(fd, "x");
  EXPECT_EQ(rescue_apply(slot), -1);  // dropped: nothing done
  EXPECT_EQ(Contents(kept), "N=2;one;two;x");
  ::close(fd);
}

TEST_F(Rescue, TheTailIsPutBackAfterThePatch) {
  const int fd = ::open(kept.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  Write(fd, "N=1;one;\r\n");  // the line end behind the last block
  RescueState state = Patched(10, 0, "N=1");
  state.tail_offset = 8;
  state.tail = "\r\n";
  state.tail_len = 2;
  const int slot = rescue_add(fd, state);
  ASSERT_GE(slot, 0);
  ASSERT_EQ(::pwrite(fd, "two;th", 6, 8), 6);  // over the line end
  ASSERT_EQ(::pwrite(fd, "2", 1, 2), 1);
  EXPECT_EQ(rescue_apply(slot), 0);
  EXPECT_EQ(Contents(kept), "N=1;one;\r\n");
  // Too long for the slot: refused, the former state stays.
  const std::string longer(RescueMaxTail + 1, '\n');
  RescueState too_long = Cut(12);
  too_long.tail = longer.data();
  too_long.tail_len = longer.size();
  EXPECT_EQ(rescue_update(slot, too_long), -1);
  ASSERT_EQ(::pwrite(fd, "xy", 2, 8), 2);
  EXPECT_EQ(rescue_apply(slot), 0);
  EXPECT_EQ(Contents(kept), "N=1;one;\r\n");
  // None once the new image is whole.
  ASSERT_EQ(rescue_update(slot, Cut(12)), 0);
  ASSERT_EQ(::pwrite(fd, "two;", 4, 8), 4);
  EXPECT_EQ(rescue_apply(slot), 0);
  EXPECT_EQ(Contents(kept), "N=1;one;two;");
  rescue_drop(slot);
  ::close(fd);
}

TEST_F(Rescue, RefusesAPathLongerThanTheSlot) {
  const std::string longer(PATH_MAX + 10, 'a');
  testing::internal::CaptureStderr();
  EXPECT_EQ(rescue_add(-1, Cut(-1, longer.c_str())), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("is longer than"), std::string::npos) << err;
  const int slot = rescue_add(-1, Cut(-1, made.c_str()));
  ASSERT_GE(slot, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(rescue_update(slot, Cut(-1, longer.c_str())), -1);
  testing::internal::GetCapturedStderr();
  {
    std::ofstream out(made);
    out << "scratch";
  }
  EXPECT_EQ(rescue_apply(slot), 0);  // the former path is still removed
  EXPECT_FALSE(Exists(made));
  rescue_drop(slot);
}

}  // namespace

namespace {

TEST_F(Rescue, TheRollbackCopyIsWrittenBackAndAnotherFileAtThePathStays) {
  const int fd = ::open(kept.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  Write(fd, "old contents");
  char copy_name[] = "/tmp/rescue_copy_XXXXXX";
  const int copy = ::mkstemp(copy_name);
  ASSERT_GE(copy, 0);
  ::unlink(copy_name);
  Write(copy, "old contents");
  RescueState state = Cut(12);
  state.restore_fd = copy;
  state.restore_len = 12;
  const int slot = rescue_add(fd, state);
  ASSERT_GE(slot, 0);
  ASSERT_EQ(::ftruncate(fd, 0), 0);
  ASSERT_EQ(::pwrite(fd, "a new and longer text", 21, 0), 21);
  EXPECT_EQ(rescue_apply(slot), 0);
  EXPECT_EQ(Contents(kept), "old contents");
  rescue_drop(slot);
  ::close(copy);
  // A path that names another file now is not removed.
  const int m = ::open(made.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(m, 0);
  const int other = rescue_add(m, Cut(-1, made.c_str()));
  ASSERT_GE(other, 0);
  ASSERT_EQ(::unlink(made.c_str()), 0);
  {
    std::ofstream out(made);
    out << "another run's";
  }
  EXPECT_EQ(rescue_apply(other), 0);
  EXPECT_EQ(Contents(made), "another run's");
  rescue_drop(other);
  ::close(m);
  ::close(fd);
}

}  // namespace
