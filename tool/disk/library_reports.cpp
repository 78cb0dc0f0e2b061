/*
 * Converts what a Volume reports about hashes, journal replay and attributes into the plain values
 * the commands use. Attributes gathers values and problems side by side, so a failure is returned
 * as text instead of ending the command.
 */
#include "disk/library_reports.h"

#include "disk/open.h"

namespace pelidor::tool {

std::optional<std::string> DetectedHash(const Volume& volume) {
  const HashCode detected = volume.Hashes().detected;
  if (detected == HashCode::Unknown) return std::nullopt;
  return HashName(detected);
}

JournalState Journal(const Volume& volume) {
  const ReplayReport replay = volume.Replay();
  return {replay.transactions, replay.blocks, replay.endedNormally, replay.endReason};
}

bool Unreadable(const ListedEntry& entry) { return entry.unreadable; }

AttributeSet Attributes(const Volume& volume, const ObjectStat& object) {
  AttributeSet set;
  if (!volume.HoldsAttributes()) return set;
  // Without the list of names nothing can be read, so this failure ends the collection with one
  // problem line.
  Result<std::vector<std::string>> names = volume.AttributeNames(object);
  if (!names) {
    set.problems.push_back("attributes: " + DiskErrorText(names.error()));
    return set;
  }
  for (std::string& name : *names) {
    Result<std::vector<uint8_t>> value = volume.ReadAttribute(object, name);
    if (value) {
      // The name is moved out only on success; the other branch still needs it for its message.
      set.values.push_back({std::move(name), std::move(*value)});
    } else {
      set.problems.push_back("attribute " + name + ": " + DiskErrorText(value.error()));
    }
  }
  return set;
}

const char* HashName(HashCode hash) {
  switch (hash) {
    case HashCode::R5: return "r5";
    case HashCode::Tea: return "tea";
    case HashCode::Rupasov: return "rupasov";
    default: return "unknown";
  }
}

}  // namespace pelidor::tool
