// A fresh temporary directory per test, with helpers to write and read files byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/ConfigFile.h"
#include "tests/common/TempDir.h"

namespace zornik {

class ConfigDir : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace("zornik-config-");
    dir_ = temp_->path();
    file_ = dir_ / kConfigFileName;
  }
  void TearDown() override { temp_.reset(); }

  static void Write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    ASSERT_TRUE(out.good());
  }
  static std::string Read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The names in the directory: a save leaves no temporary file behind.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::optional<test::TempDir> temp_;
  std::filesystem::path dir_;
  std::filesystem::path file_;
};

}  // namespace zornik
