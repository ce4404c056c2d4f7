// Fuzz harness of the BSL reader: the input is split at the first
// "\n--BINARY--\n" into a header file and its binary file "d.bin" (the whole
// input is the header when the marker is missing). The header is read by the
// BSL module (titles, memory and frame ranges, the frames' descriptions) and
// opened as a data file whose every block is read.
#include "fuzz_util.h"


#include <cstring>

#include "omxpack/omxio/bslio.h"

using namespace vexafuzz;

namespace {

constexpr char kMarker[] = "\n--BINARY--\n";

void ReadBsl(const std::string &header, long long binary_size) {
  int stream = open_bsl_file(header.c_str(), "read");
  if (stream < 0) return;
  char *first = nullptr, *second = nullptr;
  read_bsl_file_headers(stream, &first, &second);
  VEXA_FUZZ_CHECK(first && second);
  long minmem = 0, maxmem = 0;
  if (bsl_memory_range(stream, &minmem, &maxmem) == 0) {
    VEXA_FUZZ_CHECK(minmem >= 1 && minmem <= maxmem);
    for (long m = minmem; m <= maxmem; ++m) {
      long minfra = 0, maxfra = 0;
      if (bsl_frame_range(stream, m, &minfra, &maxfra)) continue;
      VEXA_FUZZ_CHECK(minfra >= 1 && minfra <= maxfra &&
                      static_cast<unsigned long>(maxfra) <= MaxBslFrames);
      for (long f = minfra; f <= maxfra; ++f) {
        BslDataSpec *spec = read_bsl_data_spec(stream, m, f);
        VEXA_FUZZ_CHECK(spec && spec->Dim && spec->Dim[0] == 2);
        VEXA_FUZZ_CHECK(spec->Dim[1] >= 1 && spec->Dim[2] >= 1);
        VEXA_FUZZ_CHECK(spec->BinaryFileLen ==
                        static_cast<unsigned long>(spec->Dim[1] * spec->Dim[2]) * 4);
        // A frame lies inside its binary file (the only one that can exist
        // is d.bin).
        if (std::strcmp(spec->BinaryFileName, ScratchPath("d.bin").c_str()) == 0)
          VEXA_FUZZ_CHECK(spec->BinaryFilePos + spec->BinaryFileLen <=
                          static_cast<unsigned long long>(binary_size));
      }
    }
  }
  VEXA_FUZZ_CHECK(close_bsl_file(stream) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const uint8_t *end = data + size;
  const uint8_t *split = std::search(data, end, kMarker, kMarker + sizeof kMarker - 1);
  const std::string header = ScratchPath("input.bsl");
  WriteFile(header, data, static_cast<size_t>(split - data));
  const uint8_t *binary = split == end ? end : split + sizeof kMarker - 1;
  WriteFile(ScratchPath("d.bin"), binary, static_cast<size_t>(end - binary));
  ReadBsl(header, end - binary);
  int err = 0, status = 0;
  int stream = omx_open_data_file(header.c_str(), "read", &err, &status);
  if (stream >= 0) {
    ReadEveryBlock(stream);
    omx_close_data_file(stream, &err, &status);
  }
  omx_free_data_file();
  return 0;
}
