#pragma once
// Test helper: files of the test's own in its temporary directory. Test processes run side by
// side (and several build trees may share one temporary directory), so a fixed name would be
// shared by every run of a test at once; each file here is new, empty and unique.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace kestrom::testing {

// A fresh file named after `stem` (its name ends in a random suffix, so `stem` carries no
// extension that a reader would need). The caller removes it.
inline std::string unique_temp_file(const std::string& stem) {
  std::string path = ::testing::TempDir() + stem + "_XXXXXX";
  const int fd = ::mkstemp(path.data());
  EXPECT_GE(fd, 0) << "cannot make a file like " << path;
  if (fd >= 0) ::close(fd);
  return path;
}

// A unique_temp_file removed when this goes.
class TempFile {
 public:
  explicit TempFile(const std::string& stem) : path_(unique_temp_file(stem)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace kestrom::testing
