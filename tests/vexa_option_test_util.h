// Helpers of the option module's tests: a command block with its two image
// blocks, word vectors as a main receives them, console input streams, and
// the recorded command line read back through a header list.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "vexapack/VexaDefinition.h"
#include "vexapack/VexaError.h"
#include "vexapack/VexaOption.h"
#include "vexapack/VexaOption_internal.h"
#include "omxpack/omxio/omxio_header.h"
#include "omxpack/omxio/omxio_history.h"
#include "test_input_stream.h"

namespace vexa_option_test {

// A null-terminated word vector that owns its words.
class Words {
 public:
  explicit Words(const std::vector<std::string> &words) : text_(words) {
    for (std::string &w : text_) ptrs_.push_back(w.data());
    ptrs_.push_back(nullptr);
  }
  char **argv() { return ptrs_.data(); }
  int argc() const { return static_cast<int>(text_.size()); }
  const std::string &word(int k) const { return text_[k]; }

 private:
  std::vector<std::string> text_;
  std::vector<char *> ptrs_;
};

using Input = InputStream;

// A command block with two image blocks (0 output, 1 input), initialised as
// an image program does, and the words of its command line.
struct Program {
  explicit Program(const std::vector<std::string> &words, int rjctnum = 1)
      : cb(std::make_unique<CmdBlk>()), words(words) {
    InitOptions(kHelp, kVersion, nullptr, rjctnum, cb.get(), ib, 2);
  }
  ~Program() {
    release_option_table(&cb->co);
    release_option_table(&cb->io);
  }
  Program(const Program &) = delete;
  Program &operator=(const Program &) = delete;

  // ReadOptions on the words; its standard output is kept in `out`.
  int read() {
    int status = -99;
    testing::internal::CaptureStdout();
    ReadOptions(words.argv(), &arg_no, cb.get(), ib, &status);
    out = testing::internal::GetCapturedStdout();
    return status;
  }

  static constexpr const char *kHelp = "<i1nam> <onam>";
  static constexpr const char *kVersion = "test V1.0";
  std::unique_ptr<CmdBlk> cb;
  ImgBlk ib[2];
  Words words;
  int arg_no = 0;
  std::string out;
};

// The recorded command line "i0" as the history writer stores it ("" when
// nothing would be written).
inline std::string history_line() {
  const char *list = "vexa_option_test";
  int errval = 0, status = 0;
  omx_new_header(list);
  omx_history_write_header(list, VexaHistoryKey, &errval, &status);
  const char *value = nullptr;
  omx_search_header_element(list, "History-1", &value, &errval, &status);
  std::string line = value ? value : "";
  omx_free_header(list);
  return line;
}

// The message of the error block ("" for none).
inline std::string error_message() {
  const char *m = GetVexaErrorBlock()->Message;
  return m ? m : "";
}

inline std::string error_routine() {
  const char *r = GetVexaErrorBlock()->RoutineName;
  return r ? r : "";
}

}  // namespace vexa_option_test
