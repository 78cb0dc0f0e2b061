// pelidor list: what each partition detection finds is, without mounting it.
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "discovery/detect.h"
#include "disk/open.h"
#include "disk/place_access.h"
#include "messages.h"
#include "output.h"
#include "places/place_facts.h"
#include "text.h"

namespace pelidor::tool {
namespace {

// A partition detection reports is listed whatever its state; nullopt
// (after a message) only when it no longer opens as a partition.
std::optional<PlaceFacts> Summarize(const std::string& name, const VolumeOptions& options,
                                    const PlaceMapfile* mapfile) {
  PlaceFacts facts = DescribePlace(name, options, mapfile);
  // An empty state is how DescribePlace's result shows that nothing opened; without a recorded
  // error the reason given is NotFound.
  if (facts.state.empty()) {
    Complain(name, PartitionOpenProblem(name, facts.openError.value_or(Error::NotFound)));
    return std::nullopt;
  }
  return facts;
}

// Nullopt becomes null in the JSON, while the text says why no hash was detected.
std::optional<std::string> DetectedHash(const PlaceFacts& s) {
  if (s.hashDetected == HashCode::Unknown) return std::nullopt;
  return std::string(HashCodeName(s.hashDetected));
}

// The order of the tests matters: a fallback is told before anything else, and the counts are
// given as replayed only once replay is known to be on. Three transactions of 40 blocks read "3
// transactions (40 blocks), replayed in memory", with the reason added when the journal ended
// early.
std::string JournalText(const ReplayReport& journal, bool replayOn) {
  if (journal.fellBack) return "not replayed: " + journal.endReason;
  if (!replayOn) {
    if (!journal.unreplayed) return "not replayed (PELIDOR_NO_REPLAY); the journal could not be walked";
    return "not replayed (PELIDOR_NO_REPLAY): " + std::to_string(*journal.unreplayed) +
           (*journal.unreplayed == 1 ? " committed transaction" : " committed transactions") + " left unreplayed";
  }
  // Both conditions are needed: no transactions with an abnormal end is not "clean" but goes on to
  // name the reason.
  if (journal.transactions == 0 && journal.endedNormally) return "clean";
  std::string text = std::to_string(journal.transactions) + " transactions (" + std::to_string(journal.blocks) +
                     " blocks), replayed in memory";
  if (!journal.endedNormally) text += "; the rest passed over: " + journal.endReason;
  return text;
}

// What could not be read: "(unknown)" in the text, null in the JSON.
constexpr const char* kUnknown = "(unknown)";

std::string Text(const PlaceFacts& s, bool replayOn) {
  const auto row = [](const char* key, const std::string& value) { return std::string("  ") + key + value + "\n"; };
  const bool super = s.superBlockRead;
  // A missing label or uuid means "(none)" only if the super block was read; otherwise nobody can
  // tell, and it is "(unknown)".
  const char* none = super ? "(none)" : kUnknown;
  std::string t = s.name + "\n";
  t += row("state:      ", s.state);
  t += row("size:       ", std::to_string(s.bytes) + " bytes");
  t += row("format:     ", super ? s.format : kUnknown);
  t += row("block size: ", super ? std::to_string(s.blockSize) : kUnknown);
  t += row("label:      ", s.label.value_or(none));
  t += row("uuid:       ", s.uuid.value_or(none));
  if (super) {
    // With no hash detected, an opened volume and a tree that does not open get different words,
    // since only the first can still be searched by name.
    const std::string detected = DetectedHash(s)      ? *DetectedHash(s) + " detected"
                                 : s.volumeOpened     ? "none detected (names searched one by one)"
                                                      : "none detected (the tree does not open)";
    t += row("hash:       ", HashCodeName(s.hashRecorded) + std::string(" recorded, ") + detected);
    t += row("blocks:     ", std::to_string(s.blocks - s.freeBlocks) + " used, " + std::to_string(s.freeBlocks) +
                                 " free, of " + std::to_string(s.blocks));
  } else {
    t += row("hash:       ", kUnknown);
    t += row("blocks:     ", kUnknown);
  }
  // The journal report counts only when the volume opened, which is a separate matter from the
  // super block having been read.
  t += row("journal:    ", s.volumeOpened ? JournalText(s.journal, replayOn) : kUnknown);
  return t;
}

std::string OrNull(const std::optional<std::string>& value) { return value ? JsonString(*value) : "null"; }
// The `json` argument is built by the caller even when `known` is false, so building it must be
// harmless for absent values.
std::string Known(bool known, const std::string& json) { return known ? json : "null"; }

std::string JournalJson(const PlaceFacts& s) {
  const ReplayReport& journal = s.journal;
  const bool known = s.volumeOpened;
  // Every key is written even when the volume did not open, with null as its value, so the object
  // keeps one shape. The 0 given for a missing `unreplayed` is never printed: it only lets the
  // argument be built, and Known puts null in its place.
  return "{\"transactions\": " + Known(known, std::to_string(journal.transactions)) +
         ", \"blocks\": " + Known(known, std::to_string(journal.blocks)) +
         ", \"endedNormally\": " + Known(known, journal.endedNormally ? "true" : "false") +
         ", \"endReason\": " + Known(known, JsonString(journal.endReason)) +
         ", \"fellBack\": " + Known(known, journal.fellBack ? "true" : "false") +
         ", \"unreplayed\": " + Known(known && journal.unreplayed.has_value(), std::to_string(journal.unreplayed.value_or(0))) +
         "}";
}

// Gives one array element without the comma or line break around it; RunList adds those. Facts
// from the super block turn null together when it was not read.
std::string Json(const PlaceFacts& s) {
  const bool super = s.superBlockRead;
  return "  {\"name\": " + JsonString(s.name) + ", \"state\": " + JsonString(s.state) +
         ", \"size\": " + std::to_string(s.bytes) + ", \"format\": " + Known(super, JsonString(s.format)) +
         ", \"blockSize\": " + Known(super, std::to_string(s.blockSize)) + ", \"label\": " + OrNull(s.label) +
         ", \"uuid\": " + OrNull(s.uuid) + ", \"hashRecorded\": " + Known(super, JsonString(HashCodeName(s.hashRecorded))) +
         ", \"hashDetected\": " + OrNull(DetectedHash(s)) + ", \"blocks\": " + Known(super, std::to_string(s.blocks)) +
         ", \"blocksUsed\": " + Known(super, std::to_string(s.blocks - s.freeBlocks)) +
         ", \"blocksFree\": " + Known(super, std::to_string(s.freeBlocks)) + ", \"journal\": " + JournalJson(s) + "}";
}

}  // namespace

// Problems go out as they are found, while the listing is gathered in `out` and written once at
// the end. A failure on one partition marks the status but does not keep the others from being
// listed.
int RunList(const ListOptions& listOptions, const Operands&) {
  const bool json = listOptions.json;
  const VolumeOptions options = VolumeOptions::FromEnvironment();
  int status = kDone;
  for (const PlaceProblem& problem : UnopenablePlaces()) {
    Complain(problem.place, problem.why);
    // Only a place the user named makes the command fail; a machine disk that refuses us is
    // mentioned and no more.
    if (ListedPlaces()) status = kFailed;
  }
  std::vector<std::string> names;
  std::optional<PlaceMapfile> mapfile;
  if (!ChooseMapfile(std::nullopt, mapfile)) return kFailed;
  // Points into the local `mapfile`, which must stay as it is until the last partition is
  // described.
  const PlaceMapfile* mapped = mapfile ? &*mapfile : nullptr;
  // Places that would not open are named above; one that opened but whose
  // table or super block does not read is named here.
  DetectPartitions([&](const std::string& name) { names.push_back(name); },
                   [&](const std::string& place, Error why) {
                     // Other errors are passed over in silence and leave the status alone.
                     if (why != Error::Io) return;
                     Complain(place, ReadErrorText(mapped != nullptr));
                     status = kFailed;
                   },
                   mapped);
  std::string out = json ? "[" : "";
  size_t shown = 0;
  for (const std::string& name : names) {
    auto summary = Summarize(name, options, mapped);
    if (!summary) {
      status = kFailed;
      continue;
    }
    // Separators go by what was shown, not by position in `names`. If the second of three
    // partitions fails, the third still gets exactly one comma before it, and if the first fails,
    // no comma leads the array.
    if (shown != 0) out += json ? ",\n" : "\n";
    else if (json) out += "\n";
    out += json ? Json(*summary) : Text(*summary, options.replayJournal);
    ++shown;
  }
  // With nothing shown the array closes at once as "[]", so the JSON stays valid even when every
  // partition failed.
  if (json) out += shown == 0 ? "]\n" : "\n]\n";
  // Finding no partition is told but does not by itself change the status.
  if (names.empty()) Complain(kNoPartitionFound);
  // A failed write overrides whatever status was gathered.
  if (!Out(out)) return kFailed;
  return status;
}

}  // namespace pelidor::tool
