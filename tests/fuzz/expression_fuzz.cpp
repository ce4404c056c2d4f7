// Fuzz harness of the expression language: the input text is evaluated as
// every number the system reads is (the framework's wrappers, which clean
// the text first, and the evaluators beneath them), compiled into a program
// with two variables and run, and taken as the unit of a formatted number.
// A text evaluated directly and the same text compiled and run must give the
// same value to the bit.
#include <cmath>
#include <cstring>

#include "vexapack/VexaExpression.h"
#include "fuzz_util.h"
#include "omxpack/num/numio.h"

using namespace vexafuzz;

namespace {

bool SameValue(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text = InputText(data, size);
  const char *s = text.c_str();
  const char *end = s + std::strlen(s);
  int status = 0;
  longexpr(s, &status);
  doubleexpr(s, &status);
  floatexpr(s, &status);

  int err = 0;
  const char *tail = nullptr;
  num_str2long(s, &tail, &err);
  VEXA_FUZZ_CHECK(tail >= s && tail <= end);
  err = 0;
  tail = nullptr;
  const double direct = num_str2double(s, &tail, &err);
  VEXA_FUZZ_CHECK(tail >= s && tail <= end);
  const int direct_err = err;

  // Without variables, compiled and run.
  err = 0;
  tail = nullptr;
  if (NumProg *p = num_str2prog("fuzz0", s, &tail, &err, 0)) {
    VEXA_FUZZ_CHECK(tail >= s && tail <= end);
    int run_err = 0;
    const double run = num_runprog(p, &run_err);
    if (direct_err == NumSuccess && run_err == NumSuccess) VEXA_FUZZ_CHECK(SameValue(direct, run));
  }
  // With the variables _x and _y.
  err = 0;
  if (NumProg *p = num_str2prog("fuzz2", s, &tail, &err, 2, "x", "y")) {
    int run_err = 0;
    num_runprog(p, &run_err, 1.5, -2.0);
    const double values[2] = {0.0, 1e300};
    num_runprog_array(p, values, 2, &run_err);
    num_runprog(p, &run_err, 1.5, -2.0);
  }
  numprog_remove(nullptr);

  // The text as the unit of an output value.
  char buffer[64];
  err = 0;
  if (num_double2str(buffer, sizeof buffer, 1.5, s, 7, &err))
    VEXA_FUZZ_CHECK(std::strlen(buffer) < sizeof buffer);
  return 0;
}
