// A started platform for each test, and small helpers for files.
#pragma once

#include <gtest/gtest.h>

#include <string>

class PlatformTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
};

// Writes bytes to a new file through the file layer; returns its path.
std::string write_test_file(const std::string& bytes);
// A fresh directory in the private temporary directory.
std::string make_test_dir();
std::string read_test_file(const std::string& path);
