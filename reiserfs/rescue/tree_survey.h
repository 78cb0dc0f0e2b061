// A walk of every node of a volume's tree, and where each object's items
// and data lie: what tells which files the bad areas of a failing disk hit,
// and which blocks a rescue should read first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/cxx_api.h"
#include "core/result.h"
#include "format/object.h"
#include "fs/volume.h"

namespace pelidor {

class Tree;

// A tree node the walk could not read, or that did not hold the node its
// parent points at, and what hangs below it.
struct LostNode {
  uint32_t block = 0;
  uint16_t level = 0;       // as its parent says (1: a leaf)
  Error error = Error::Io;  // Io: the read failed; otherwise the block read but is no sound node there
  uint64_t leavesAbout = 1; // leaves estimated under it, from the fan-out of the nodes that read
  // The objects whose keys it may hold lie in directories with ids from
  // firstDirId to lastDirId (an object's dir id is its parent's object id).
  uint32_t firstDirId = 0;
  uint32_t lastDirId = UINT32_MAX;
};

// Where one piece of an object lies.
enum class PieceKind : uint8_t {
  StatData,  // in leaf `block`
  Item,      // a directory item, tail or block-pointer item, in leaf `block`
  Data,      // a data block a block pointer names
};
struct ObjectPiece {
  PieceKind kind = PieceKind::StatData;
  uint32_t block = 0;
  uint64_t offset = 0;  // tails and data blocks: the first file byte held
  uint64_t length = 0;  // tails and data blocks: the file bytes held (below the size)
};

struct ObjectBlocks {
  std::vector<ObjectPiece> pieces;  // in key order
  bool statDataLost = false;        // its stat data may lie in a lost node
  bool itemsLost = false;           // some of its items may lie in a lost node
  uint64_t bytesLost = 0;           // file bytes whose items may lie in a lost node, or whose
                                    // pointer names a block of the file system's own
};

// A block of the file system's own that does not read.
struct AreaFault {
  std::string what;  // "super block", "bitmap block 3 of 5", "journal header"
  uint32_t block = 0;
};

class PELIDOR_CXX_API TreeSurvey {
 public:
  // Walks every node reachable from the root of `volume`, depth first,
  // each child checked against the keys above it; what does not read is
  // recorded and the walk goes on. Unsupported for a salvaged volume.
  static Result<TreeSurvey> Take(const Volume& volume);
  // The same over a tree of the library's own, which must outlive the survey.
  static TreeSurvey Take(const Tree& tree);

  uint32_t BlockSize() const;
  const std::vector<uint32_t>& Nodes() const;  // every node read, in walk order
  const std::vector<LostNode>& Lost() const;   // in key order
  uint64_t Leaves() const;                     // leaves read

  // The pieces of `object` in the nodes the walk read, and what of it may
  // lie in lost nodes.
  ObjectBlocks Blocks(const ObjectStat& object) const;

  // Which of `blocks` fail to read now (sorted); reads runs of neighbours
  // at once and narrows a failing run down to its blocks.
  std::vector<uint32_t> Unreadable(std::vector<uint32_t> blocks) const;
  // How many of the first `length` bytes of `block` fail to read, 512-byte
  // sector by sector (a failing disk, and a mapfile, fail whole sectors).
  uint64_t UnreadableBytes(uint32_t block, uint64_t length) const;

  // The super block's block, the bitmaps and the journal header (when the
  // journal lies on this partition) that fail to read now.
  std::vector<AreaFault> OwnAreaFaults() const;

 private:
  struct State;
  std::shared_ptr<const State> state_;
};

}  // namespace pelidor
