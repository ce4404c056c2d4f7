// Shared piece of the interpolation tests: the fixture that keeps the
// module's process-wide settings at their defaults around every test.
#pragma once

#include <gtest/gtest.h>

#include "ipol.h"

namespace ipoltest {

// Every test starts and ends with the default mode, weighting and minimum.
class Settings : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }
  void TearDown() override { Reset(); }
  static void Reset() {
    Ipolmode(IPOL_NORMAL);
    Ipolweight(IPOL_EQUAL);
    Ipolmin(0.5f);
  }
};

}  // namespace ipoltest
