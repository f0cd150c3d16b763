// The utility's functions run inside the test: keys come from a pipe on standard input, what
// they write goes to /dev/null, standard error to a file, and the end of the process becomes an
// exception the test can catch.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/run.h"

struct ProcessEnded {
  int status;
};

class InProcessDrive : public ::testing::Test {
 protected:
  TempDir drive;
  std::string save = drive.file("cntl.sv");

  void SetUp() override;
  void TearDown() override;
  std::string standard_error() const { return read_file(drive.file("stderr")); }

 private:
  int saved_[3] = {-1, -1, -1};
};
