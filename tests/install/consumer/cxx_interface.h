#pragma once

#include <cstdint>
#include <string>

// Empty when the C++ interface names `first` as the first partition and
// gives /etc/fstab `size` bytes there; otherwise what differs.
std::string CheckThroughCxxInterface(const std::string& first, uint64_t size);
