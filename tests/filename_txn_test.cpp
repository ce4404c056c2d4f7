// The file transaction: a file it makes goes again on rollback, an existing
// file is cut back to its last commit, a replacement stays beside the
// target until its first commit renames it over the target with the
// target's bits, and what is not committed when the transaction ends is
// rolled back.
#include "omxpack/omxio/filename_txn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each test gets its own directory. TearDown removes every entry and then the directory, whose
// rmdir result is not checked.
class Txn : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = std::string(VEXA_TEST_BINARY_DIR) + "/filename_txn_test_XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    ASSERT_NE(mkdtemp(buf.data()), nullptr);
    dir = buf.data();
    path = dir + "/out.omx";
  }
  void TearDown() override {
    for (const std::string &e : Entries()) std::remove((dir + "/" + e).c_str());
    ::rmdir(dir.c_str());
  }
  // Listing every name except "." and ".." lets tests show that no side file was left behind.
  std::set<std::string> Entries() const {
    std::set<std::string> names;
    if (DIR *d = ::opendir(dir.c_str())) {
      while (const dirent *e = ::readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
      ::closedir(d);
    }
    return names;
  }
  std::string dir, path;
};

std::string Contents(const std::string &p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Put(const std::string &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }

void Write(int fd, const std::string &text) {
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST_F(Txn, AFileItMadeGoesOnRollbackAndStaysOnceCommitted) {
  {
    FileTxn txn;
    ASSERT_TRUE(txn.open(path.c_str(), O_RDWR, true));
    // With true, open creates the missing file, and writer().created records that it did.
    EXPECT_TRUE(txn.writer().created);
    Write(txn.fd(), "image1");
    EXPECT_EQ(txn.rollback(), 0);
    EXPECT_EQ(Entries(), std::set<std::string>{});
  }
  {
    FileTxn txn;
    ASSERT_TRUE(txn.open(path.c_str(), O_RDWR, true));
    Write(txn.fd(), "image1");
    std::string failed;
    // commit returns the committed length, 6 for "image1".
    EXPECT_EQ(txn.commit(0, nullptr, 0, &failed), 6);
    Write(txn.fd(), "half");
  }  // ends with "half" not committed
  // Ending the transaction rolled back to the last commit, cutting "half".
  EXPECT_EQ(Contents(path), "image1");
}

TEST_F(Txn, AnExistingFileIsCutBackToItsLastCommitWithItsBytesPutBack) {
  Put(path, "N=1;one;");
  FileTxn txn;
  ASSERT_TRUE(txn.open(path.c_str(), O_RDWR, false));
  EXPECT_FALSE(txn.writer().created);
  // keep saves the current byte at offset 2, "1", so rollback can put it back.
  ASSERT_EQ(txn.keep(2, "1", 1), 0);
  ASSERT_EQ(::pwrite(txn.fd(), "two;", 4, 8), 4);
  ASSERT_EQ(::pwrite(txn.fd(), "2", 1, 2), 1);
  std::string failed;
  // 12 is the 8 bytes of "N=1;one;" plus the 4 of "two;". The byte kept at offset 2 is now "2".
  EXPECT_EQ(txn.commit(2, "2", 1, &failed), 12);
  ASSERT_EQ(::pwrite(txn.fd(), "thr", 3, 12), 3);
  ASSERT_EQ(::pwrite(txn.fd(), "3", 1, 2), 1);
  // Rollback cuts the file to 12 bytes, dropping "thr", and restores "2" at offset 2 over "3".
  EXPECT_EQ(txn.rollback(), 0);
  EXPECT_EQ(Contents(path), "N=2;one;two;");
  EXPECT_EQ(txn.close(), 0);
}

TEST_F(Txn, AReplacementStaysBesideUntilItsFirstCommit) {
  Put(path, "old contents");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  {
    FileTxn txn;
    ASSERT_TRUE(txn.open(path.c_str(), O_RDWR, true));
    std::string beside;
    ASSERT_EQ(txn.replace(&beside), 0);
    EXPECT_EQ(beside.substr(0, path.size() + 1), path + ".");
    // The side file is named after the target, then ".", then six more characters.
    EXPECT_EQ(beside.size(), path.size() + 7);
    Write(txn.fd(), "new");
    EXPECT_EQ(Contents(path), "old contents");
    EXPECT_EQ(Entries().size(), 2u);
  }  // never committed: the old file stays, the new one goes
  EXPECT_EQ(Contents(path), "old contents");
  EXPECT_EQ(Entries(), std::set<std::string>{"out.omx"});
  FileTxn txn;
  ASSERT_TRUE(txn.open(path.c_str(), O_RDWR, true));
  std::string beside;
  ASSERT_EQ(txn.replace(&beside), 0);
  Write(txn.fd(), "new image");
  std::string failed;
  EXPECT_EQ(txn.commit(0, nullptr, 0, &failed), 9);
  EXPECT_EQ(Contents(path), "new image");
  EXPECT_EQ(Entries(), std::set<std::string>{"out.omx"});
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The renamed file takes the target's permission bits, here 0640.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Later images are appended and cut back to the commit.
  Write(txn.fd(), " and half");
  EXPECT_EQ(txn.rollback(), 0);
  EXPECT_EQ(Contents(path), "new image");
}

TEST_F(Txn, UnnamedFilesHaveNoNameInTheirFolder) {
  const int fd = unnamed_file(dir);
  ASSERT_GE(fd, 0);
  Write(fd, "scratch");
  EXPECT_EQ(Entries(), std::set<std::string>{});
  // The descriptor is opened close-on-exec.
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  ::close(fd);
  // A folder that does not exist gives -1.
  EXPECT_EQ(unnamed_file(dir + "/none"), -1);
}

}  // namespace
