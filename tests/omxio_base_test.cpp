/*
 * Checks, with gtest, the text omxio reports for error values and the fixed limits and version
 * strings it returns. Report copies the library's text into a std::string; the tests compare known
 * and unknown values, then each limit, against fixed expectations.
 */
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "omxpack/omxio/omxio.h"

namespace {

std::string Report(int value) {
  char *text = omx_report_data_error(value);
  // A null result becomes "(null)", so a failing case compares readably instead of building a
  // string from null.
  std::string s = text ? text : "(null)";
  // The text is freed after copying, so each Report call keeps no allocation.
  std::free(text);
  return s;
}

TEST(OmxErrors, ReportsEnumeratorNames) {
  struct Case { int value; const char *text; };
  const Case cases[] = {
      {-1, "\nRoutineFailed\n"},
      {0, "\nRoutineSucceeded\n"},
      {11, "\nBadSizeDefinition\n"},
      {27, "\nCouldNotInsertSymbol\n"},
      {44, "\nCannotOpenAsBslFile\n"},
      {50, "\nCouldNotReadHeader\n"},
      {51, "\nUnknownErrorValue : 51\n"},
      {-2, "\nUnknownErrorValue : -2\n"},
  };
  // Streaming the value names the failing case.
  for (const auto &c : cases) EXPECT_EQ(Report(c.value), c.text) << c.value;
}

TEST(OmxErrors, LimitsAndVersions) {
  EXPECT_EQ(omx_maxfiles(), 20UL);
  EXPECT_EQ(omx_maxkeylen(), 64UL);
  EXPECT_EQ(omx_maxvallen(), 2048UL);
  EXPECT_EQ(omx_maxlinlen(), 1023UL);
  EXPECT_EQ(omx_maxdatachains(), 20UL);
  EXPECT_EQ(omx_buffersize(), 512UL);
  EXPECT_EQ(omx_maxdimensions(), 512UL);
  EXPECT_STREQ(omx_dataformat_version(), "2.42");
  EXPECT_STREQ(omxio_version(), "omxio V2.42 2012-08-30 (O2.236)");
}

}  // namespace
