// Every committed fuzz input, regressions and seeds, replayed through the
// fuzz targets' bodies in the ordinary build: under the ASan preset that is
// the same check the fuzzer made, without clang or libFuzzer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "targets.h"

namespace pelidor::test {
namespace {

// Reads one level only, so an input in a subfolder is not seen, and files ending in .md are left
// out.
std::vector<std::filesystem::path> Inputs(const std::string& target) {
  std::vector<std::filesystem::path> inputs;
  for (const char* kind : {"corpus", "regressions"}) {
    const std::filesystem::path dir = std::filesystem::path(PELIDOR_FUZZ_DIR) / kind / target;
    // A target may lack either folder; without this test directory_iterator would throw on the
    // missing one.
    if (!std::filesystem::is_directory(dir)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
      if (entry.is_regular_file() && entry.path().extension() != ".md") inputs.push_back(entry.path());
  }
  // The iterator gives no fixed order, so sorting makes the replay run in the same order
  // everywhere.
  std::sort(inputs.begin(), inputs.end());
  return inputs;
}

std::vector<uint8_t> Bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators take each byte as it stands, whitespace included. A file that does not
  // open gives an empty vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(FuzzRegressions, PartitionInputs) {
  const auto inputs = Inputs("partition");
  // With a wrong folder the loop would run no rounds, and the test would pass without having
  // replayed anything.
  ASSERT_FALSE(inputs.empty());
  for (const auto& path : inputs) {
    // Puts the input's path into any failure reported while it runs.
    SCOPED_TRACE(path.string());
    const std::vector<uint8_t> bytes = Bytes(path);
    fuzz::RunPartitionInput(bytes.data(), bytes.size());
  }
}

TEST(FuzzRegressions, JournalInputs) {
  const auto inputs = Inputs("journal");
  ASSERT_FALSE(inputs.empty());
  for (const auto& path : inputs) {
    SCOPED_TRACE(path.string());
    const std::vector<uint8_t> bytes = Bytes(path);
    fuzz::RunJournalInput(bytes.data(), bytes.size());
  }
}

TEST(FuzzRegressions, DiskInputs) {
  const auto inputs = Inputs("disk");
  ASSERT_FALSE(inputs.empty());
  for (const auto& path : inputs) {
    SCOPED_TRACE(path.string());
    const std::vector<uint8_t> bytes = Bytes(path);
    fuzz::RunDiskInput(bytes.data(), bytes.size());
  }
}

}  // namespace
}  // namespace pelidor::test
