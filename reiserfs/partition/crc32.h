// The common reflected CRC-32 (polynomial 0xEDB88320), as GPT uses it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelidor {

// CRC of `length` bytes; pass a previous result as `crc` to continue it.
uint32_t Crc32(const void* data, size_t length, uint32_t crc = 0);

}  // namespace pelidor
