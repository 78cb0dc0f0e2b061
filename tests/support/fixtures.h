// Where the expanded fixture images and manifests are.
#pragma once

#include <string>

namespace pelidor::test {

// Full path of a fixture file, e.g. FixturePath("sample.img").
std::string FixturePath(const std::string& name);

// A fresh, empty temporary folder; removed with everything in it when the
// object goes.
class TempDir {
 public:
  TempDir();
  // Inside `parent` instead of the system's temporary folder (POSIX only).
  explicit TempDir(const std::string& parent);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The whole content of a file (empty if it cannot be read).
std::string ReadWholeFile(const std::string& path);

}  // namespace pelidor::test
