#include "library_reports.h"

namespace pelidor::tool {

// Not reported by this library yet: Volume::Hashes() brings `detected`.
std::optional<std::string> DetectedHash(const Volume&) { return std::nullopt; }

// Not reported by this library yet: Volume::Replay() brings the replay report.
std::optional<JournalState> Journal(const Volume&) { return std::nullopt; }

// Not reported by this library yet: ListedEntry::unreadable marks them.
bool Unreadable(const ListedEntry&) { return false; }

// Not read by this library yet: Volume::AttributeNames and ReadAttribute.
Result<std::vector<Attribute>> Attributes(const Volume&, const ObjectStat&) { return std::vector<Attribute>{}; }

const char* HashName(HashCode hash) {
  switch (hash) {
    case HashCode::R5: return "r5";
    case HashCode::Tea: return "tea";
    case HashCode::Rupasov: return "rupasov";
    default: return "unknown";
  }
}

}  // namespace pelidor::tool
