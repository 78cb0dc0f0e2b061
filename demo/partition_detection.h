// Detection callback and the name of the first partition it reported; shared
// by pelidor-demo and pelidor-verify.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelidor {

inline constexpr std::size_t kPartitionNameSize = 512;

// The first non-empty name that detection reported, or all zero ("empty")
// when there was none. A name that does not fit with its NUL is never kept:
// a shortened name could open a different partition.
extern char FirstPartitionName[kPartitionNameSize];

// Callback for FS_Autodetect: prints the detection line for `name` and keeps
// it in FirstPartitionName if that is still empty. `word` is ignored.
void OnPartitionDetected(const char* name, uint32_t word);

}  // namespace pelidor
