// Helpers of the fuzz harnesses: a scratch directory of the process, files
// written from the fuzzer's input, the check that stops the run on a broken
// promise of the code under test, and the reader that visits every block of
// every memory of an open data file through the library's public operations.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "omxpack/omxio/omxio_errors.h"
#include "omxpack/omxio/omxio_files.h"
#include "omxpack/omxio/omxio_files_internal.h"
#include "omxpack/omxio/omxio_ops.h"
#include "omxpack/omxio/omxio_types.h"

namespace vexafuzz {

// A broken promise of the code under test is a finding like a crash: the
// message names it, abort() makes libFuzzer keep the input.
#define VEXA_FUZZ_CHECK(cond)                                                         \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);  \
      std::abort();                                                                   \
    }                                                                                 \
  } while (0)

// A directory of this process under $TMPDIR (or /tmp), made on first use and
// removed when the process ends normally. The name is kept in a plain array,
// which outlives every exit handler.
inline const char *ScratchDir() {
  static char dir[4096] = "";
  if (!dir[0]) {
    const char *tmp = std::getenv("TMPDIR");
    int n = std::snprintf(dir, sizeof dir, "%s/vexa_fuzz_XXXXXX", tmp && *tmp ? tmp : "/tmp");
    if (n <= 0 || static_cast<size_t>(n) >= sizeof dir || !::mkdtemp(dir)) {
      std::perror("mkdtemp");
      std::abort();
    }
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
  }
  return dir;
}

// path in the scratch directory.
inline std::string ScratchPath(const std::string &name) { return std::string(ScratchDir()) + "/" + name; }

inline void WriteFile(const std::string &path, const uint8_t *data, size_t size) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::perror(path.c_str());
    std::abort();
  }
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  if (std::fclose(f)) std::abort();
}

// The input as a NUL-terminated text (a NUL inside the input ends it early,
// as it would end a C string given to the code).
inline std::string InputText(const uint8_t *data, size_t size) {
  return std::string(reinterpret_cast<const char *>(data), size);
}

// Memory numbers of the chains of an open file: the general block, the
// default chain names ("Image.Psd", "Image.Error", "Image.Psd.<n>",
// "Image.Error.<n>") and the memories the general block names
// ("OMX_DataKey-<n>").
inline std::set<int> MemoryNumbers(DFile *file) {
  std::set<int> numbers = {0};
  auto number_behind = [](const std::string &text, const std::string &prefix, long *n) {
    if (text.compare(0, prefix.size(), prefix) != 0) return false;
    const char *p = text.c_str() + prefix.size();
    char *end = nullptr;
    *n = std::strtol(p, &end, 10);
    return end != p && *end == '\0';
  };
  for (const auto &entry : file->ChainList) {
    const std::string &key = entry.first;
    long n = 0;
    if (key == "Image.Psd") numbers.insert(1);
    if (key == "Image.Error") numbers.insert(-1);
    if (number_behind(key, "Image.Psd.", &n)) numbers.insert(static_cast<int>(n));
    if (number_behind(key, "Image.Error.", &n)) numbers.insert(static_cast<int>(-n));
  }
  if (file->GeneralBlock)
    for (SElement *s = file->GeneralBlock->SymbolList; s; s = s->Next) {
      long n = 0;
      if (number_behind(s->Key, KDataKeyPrefix, &n)) {
        numbers.insert(static_cast<int>(n));
        numbers.insert(static_cast<int>(static_cast<unsigned>(n)));
      }
    }
  return numbers;
}

// Every header value of block (number, memory) through the four readers.
inline void ReadHeaderValues(int stream, long number, int memory) {
  int err = 0, status = 0;
  // Makes the block active, so that its keys can be listed.
  const char *text = nullptr;
  omx_read_header_string(stream, number, memory, "DataType", &text, &err, &status);
  DFile *file = stream_file(stream);
  if (!file || !file->ActiveBlock) return;
  std::vector<std::string> keys;
  for (SElement *s = file->ActiveBlock->SymbolList; s; s = s->Next) keys.push_back(s->Key);
  for (const std::string &key : keys) {
    const char *k = key.c_str();
    long lvalue = 0;
    float fvalue = 0;
    text = nullptr;
    if (omx_read_header_string(stream, number, memory, k, &text, &err, &status)) {
      VEXA_FUZZ_CHECK(status == 0 && text);
    }
    char small[9];
    if (omx_read_header_line(stream, number, memory, k, small, sizeof small, &err, &status))
      VEXA_FUZZ_CHECK(std::strlen(small) < sizeof small);
    std::vector<char> line(OmxMaxLinLen + 1);
    if (omx_read_header_line(stream, number, memory, k, line.data(), line.size(), &err, &status))
      VEXA_FUZZ_CHECK(std::strlen(line.data()) <= OmxMaxLinLen);
    omx_read_header_long(stream, number, memory, k, &lvalue, &err, &status);
    omx_read_header_float(stream, number, memory, k, &fvalue, &err, &status);
  }
}

