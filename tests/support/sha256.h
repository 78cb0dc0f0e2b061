// SHA-256, to compare file contents with the manifests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pelidor::test {

class Sha256 {
 public:
  Sha256();
  void Update(const void* data, size_t length);
  // Lower-case hex digest; the object is spent afterwards.
  std::string HexDigest();

 private:
  void Block(const uint8_t* block);
  uint32_t state_[8];
  uint8_t buffer_[64];
  size_t buffered_ = 0;
  uint64_t total_ = 0;
};

std::string Sha256Hex(const void* data, size_t length);

}  // namespace pelidor::test
