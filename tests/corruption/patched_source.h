// Damage without copying: a source that reads a fixture image and lays
// byte patches over it, so one table row costs a few bytes however large
// the image is.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "io/byte_source.h"

namespace pelidor::test {

class Patch {
 public:
  void Bytes(uint64_t at, std::vector<uint8_t> bytes);
  void Put16(uint64_t at, uint16_t value);
  void Put32(uint64_t at, uint32_t value);
  void Put64(uint64_t at, uint64_t value);
  void Fill(uint64_t at, size_t length, uint8_t value);
  bool empty() const { return patches_.empty(); }
  // Patches in the order made; a later one wins where they overlap.
  const std::vector<std::pair<uint64_t, std::vector<uint8_t>>>& patches() const { return patches_; }

 private:
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> patches_;
};

// `base` as `patch` changes it, cut to `size` bytes (UINT64_MAX: base's size).
SourcePtr MakePatchedSource(SourcePtr base, Patch patch, uint64_t size = UINT64_MAX);

}  // namespace pelidor::test
