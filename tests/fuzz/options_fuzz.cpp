// Fuzz harness of the command line: the input's lines are the words of a
// command line, read by the option reader of an image program (two image
// blocks); then every word goes through the bracket-key replacement (texts,
// file names and the numeric readers) with the header of an input image open
// for block 1, into buffers of several sizes.
#include <cstring>
#include <vector>

#include "vexapack/VexaError.h"
#include "vexapack/VexaOption.h"
#include "vexapack/VexaOption_internal.h"
#include "vexapack/VexaReplacekey.h"
#include "fuzz_util.h"
#include "omxpack/omxio/omxio_history.h"

using namespace vexafuzz;

namespace {

// The input image of block 1: header values of every kind the replacement
// meets (words, line ends, names of directories and variables, a value
// beyond the record length), opened once for the whole run.
int InputStream() {
  static const int stream = [] {
    const std::string name = ScratchPath("in.omx");
    int err = 0, status = 0;
    int s = omx_open_data_file(name.c_str(), "new", &err, &status);
    if (s < 0) std::abort();
    const char *pairs[][2] = {{"Title", "a b  c"}, {"KeyName", "Title"},
                              {"Evil", "../x/$HOME/~{a}"}, {"Dots", "..."},
                              {"Two", "2"}, {"Lines", "one\r\ntwo\nthree"},
                              {"Expr", "3+"}, {"Dummy", "-1"}};
    for (const auto &p : pairs)
      if (!omx_write_header_string(s, 1, 1, p[0], p[1], &err, &status)) std::abort();
    const std::string long_value(1500, 'x');
    if (!omx_write_header_string(s, 1, 1, "Long", long_value.c_str(), &err, &status)) std::abort();
    std::vector<float> data(4, 1.0f);
    const long dim[] = {2, 2, 2};
    omx_write_data(s, 1, 1, dim, data.data(), MFloat, &err, &status);
    if (status != 0) std::abort();
    omx_close_data_file(s, &err, &status);
    s = omx_open_data_file(name.c_str(), "read", &err, &status);
    if (s < 0) std::abort();
    return s;
  }();
  return stream;
}

void Replace(const char *word, CmdBlk *cb, ImgBlk *ib) {
  long num[2] = {1, 1};
  for (size_t len : {size_t{1}, size_t{8}, size_t{64}, size_t{1024}}) {
    std::vector<char> buffer(len);
    int status = 0;
    if (char *r = replacekey(buffer.data(), len, word, 0, cb, ib, num, 1, &status))
      VEXA_FUZZ_CHECK(std::strlen(r) < len);
    if (char *r = filenamekeyvalue(buffer.data(), len, word, 1, cb, ib, num, 1, &status))
      VEXA_FUZZ_CHECK(std::strlen(r) < len);
  }
  std::vector<char> buffer(1024);
  int status = 0;
  linekeyvalue(buffer.data(), buffer.size(), word, 2, cb, ib, num, 0, &status);
  longkeyvalue(word, cb, ib, num, 1, &status);
  floatkeyvalue(word, cb, ib, num, 1, &status);
  doublekeyvalue(word, cb, ib, num, 1, &status);
}

}  // namespace

// The input image is written at the first input, not here: writing a file
// installs the library's handlers of the stopping signals, which would then
// stand in for those that the fuzzer installs after this (its timer's SIGALRM
// among them) and end the run at the first tick.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  VexaError_init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  // Words: the program name, then one per line of the input.
  std::vector<std::string> words = {"vexa_fuzz"};
  const std::string text(reinterpret_cast<const char *>(data), size);
  for (size_t start = 0; start <= text.size();) {
    size_t lf = text.find('\n', start);
    if (lf == std::string::npos) lf = text.size();
    words.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  CmdBlk cb{};
  ImgBlk ib[2]{};
  InitOptions("<i1nam> <onam>", "fuzz V1.0", nullptr, 1, &cb, ib, 2);
  int arg_no = 0, status = 0;
  ReadOptions(argv.data(), &arg_no, &cb, ib, &status);
  // The last word consumed; a missing value counts as consumed, so the index
  // may name the terminating null word.
  VEXA_FUZZ_CHECK(arg_no >= 0 && arg_no <= static_cast<int>(words.size()));
  if (status != Success) VEXA_FUZZ_CHECK(!cb.co && !cb.io);

  ib[1].Stream = InputStream();
  ib[1].StreamOpenMode = IO_Old;
  for (size_t k = 1; k < words.size(); ++k) Replace(words[k].c_str(), &cb, ib);
  release_option_table(&cb.co);
  release_option_table(&cb.io);
  omx_history_free(VexaHistoryKey);
  return 0;
}
