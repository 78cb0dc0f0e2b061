#include "places/place_facts.h"

#include <cstdio>

#include "discovery/detect.h"

namespace pelidor {
namespace {

std::string UuidText(const uint8_t* b) {
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

}  // namespace

PlaceFacts FactsOf(const std::string& name, uint64_t bytes, const Volume& volume) {
  const SuperBlock& super = volume.Super();
  PlaceFacts facts;
  facts.name = name;
  facts.bytes = bytes;
  facts.blockSize = super.blockSize;
  facts.blocks = super.blockCount;
  facts.freeBlocks = super.freeBlocks;
  facts.hashRecorded = super.hash;
  facts.hashDetected = volume.Hashes().detected;
  facts.journal = volume.Replay();
  auto root = volume.Lookup("/");
  if (!root) facts.rootError = root.error();
  if (super.format36) {
    if (root) facts.format = root->v2 ? "3.6" : "converted";
    if (super.label[0] != '\0') facts.label = std::string(super.label);
    bool zero = true;
    for (const uint8_t b : super.uuid) zero = zero && b == 0;
    if (!zero) facts.uuid = UuidText(super.uuid);
  } else {
    facts.format = "3.5";
  }
  return facts;
}

PlaceFacts DescribePlace(const std::string& name, const VolumeOptions& options) {
  PlaceFacts facts;
  facts.name = name;
  auto partition = OpenPartitionByName(name);
  if (!partition) {
    facts.openError = partition.error();
    return facts;
  }
  const uint64_t bytes = (*partition)->Size();
  auto volume = Volume::Open(std::move(*partition), options);
  if (!volume) {
    facts.bytes = bytes;
    facts.openError = volume.error();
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
