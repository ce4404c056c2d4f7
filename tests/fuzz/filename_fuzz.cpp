// Fuzz harness of file-name expansion and the name helpers: the input holds
// one or two file arguments (separated by the first line feed), expanded
// with HOME and a few variables set to fixed values, split into their parts,
// filled with numbers, made absolute, compared and tested for existence;
// every result is delivered into buffers of several sizes and into memory
// the routine allocates.
#include <climits>
#include <cstring>

#include "omxpack/omxio/cmpr.h"
#include "omxpack/omxio/filename.h"
#include "fuzz_util.h"
#include "omxpack/omxio/omxio_text_internal.h"

using namespace vexafuzz;

namespace {

using Routine = char *(*)(char *, size_t, const char *);

// A result of buflen bytes at most, terminated, or none; a result the
// routine allocates is released.
void Deliver(const char *name, Routine routine) {
  for (size_t len : {size_t{1}, size_t{2}, size_t{9}, size_t{64}, FILENAME_MAXLEN}) {
    std::vector<char> buffer(len);
    if (char *r = routine(buffer.data(), len, name)) {
      VEXA_FUZZ_CHECK(r == buffer.data() && std::strlen(r) < len);
    }
  }
  std::free(routine(nullptr, 0, name));
}

void Names(const char *name) {
  filename_has_pattern(name);
  filename_has_path(name);
  Deliver(name, env_subst);
  Deliver(name, filename_unix);
  Deliver(name, filename_full);
  Deliver(name, filename_name);
  Deliver(name, filename_path);
  Deliver(name, filename_body);
  Deliver(name, filename_extension);
  for (int parno : {-1, 0, 1, 2, 3}) {
    char buffer[16];
    if (char *r = filename_parameter(buffer, sizeof buffer, name, parno))
      VEXA_FUZZ_CHECK(std::strlen(r) < sizeof buffer);
    std::free(filename_parameter(nullptr, 0, name, parno));
  }
  for (long number : {0L, 7L, -5L, LONG_MAX, LONG_MIN}) {
    char buffer[24];
    if (char *r = filename_pattern(buffer, sizeof buffer, name, number))
      VEXA_FUZZ_CHECK(std::strlen(r) < sizeof buffer);
    std::free(filename_pattern(nullptr, 0, name, number));
  }
  filename_exists(name);
  // The name helpers of the data-file library.
  cmpr_checkfiletype(name);
  cmpr_checkextension(name);
  for (int method : {1, 2, 3}) {
    char buffer[12];
    if (char *r = cmpr_filename(buffer, sizeof buffer, name, method))
      VEXA_FUZZ_CHECK(std::strlen(r) < sizeof buffer);
    std::free(cmpr_filename(nullptr, 0, name, method));
  }
  char path[48];
  if (char *r = getpath_omx(path, sizeof path, name)) VEXA_FUZZ_CHECK(std::strlen(r) < sizeof path);
  char body[16];
  if (char *r = suppress_suffix(body, sizeof body, name, ".omx", 0))
    VEXA_FUZZ_CHECK(std::strlen(r) < sizeof body);
  has_extension(name);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // A fixed environment: only these variables exist (PATH stays, for the
  // sanitizers' symbolizer), and relative names lie in the scratch directory.
  const char *path = std::getenv("PATH");
  std::string keep = path ? path : "/usr/bin:/bin";
  clearenv();
  setenv("PATH", keep.c_str(), 1);
  setenv("HOME", "/home/fuzz", 1);
  // The variables of the file-name tests, so that their names in the seeds
  // expand.
  setenv("VEXA_T_DIR", "/data/run", 1);
  setenv("VEXA_T_COMMA", "a,b", 1);
  setenv("VEXA_T_EMPTY", "", 1);
  setenv("VEXA_T_ODD", "p%%q$HOME~{}\\", 1);
  setenv("VEXA_T_LONG", std::string(3000, 'l').c_str(), 1);
  if (chdir(ScratchDir())) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text = InputText(data, size);
  const size_t lf = text.find('\n');
  const std::string first = text.substr(0, lf);
  Names(first.c_str());
  if (lf != std::string::npos) {
    const std::string second = text.substr(lf + 1);
    Names(second.c_str());
    filename_compare(first.c_str(), second.c_str());
  }
  return 0;
}
