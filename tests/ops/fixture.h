// A fresh temporary HOME per test, removed afterwards, with small file helpers.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace zelk {

// Points HOME at a new, empty folder under /tmp while a test runs, so `~` in the paths it passes
// resolves there. SetUp keeps the old HOME before replacing it and TearDown puts it back; an
// overriding SetUp must call this one before it uses H().
class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* h = getenv("HOME")) oldHome_ = h;
    char tmpl[] = "/tmp/zelk-ops-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    setenv("HOME", home_.c_str(), 1);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code form reports a failed removal without throwing, so HOME is restored either
    // way.
    std::filesystem::remove_all(home_, ec);
    if (oldHome_) {
      setenv("HOME", oldHome_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }

  // `rel` under the home folder.
  std::string H(const std::string& rel) const { return home_ + "/" + rel; }

  static void WriteFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static bool Exists(const std::string& path) {
    struct stat st;
    // lstat looks at a link itself, so a dangling symlink counts as existing.
    return lstat(path.c_str(), &st) == 0;
  }

  std::string home_;

 private:
  std::optional<std::string> oldHome_;
};

}  // namespace zelk
