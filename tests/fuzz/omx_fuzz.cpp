// Fuzz harness of the omx file reader: the input is written to a file, which
// is opened "read" and "old", every block of every memory read (header values
// and arrays) and closed; opened "old" once more, it gets a key and an image
// written, which must read back. The same bytes are then opened under a ".gz"
// and a ".z" name, as a whole-file gzip and zlib stream.
#include <climits>
#include <cstring>

#include "fuzz_util.h"

using namespace vexafuzz;

namespace {

// Opens name, reads every block and closes it.
void OpenReadClose(const std::string &name, const char *mode) {
  int err = 0, status = 0;
  int stream = omx_open_data_file(name.c_str(), mode, &err, &status);
  if (stream < 0) {
    VEXA_FUZZ_CHECK(status != 0 && err != 0);
    return;
  }
  VEXA_FUZZ_CHECK(status == 0);
  ReadEveryBlock(stream);
  omx_close_data_file(stream, &err, &status);
  VEXA_FUZZ_CHECK(stream_file(stream) && !stream_file(stream)->Used);
}

// Opened "old", the file gets a key written into the first image of memory 1
// (in place or by moving the header), and opened "old" again, an image
// appended behind the last one. What the library reports as written (a
// block is written when it stops being active, at the latest when the file
// is closed) must read back.
void WriteOld(const std::string &name) {
  int err = 0, status = 0;
  int stream = omx_open_data_file(name.c_str(), "old", &err, &status);
  if (stream < 0) return;
  long lo = 0, hi = 0;
  if (!omx_search_minmax_number(stream, 1, &lo, &hi, &err, &status) || hi == LONG_MAX) {
    omx_close_data_file(stream, &err, &status);
    return;
  }
  bool written = omx_write_header_string(stream, lo, 1, "FuzzKey", "fuzz value", &err, &status);
  omx_close_data_file(stream, &err, &status);
  if (written && status == 0) {
    stream = omx_open_data_file(name.c_str(), "read", &err, &status);
    VEXA_FUZZ_CHECK(stream >= 0);
    const char *text = nullptr;
    VEXA_FUZZ_CHECK(omx_read_header_string(stream, lo, 1, "FuzzKey", &text, &err, &status));
    VEXA_FUZZ_CHECK(std::strcmp(text, "fuzz value") == 0);
    omx_close_data_file(stream, &err, &status);
  }

  stream = omx_open_data_file(name.c_str(), "old", &err, &status);
  if (stream < 0) return;
  float values[2] = {5, 6};
  const long dim[] = {1, 2};
  omx_write_data(stream, hi + 1, 1, dim, values, MFloat, &err, &status);
  written = status == 0;
  omx_close_data_file(stream, &err, &status);
  if (written && status == 0) {
    stream = omx_open_data_file(name.c_str(), "read", &err, &status);
    VEXA_FUZZ_CHECK(stream >= 0);
    long *pdim = nullptr;
    size_t len = 0;
    void *data = nullptr;
    omx_read_data(stream, hi + 1, 1, &pdim, &len, &data, MFloat, &err, &status);
    VEXA_FUZZ_CHECK(status == 0 && pdim[0] == 1 && pdim[1] == 2);
    VEXA_FUZZ_CHECK(static_cast<float *>(data)[0] == 5 && static_cast<float *>(data)[1] == 6);
    omx_close_data_file(stream, &err, &status);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string plain = ScratchPath("input.omx");
  WriteFile(plain, data, size);
  OpenReadClose(plain, "read");
  OpenReadClose(plain, "old");
  WriteOld(plain);
  const std::string gz = ScratchPath("input.omx.gz");
  WriteFile(gz, data, size);
  OpenReadClose(gz, "read");
  const std::string z = ScratchPath("input.omx.z");
  WriteFile(z, data, size);
  OpenReadClose(z, "read");
  omx_free_data_file();
  return 0;
}
