// Helpers of the data-file operation tests: a fixture with a scratch
// directory of its own and the library reset around every test, and small
// wrappers of the public operations. Files are made and checked by the
// python3 writer and reader of the file tests; the files that tests only
// read are made once per test process, by one python3 run.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "omxpack/omxio/omxio.h"
#include "omxio_files_test_util.h"
#include "omxio_fixture_sets.h"

namespace opstest {

using omxfix::AllFixtures;
using omxfix::FixtureFiles;
using omxfix::RegisterFixtures;
using omxtest::PyResult;
using omxtest::ReadFile;
using omxtest::RunPython;
using omxtest::WriteFile;

class OpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    omxtest::ResetLibrary();
    omxio_debug(0);
    dir = omxtest::ScratchDir(std::string("ops_") +
                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override {
    omxio_debug(0);
    omxtest::ResetLibrary();
  }
  // Runs a python script in the scratch directory; it must print "ok".
  void Py(const std::string &script) {
    PyResult r = RunPython(dir, script);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(r.out, "ok\n") << r.out;
  }
  std::string Path(const std::string &name) const { return dir + "/" + name; }
  // Copies the files of a registered set into the scratch directory.
  void Fixtures(const std::string &set) {
    const FixtureFiles &files = AllFixtures("ops_fixtures");
    ASSERT_TRUE(files.ok) << files.output;
    const std::string from = files.root + "/" + set;
    DIR *d = ::opendir(from.c_str());
    ASSERT_NE(d, nullptr) << "no fixture set " << set;
    int copied = 0;
    while (struct dirent *entry = ::readdir(d)) {
      const std::string name = entry->d_name;
      struct stat st;
      if (::stat((from + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      WriteFile(Path(name), ReadFile(from + "/" + name));
      ++copied;
    }
    ::closedir(d);
    ASSERT_GT(copied, 0) << "empty fixture set " << set;
  }

  int Open(const std::string &name, const char *mode, int *err = nullptr) {
    int e = 0, st = 0;
    int s = omx_open_data_file(Path(name).c_str(), mode, &e, &st);
    if (err) *err = e;
    if (s >= 0) {
      EXPECT_EQ(st, 0);
      EXPECT_EQ(e, 0);
    } else {
      EXPECT_EQ(st, 100);
    }
    return s;
  }
  // Closes and expects success.
  void Close(int stream) {
    int e = -7, st = -7;
    omx_close_data_file(stream, &e, &st);
    EXPECT_EQ(st, 0) << "close error " << e;
    EXPECT_EQ(e, 0);
  }

  std::string dir;
};

// The text written by fn into a temporary stream.
template <typename Fn>
std::string Captured(Fn fn) {
  FILE *f = std::tmpfile();
  fn(f);
  std::fflush(f);
  std::rewind(f);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  return s;
}

inline std::vector<float> Ramp(size_t n, float start = -3.0f, float step = 0.5f) {
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = start + static_cast<float>(i) * step;
  return v;
}

}  // namespace opstest
