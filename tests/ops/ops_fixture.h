// The operations' tests: a private HOME per test (temp_home.h), and paths under it.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "temp_home.h"

namespace zelk::testing {

class TempHomeTest : public ::testing::Test {
 protected:
  // `rel` under the home folder.
  std::string H(const std::string& rel) const { return home_.path() + "/" + rel; }

  TempHome home_;
};

}  // namespace zelk::testing
