#include "journal.h"

namespace pelidor {

// Placeholder until replay lands: the partition as it stands.
SourcePtr ApplyJournal(SourcePtr partition, const SuperBlock&) { return partition; }

}  // namespace pelidor
