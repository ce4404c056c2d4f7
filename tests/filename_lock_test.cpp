// The writer's lock: held by a descriptor whatever other descriptors of the
// file the process closes, seen by other processes (a forked child asks the
// system with F_OFD_GETLK and F_GETLK and tries open_for_writing), taken
// again after a classic lock was dropped, and the checks of reopen_locked.
#include "omxpack/omxio/filename_lock.h"
#include "omxpack/omxio/filename_rescue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

class WriterLock : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = std::string(VEXA_TEST_BINARY_DIR) + "/filename_lock_test_XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir = buf.data();
    path = dir + "/out.omx";
  }
  void TearDown() override {
    std::remove(path.c_str());
    std::remove((dir + "/link").c_str());
    std::remove((dir + "/other").c_str());
    ::rmdir(dir.c_str());
  }
  std::string dir, path;
};

// What another process sees of the locks on a file.
enum class Seen { Held = 0, Free = 1, Mixed = 2, Error = 3 };

std::ostream &operator<<(std::ostream &os, Seen seen) {
  constexpr const char *kNames[] = {"Held", "Free", "Mixed", "Error"};
  return os << kNames[static_cast<int>(seen) & 3];
}

// Asks from a forked child whether a lock keeps it from writing path: the
// system's report of open-file-description and classic locks, and
// open_for_writing's outcome, agree on Held or Free.
Seen SeenByAnotherProcess(const std::string &path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int fd = ::open(path.c_str(), O_RDWR);
    if (fd < 0) ::_exit(static_cast<int>(Seen::Error));
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    struct flock classic = probe;
    bool ofd_locked = false;
#ifdef F_OFD_GETLK
    struct flock ofd = probe;
    if (::fcntl(fd, F_OFD_GETLK, &ofd) != 0) ::_exit(static_cast<int>(Seen::Error));
    ofd_locked = ofd.l_type != F_UNLCK;
#endif
    if (::fcntl(fd, F_GETLK, &classic) != 0) ::_exit(static_cast<int>(Seen::Error));
    ::close(fd);
    const bool classic_locked = classic.l_type != F_UNLCK;
#ifndef F_OFD_GETLK
    ofd_locked = classic_locked;
#endif
    WriterFile w = open_for_writing(path.c_str(), O_RDWR, false);
    if (w.fd >= 0) ::close(w.fd);
    Seen seen = Seen::Mixed;
    if (ofd_locked && classic_locked && w.held) seen = Seen::Held;
    if (!ofd_locked && !classic_locked && w.fd >= 0) seen = Seen::Free;
    ::_exit(static_cast<int>(seen));
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return Seen::Error;
  return static_cast<Seen>(WEXITSTATUS(status));
}

// Opens the file again through another descriptor and through a stream,
// and closes both.
void OpenAndCloseAgain(const std::string &path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "x", 1), 1);
  ASSERT_EQ(::close(fd), 0);
  FILE *f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(std::fclose(f), 0);
}

TEST_F(WriterLock, SurvivesClosingAnotherDescriptorOfTheFile) {
  WriterFile w = open_for_writing(path.c_str(), O_RDWR, true);
  ASSERT_GE(w.fd, 0) << w.error;
  EXPECT_TRUE(w.created);
  EXPECT_TRUE(w.regular);
  EXPECT_FALSE(w.held);
#ifdef F_OFD_SETLK
  EXPECT_FALSE(w.process_lock);
#endif
  EXPECT_EQ(SeenByAnotherProcess(path), Seen::Held);
  OpenAndCloseAgain(path);
  EXPECT_EQ(SeenByAnotherProcess(path), Seen::Held);
  ASSERT_EQ(::close(w.fd), 0);
  EXPECT_EQ(SeenByAnotherProcess(path), Seen::Free);
}

TEST_F(WriterLock, AClassicLockDroppedByAnotherCloseIsTakenAgain) {
  // The other process's view tells the two kinds apart: a classic lock
  // ends with any descriptor of the file that the process closes.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  struct flock lk {};
  lk.l_type = F_WRLCK;
  lk.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_SETLK, &lk), 0);
  EXPECT_EQ(SeenByAnotherProcess(path), Seen::Held);
  OpenAndCloseAgain(path);
  EXPECT_EQ(SeenByAnotherProcess(path), Seen::Free);
  ASSERT_EQ(relock(fd), 0);
  EXPECT_EQ(SeenByAnotherProcess(path), Seen::Held);
  OpenAndCloseAgain(path);
  EXPECT_EQ(SeenByAnotherProcess(path), Seen::Held);
  ::close(fd);
}

TEST_F(WriterLock, ALinkToNoFileYetCreatesAndRemovesTheFileItNames) {
  const std::string link = dir + "/link";
  ASSERT_EQ(::symlink("out.omx", link.c_str()), 0);
  WriterFile w = open_for_writing(link.c_str(), O_RDWR, true);
  ASSERT_GE(w.fd, 0) << w.error;
  EXPECT_TRUE(w.created);
  EXPECT_TRUE(w.regular);
  EXPECT_EQ(SeenByAnotherProcess(path), Seen::Held);
  // The slot made with it removes the file, the link stays.
  ASSERT_GE(w.slot, 0);
  EXPECT_EQ(rescue_apply(w.slot), 0);
  rescue_drop(w.slot);
  struct stat st;
  EXPECT_NE(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ::close(w.fd);
}

TEST_F(WriterLock, DevicesAreNotLocked) {
  WriterFile w = open_for_writing("/dev/null", O_WRONLY, true);
  ASSERT_GE(w.fd, 0) << w.error;
  EXPECT_FALSE(w.regular);
  EXPECT_FALSE(w.created);
  EXPECT_EQ(SeenByAnotherProcess("/dev/null"), Seen::Free);
  ::close(w.fd);
}

TEST_F(WriterLock, ReopeningChecksThatTheNameStillNamesTheLockedFile) {
  WriterFile w = open_for_writing(path.c_str(), O_WRONLY, true);
  ASSERT_GE(w.fd, 0) << w.error;
  const int same = reopen_locked(path.c_str(), w.fd, O_WRONLY | O_APPEND);
  EXPECT_GE(same, 0);
  if (same >= 0) ::close(same);
  EXPECT_EQ(SeenByAnotherProcess(path), Seen::Held);

  // Replaced by another file: the name no longer names the locked one.
  const std::string other = dir + "/other";
  const int ofd = ::open(other.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(ofd, 0);
  ::close(ofd);
  ASSERT_EQ(std::rename(other.c_str(), path.c_str()), 0);
  errno = 0;
  EXPECT_EQ(reopen_locked(path.c_str(), w.fd, O_WRONLY), -1);
  EXPECT_EQ(errno, ESTALE);

  // Removed: not created again.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  errno = 0;
  EXPECT_EQ(reopen_locked(path.c_str(), w.fd, O_WRONLY), -1);
  EXPECT_EQ(errno, ENOENT);
  struct stat st;
  EXPECT_NE(::stat(path.c_str(), &st), 0);
  ::close(w.fd);
}

}  // namespace
