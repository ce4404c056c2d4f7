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
  const int sk = rescue_add(k, 23, nullptr);
  const int sm = rescue_add(m, -1, made.c_str());
  if (sk < 0 || sm < 0) ::_exit(91);
  if (rescue_set_patch(sk, 5, "2", 1) != 0) ::_exit(92);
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

TEST_F(Rescue, AnIgnoredSignalStaysIgnored) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGHUP, SIG_IGN);
    const int m = ::open(made.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (m < 0 || rescue_add(m, -1, made.c_str()) < 0) ::_exit(90);
    ::raise(SIGHUP);
    ::_exit(Exists(made) ? 0 : 96);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(Rescue, AFileSizeLimitMakesTheWriteFailInsteadOfEndingTheProcess) {
  // SIGXFSZ at its default action is ignored once a slot is taken: a write
  // beyond the limit fails with EFBIG; one that a caller handles stays so.
  for (bool handled : {false, true}) {
    SCOPED_TRACE(handled ? "handled" : "default");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      struct sigaction sa {};
      sa.sa_handler = handled ? +[](int) {} : SIG_DFL;
      sigemptyset(&sa.sa_mask);
      ::sigaction(SIGXFSZ, &sa, nullptr);
      const int m = ::open(made.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
      if (m < 0 || rescue_add(m, -1, made.c_str()) < 0) ::_exit(90);
      struct sigaction now {};
      ::sigaction(SIGXFSZ, nullptr, &now);
      if ((now.sa_handler == SIG_IGN) == handled) ::_exit(91);
      const struct rlimit limit = {4, 4};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(92);
      errno = 0;
      const bool failed = ::write(m, "12345678", 8) == 4 && ::write(m, "5678", 4) < 0;
      ::_exit(failed && errno == EFBIG ? 0 : 93);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST_F(Rescue, ApplyDoesNowWhatTheHandlerWouldAndDropForgets) {
  const int fd = ::open(kept.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  Write(fd, "N=1;one;");
  const int slot = rescue_add(fd, 8, nullptr);
  ASSERT_GE(slot, 0);
  ASSERT_EQ(rescue_set_patch(slot, 2, "1", 1), 0);
  Write(fd, "two;");
  ASSERT_EQ(::pwrite(fd, "2", 1, 2), 1);
  rescue_set_length(slot, 12);  // the second image is whole: kept
  ASSERT_EQ(rescue_set_patch(slot, 2, "2", 1), 0);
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

TEST_F(Rescue, TheTailIsPutBackBesideThePatchAndKeptByLaterUpdates) {
  const int fd = ::open(kept.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  Write(fd, "N=1;one;\r\n");  // the line end behind the last block
  const int slot = rescue_add(fd, 10, nullptr);
  ASSERT_GE(slot, 0);
  ASSERT_EQ(rescue_set_tail(slot, 8, "\r\n", 2), 0);
  ASSERT_EQ(rescue_set_state(slot, 10, nullptr, 2, "1", 1), 0);
  ASSERT_EQ(rescue_set_patch(slot, 0, "N=1", 3), 0);
  ASSERT_EQ(::pwrite(fd, "two;th", 6, 8), 6);  // over the line end
  ASSERT_EQ(::pwrite(fd, "2", 1, 2), 1);
  EXPECT_EQ(rescue_apply(slot), 0);
  EXPECT_EQ(Contents(kept), "N=1;one;\r\n");
  // Too long for the slot: refused, the former tail stays.
  const std::string longer(RescueMaxTail + 1, '\n');
  EXPECT_EQ(rescue_set_tail(slot, 8, longer.data(), longer.size()), -1);
  ASSERT_EQ(::pwrite(fd, "xy", 2, 8), 2);
  EXPECT_EQ(rescue_apply(slot), 0);
  EXPECT_EQ(Contents(kept), "N=1;one;\r\n");
  // None once the new image is whole.
  ASSERT_EQ(rescue_set_tail(slot, 0, nullptr, 0), 0);
  rescue_set_length(slot, 12);
  ASSERT_EQ(::pwrite(fd, "two;", 4, 8), 4);
  EXPECT_EQ(rescue_apply(slot), 0);
  EXPECT_EQ(Contents(kept), "N=1;one;two;");
  rescue_drop(slot);
  ::close(fd);
}

TEST_F(Rescue, RefusesAPathLongerThanTheSlot) {
  const std::string longer(PATH_MAX + 10, 'a');
  testing::internal::CaptureStderr();
  EXPECT_EQ(rescue_add(-1, -1, longer.c_str()), -1);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("is longer than"), std::string::npos) << err;
  const int slot = rescue_add(-1, -1, made.c_str());
  ASSERT_GE(slot, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(rescue_set_remove(slot, longer.c_str()), -1);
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

TEST_F(Rescue, OpenBesideMakesTheNewFileWithItsBitsAndASlotThatRemovesIt) {
  std::string path;
  int slot = -1;
  const int fd = open_beside(kept, 0640, true, &path, &slot);
  ASSERT_GE(fd, 0);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(path.substr(0, kept.size() + 1), kept + ".");
  EXPECT_EQ(path.size(), kept.size() + 7);
  struct stat st;
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_TRUE(Exists(path));
  EXPECT_EQ(rescue_apply(slot), 0);
  EXPECT_FALSE(Exists(path));
  rescue_drop(slot);
  ::close(fd);
  // A folder that is not there: nothing made, the name it was to have.
  const std::string missing = dir + "/none/x.txt";
  EXPECT_EQ(open_beside(missing, 0644, false, &path, &slot), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(slot, -1);
  EXPECT_EQ(path.substr(0, missing.size()), missing);
}

}  // namespace
