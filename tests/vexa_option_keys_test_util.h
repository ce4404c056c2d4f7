// Helpers of the program-option and bracket-key tests: a command block with
// its image blocks and option tables as a program's main holds them, and
// small omx files made by the tests' own python3 writer, opened for a block.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "vexapack/VexaDefinition.h"
#include "vexapack/VexaError.h"
#include "vexapack/VexaOption.h"
#include "vexapack/VexaOption_internal.h"
#include "omxio_files_test_util.h"
#include "omxpack/omxio/omxio_ops.h"

namespace keystest {

// A command block and n image blocks initialised by InitOptions; the option
// tables are released at the end.
struct Blocks {
  explicit Blocks(int n = 2) : cb(std::make_unique<CmdBlk>()), ib(std::make_unique<ImgBlk[]>(n)) {
    InitOptions("<usage>", "<version>", nullptr, 1, cb.get(), ib.get(), n);
  }
  ~Blocks() {
    release_option_table(&cb->co);
    release_option_table(&cb->io);
  }
  Blocks(const Blocks &) = delete;
  Blocks &operator=(const Blocks &) = delete;
  CmdBlk *pcb() { return cb.get(); }
  std::unique_ptr<CmdBlk> cb;
  std::unique_ptr<ImgBlk[]> ib;
};

// Scratch directory of the running test.
inline std::string TestDir() {
  const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
  return omxtest::ScratchDir(std::string("keys_") + info->test_suite_name() + "_" + info->name());
}

// Runs a python script (with the omx writer) in dir; it must print "ok".
inline void MakeFiles(const std::string &dir, const std::string &script) {
  omxtest::PyResult r = omxtest::RunPython(dir, script + "\nprint('ok')\n");
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(r.out, "ok\n") << r.out;
}

// Opens path read-only as the stream of block b (stream open mode IO_Old).
inline void OpenFor(ImgBlk *ib, int b, const std::string &path) {
  int err = 0, status = 0;
  int stream = omx_open_data_file(path.c_str(), "read", &err, &status);
  ASSERT_GE(stream, 0) << path << " error " << err;
  ib[b].Stream = stream;
  ib[b].StreamOpenMode = IO_Old;
}

// Closes the streams of blocks 0 .. n-1.
inline void CloseAll(ImgBlk *ib, int n) {
  for (int b = 0; b < n; ++b) {
    if (ib[b].Stream < 0) continue;
    int err = 0, status = 0;
    omx_close_data_file(ib[b].Stream, &err, &status);
    ib[b].Stream = -1;
  }
}

}  // namespace keystest
