// Finding partitions and opening them by name.
#pragma once

#include <functional>
#include <string>

#include "byte_source.h"

namespace pelidor {

// Reports each ReiserFS partition found, in order, by a name that
// OpenPartitionByName accepts.
void DetectPartitions(const std::function<void(const std::string& name)>& report);

// The bytes of the named partition, bounded to its extent. NotFound when the
// name names nothing; Corrupt when it is not a ReiserFS partition.
Result<SourcePtr> OpenPartitionByName(const std::string& name);

}  // namespace pelidor
