/*
 * Turns an opened volume, or a partition that fails to open, into a PlaceFacts record.
 * DescribePlace opens the partition, then its volume, and hands a success to FactsOf; after a
 * failed volume open it searches for the super block alone. Both routes fill the super block's
 * fields through FromSuperBlock and turn an error of the tree into a state word through StateOf.
 */
#include "places/place_facts.h"

#include <cstdio>

#include "discovery/detect.h"
#include "format/superblock.h"

namespace pelidor {
namespace {

std::string UuidText(const uint8_t* b) {
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

void FromSuperBlock(const SuperBlock& super, PlaceFacts& facts) {
  facts.superBlockRead = true;
  facts.blockSize = super.blockSize;
  facts.blocks = super.blockCount;
  facts.freeBlocks = super.freeBlocks;
  facts.hashRecorded = super.hash;
  facts.format = super.format36 ? "3.6" : "3.5";
  facts.label.reset();
  facts.uuid.reset();
  // Label and UUID are taken from a 3.6 super block only; a 3.5 one leaves both unset.
  if (!super.format36) return;
  if (super.label[0] != '\0') facts.label = std::string(super.label);
  bool zero = true;
  for (const uint8_t b : super.uuid) zero = zero && b == 0;
  if (!zero) facts.uuid = UuidText(super.uuid);
}

const char* StateOf(Error error) {
  switch (error) {
    case Error::OutOfRange: return "cut short";
    case Error::Io: return "read error";
    default: return "tree damaged";
  }
}

}  // namespace

PlaceFacts FactsOf(const std::string& name, uint64_t bytes, const Volume& volume) {
  PlaceFacts facts;
  facts.name = name;
  facts.bytes = bytes;
  FromSuperBlock(volume.Super(), facts);
  facts.volumeOpened = true;
  facts.hashDetected = volume.Hashes().detected;
  facts.journal = volume.Replay();
  // This lookup alone decides the state: damage that lies elsewhere in the tree does not show
  // here.
  auto root = volume.Lookup("/");
  if (!root) {
    facts.rootError = root.error();
    facts.state = StateOf(root.error());
  } else {
    if (facts.format == "3.6" && !root->v2) facts.format = "converted";
    facts.state = facts.journal.fellBack ? "journal damaged" : "sound";
  }
  return facts;
}

PlaceFacts DescribePlace(const std::string& name, const VolumeOptions& options, const PlaceMapfile* mapfile) {
  PlaceFacts facts;
  facts.name = name;
  auto partition = OpenPartition(name, mapfile);
  if (!partition) {
    facts.openError = partition.error();
    return facts;
  }
  const uint64_t bytes = partition->source->Size();
  auto volume = Volume::Open(partition->source, options);
  if (!volume) {
    // Detection found a ReiserFS super block here: say what it holds.
    facts.bytes = bytes;
    facts.openError = volume.error();
    // The search's own error tells the last two cases apart: a read error may hide a super block,
    // while any other error means the bytes read held no usable one.
    Result<SuperBlock> super = FindSuperBlock(*partition->source);
    if (super) {
      FromSuperBlock(*super, facts);
      facts.state = StateOf(volume.error());
    } else {
      facts.state = super.error() == Error::Io ? "read error" : "super block damaged";
    }
    return facts;
  }
  return FactsOf(name, bytes, **volume);
}

const char* HashCodeName(HashCode hash) {
  switch (hash) {
    case HashCode::R5: return "r5";
    case HashCode::Tea: return "tea";
    case HashCode::Rupasov: return "rupasov";
    default: return "unknown";
  }
}

}  // namespace pelidor
