/*
 * Finds the fixture files, makes and removes temporary folders, and reads files whole for the
 * tests. A TempDir constructor either sets path_ to a folder it has just made or throws, so the
 * destructor removes only a folder the object created.
 */
#include "fixtures.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace pelidor::test {

std::string FixturePath(const std::string& name) {
  // The environment variable wins over the folder compiled in.
  const char* dir = std::getenv("PELIDOR_FIXTURE_DIR");
  return std::string(dir != nullptr ? dir : PELIDOR_FIXTURE_DIR) + "/" + name;
}

TempDir::TempDir() {
#if defined(_WIN32)
  // No mkdtemp here; creating a folder fails when the name is taken, so a
  // few random names are as safe.
  std::random_device random;
  for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
    auto candidate = std::filesystem::temp_directory_path() / ("pelidor-test-" + std::to_string(random()));
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) path_ = candidate.string();
  }
  if (path_.empty()) throw std::runtime_error("cannot create a temporary folder");
#else
  std::string pattern = (std::filesystem::temp_directory_path() / "pelidor-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in pattern, so path_ is taken from it afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
#endif
}

#if !defined(_WIN32)
TempDir::TempDir(const std::string& parent) {
  std::string pattern = parent + "/pelidor-test-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed in " + parent);
  path_ = pattern;
}
#endif

TempDir::~TempDir() {
  // The error_code overload, since an exception leaving a destructor ends the program.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace pelidor::test
