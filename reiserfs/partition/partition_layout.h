// On-disk layouts of the partition tables: MBR and EBR sectors, the GPT
// header and GPT entries. Fields in disk order, all little-endian, packed;
// never cast onto bytes: decoders read each field through a ByteView with
// PELIDOR_FIELD (core/byte_view.h), which takes its offset and width here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelidor {

inline constexpr uint32_t kSectorSize = 512;

#pragma pack(push, 1)

// --- MBR and EBR: sector 0 of the disk, and each link of the logical chain.

struct MbrEntryLayout {
  uint8_t status;       // 0x80 = bootable
  uint8_t chsFirst[3];  // ignored: LBAs below are authoritative
  uint8_t type;
  uint8_t chsLast[3];
  uint32_t firstLba;  // in an EBR relative to that EBR (entry 0) or to the extended start (entry 1)
  uint32_t sectorCount;
};
static_assert(sizeof(MbrEntryLayout) == 16);
static_assert(offsetof(MbrEntryLayout, type) == 4);
static_assert(offsetof(MbrEntryLayout, firstLba) == 8);
static_assert(offsetof(MbrEntryLayout, sectorCount) == 12);

struct MbrSectorLayout {
  uint8_t bootCode[446];
  MbrEntryLayout entries[4];
  uint8_t signature[2];  // kMbrSignature
};
static_assert(sizeof(MbrSectorLayout) == kSectorSize);
static_assert(offsetof(MbrSectorLayout, entries) == 446);
static_assert(offsetof(MbrSectorLayout, signature) == 510);

inline constexpr uint8_t kMbrSignature[2] = {0x55, 0xAA};

enum class MbrType : uint8_t {
  Empty = 0x00,
  Extended = 0x05,
  ExtendedLba = 0x0F,
  LinuxExtended = 0x85,
  GptProtective = 0xEE,
};

// Logical partitions are numbered from here, in chain order.
inline constexpr uint32_t kFirstLogicalNumber = 5;

// --- GPT: header at LBA 1 (backup at the last LBA), then the entry array.

struct GptHeaderLayout {
  uint8_t signature[8];  // kGptSignature
  uint32_t revision;
  uint32_t headerSize;  // the CRC covers this many bytes
  uint32_t headerCrc;   // computed with this field as 0
  uint32_t reserved;
  uint64_t myLba;         // where this copy lies
  uint64_t alternateLba;  // where the other copy lies
  uint64_t firstUsableLba;
  uint64_t lastUsableLba;  // inclusive
  uint8_t diskGuid[16];
  uint64_t entriesLba;
  uint32_t entryCount;
  uint32_t entrySize;
  uint32_t entriesCrc;  // over entryCount * entrySize bytes
};
static_assert(sizeof(GptHeaderLayout) == 92);
static_assert(offsetof(GptHeaderLayout, headerSize) == 12);
static_assert(offsetof(GptHeaderLayout, headerCrc) == 16);
static_assert(offsetof(GptHeaderLayout, myLba) == 24);
static_assert(offsetof(GptHeaderLayout, alternateLba) == 32);
static_assert(offsetof(GptHeaderLayout, firstUsableLba) == 40);
static_assert(offsetof(GptHeaderLayout, lastUsableLba) == 48);
static_assert(offsetof(GptHeaderLayout, entriesLba) == 72);
static_assert(offsetof(GptHeaderLayout, entryCount) == 80);
static_assert(offsetof(GptHeaderLayout, entrySize) == 84);
static_assert(offsetof(GptHeaderLayout, entriesCrc) == 88);

inline constexpr uint8_t kGptSignature[8] = {'E', 'F', 'I', ' ', 'P', 'A', 'R', 'T'};

struct GptEntryLayout {
  uint8_t typeGuid[16];  // all zero: the slot is unused
  uint8_t uniqueGuid[16];
  uint64_t firstLba;
  uint64_t lastLba;  // inclusive
  uint64_t attributes;
  uint8_t name[72];     // UTF-16LE, NUL-padded
};
static_assert(sizeof(GptEntryLayout) == 128);
static_assert(offsetof(GptEntryLayout, firstLba) == 32);
static_assert(offsetof(GptEntryLayout, lastLba) == 40);

#pragma pack(pop)

}  // namespace pelidor