// The array of block (number, memory): its dimensions, as float into the
// library's buffer and into a buffer of exactly the size announced, and as
// stored. Whatever succeeds must agree with the dimensions.
inline void ReadArray(int stream, long number, int memory) {
  int err = 0, status = 0;
  long *dim = nullptr;
  size_t stored = 0;
  omx_read_data_dimension(stream, number, memory, &dim, &stored, &err, &status);
  unsigned long count = 0;
  if (status == 0) {
    VEXA_FUZZ_CHECK(dim && dim[0] >= 1);
    for (long i = 1; i <= dim[0]; ++i) VEXA_FUZZ_CHECK(dim[i] >= 1);
    count = omx_dim_product(dim);
  }
  dim = nullptr;
  size_t len = 0;
  void *data = nullptr;
  omx_read_data(stream, number, memory, &dim, &len, &data, MFloat, &err, &status);
  if (status == 0) {
    VEXA_FUZZ_CHECK(dim && data);
    const unsigned long n = omx_dim_product(dim);
    VEXA_FUZZ_CHECK(n >= 1 && len >= n * sizeof(float));
    // Every value is read (uninitialised or short arrays show here).
    volatile float sum = 0;
    const float *v = static_cast<const float *>(data);
    for (unsigned long i = 0; i < n; ++i) sum = sum + v[i];
    if (count) VEXA_FUZZ_CHECK(n == count);
    // Again into a caller's buffer of exactly that size, with a caller's
    // dimension array of two entries.
    std::vector<float> own(n);
    long two[3] = {2, 0, 0};
    long *pdim = two;
    void *pdata = own.data();
    size_t cap = n * sizeof(float);
    omx_read_data(stream, number, memory, &pdim, &cap, &pdata, MFloat, &err, &status);
    if (status == 0) VEXA_FUZZ_CHECK(pdata == own.data() && two[1] >= 1 && two[2] >= 1);
  }
  dim = nullptr;
  data = nullptr;
  len = 0;
  int type = 0, order = 0;
  long offset = 0, raster = 0;
  omx_read_data_raw(stream, number, memory, &dim, &len, &data, &type, &offset, &order, &raster,
                    &err, &status);
  if (status == 0) {
    VEXA_FUZZ_CHECK(dim && data);
    VEXA_FUZZ_CHECK(len >= omx_dim_product(dim) * omx_data_sizeof(type));
  }
}

// Visits every block of every memory of an open data file: the image-number
// range, the header values and the array of each.
inline void ReadEveryBlock(int stream) {
  DFile *file = stream_file(stream);
  if (!file) return;
  for (int memory : MemoryNumbers(file)) {
    int err = 0, status = 0;
    long lo = 0, hi = 0;
    omx_search_minmax_number(stream, memory, &lo, &hi, &err, &status);
    char key[OmxMaxKeyLen + 1];
    if (find_chainkey(stream, memory, key, sizeof key)) continue;
    DChain *chain = nullptr;
    if (search_data_chain(file, key, &chain) || !chain) continue;
    std::vector<long> numbers;
    for (const auto &entry : chain->BlockList) {
      char *end = nullptr;
      long n = std::strtol(entry.first.c_str(), &end, 10);
      if (memory == 0 || (end != entry.first.c_str() && *end == '\0')) numbers.push_back(n);
    }
    for (long n : numbers) {
      if (omx_test_header(stream, n, memory, &err, &status) != 1) continue;
      ReadHeaderValues(stream, n, memory);
      if (memory != 0) ReadArray(stream, n, memory);
    }
  }
}

}  // namespace vexafuzz
