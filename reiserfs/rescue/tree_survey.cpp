/*
 * Walks the tree once, depth first, and answers later questions from what the walk kept. Take
 * records the nodes that read, the first and last key of each leaf with items, and the key span of
 * each node it lost. Blocks searches those leaf spans, fetches the matching leaves again for their
 * items, then compares the object's key range with the lost spans. The functions after it read the
 * tree's source directly, so they report its state at the time of the call. All of this goes
 * through a plain pointer to the tree, which must still be alive.
 */
#include "rescue/tree_survey.h"

#include <algorithm>
#include <cmath>

#include "format/fs_areas.h"
#include "format/layout.h"
#include "fs/salvage_view/salvaged_volume.h"
#include "salvage/block_set.h"
#include "tree/tree.h"

namespace pelidor {

// The span of keys a lost node may hold, as the nodes above it delimit it.
struct LostSpan {
  // A bound whose flag is false is open. The low key lies inside the span, the high key just
  // outside it.
  bool hasLow = false, hasHigh = false;
  Key low, high;
};

struct LeafSpan {
  uint32_t block;
  Key first, last;
};

struct TreeSurvey::State {
  const Tree* tree = nullptr;
  std::vector<uint32_t> nodes;
  // Entry i here and entry i of lostSpans describe the same node, so the two must be appended
  // together, as `lose` does.
  std::vector<LostNode> lost;
  std::vector<LostSpan> lostSpans;  // beside `lost`
  // Leaves without items are left out, so both keys exist; the binary search in Blocks depends on
  // the order.
  std::vector<LeafSpan> leaves;     // in key order
};

namespace {

// Reads bigger than this are split, so that one run does not hold much memory.
constexpr uint32_t kMaxRunBlocks = 256;
constexpr uint32_t kSectorBytes = 512;

struct Step {
  uint32_t block;
  uint16_t level;
  LostSpan span;
};

}  // namespace

Result<TreeSurvey> TreeSurvey::Take(const Volume& volume) {
  const Tree* tree = NormalTree(volume);
  if (tree == nullptr) return Error::Unsupported;
  return Take(*tree);
}

TreeSurvey TreeSurvey::Take(const Tree& walked) {
  const Tree* tree = &walked;
  auto state = std::make_shared<State>();
  state->tree = tree;
  const SuperBlock& sb = tree->super();
  BlockSet reached(sb.blockCount);
  uint64_t internals = 0, children = 0;
  std::vector<Step> stack{{sb.rootBlock, tree->rootLevel(), {}}};
  const auto lose = [&](const Step& step, Error error) {
    LostNode node;
    node.block = step.block;
    node.level = step.level;
    node.error = error;
    // On a side without a bound the LostNode default stays, 0 or UINT32_MAX, so the directory
    // range is open there too.
    if (step.span.hasLow) node.firstDirId = step.span.low.dirId;
    if (step.span.hasHigh) node.lastDirId = step.span.high.dirId;
    state->lost.push_back(node);
    state->lostSpans.push_back(step.span);
  };
  while (!stack.empty()) {
    const Step step = std::move(stack.back());
    stack.pop_back();
    // A second pointer to a node is damage: following it could loop.
    if (reached.Has(step.block)) {
      lose(step, Error::Corrupt);
      continue;
    }
    Result<NodeRef> fetched = tree->Fetch(step.block, step.level);
    if (!fetched) {
      lose(step, fetched.error());
      continue;
    }
    const Node& node = **fetched;
    const size_t count = node.IsLeaf() ? node.ItemCount() : node.keys().size();
    if (count != 0) {
      const Key first = node.IsLeaf() ? node.ItemKey(0) : node.keys().front();
      const Key last = node.IsLeaf() ? node.ItemKey(count - 1) : node.keys().back();
      // A key equal to the low bound belongs here, one equal to the high bound to the right
      // neighbour. A node outside its span is lost whole: its children are not followed.
      if ((step.span.hasLow && first < step.span.low) || (step.span.hasHigh && !(last < step.span.high))) {
        lose(step, Error::Corrupt);
        continue;
      }
    }
    // Marked only once the node has passed, so a block rejected under one parent can still be
    // accepted under a later one whose keys fit it.
    reached.Add(step.block);
    state->nodes.push_back(step.block);
    if (node.IsLeaf()) {
      if (count != 0) state->leaves.push_back({step.block, node.ItemKey(0), node.ItemKey(count - 1)});
      continue;
    }
    ++internals;
    children += node.children().size();
    const std::vector<Key>& keys = node.keys();
    // Pushed right to left, so that the walk goes left to right: leaves
    // and lost nodes come out in key order.
    for (size_t i = node.children().size(); i-- > 0;) {
      // A child starts with its parent's span and narrows it. With keys {A, B} under an open span,
      // the three children get below A, A up to B, and B onwards.
      Step child{node.children()[i], static_cast<uint16_t>(node.level() - 1), step.span};
      if (i > 0) {
        child.span.hasLow = true;
        child.span.low = keys[i - 1];
      }
      if (i < keys.size()) {
        child.span.hasHigh = true;
        child.span.high = keys[i];
      }
      stack.push_back(std::move(child));
    }
  }
  // What hangs below a lost node: as many leaves as the nodes that read
  // fan out to on average (a full node's worth when none read).
  const double fanOut = internals != 0 ? static_cast<double>(children) / static_cast<double>(internals)
                                       : static_cast<double>(sb.blockSize - disk::kBlockHeadSize) / 24.0;
  // Waits for the end of the walk, when the average is final. With a fan-out of 100, a lost leaf
  // counts as 1 and a lost node of level 3 as 10000.
  for (LostNode& lost : state->lost)
    lost.leavesAbout = static_cast<uint64_t>(std::llround(std::pow(std::max(fanOut, 1.0), lost.level - 1)));
  TreeSurvey survey;
  survey.state_ = std::move(state);
  return survey;
}

uint32_t TreeSurvey::BlockSize() const { return state_->tree->super().blockSize; }
const std::vector<uint32_t>& TreeSurvey::Nodes() const { return state_->nodes; }
const std::vector<LostNode>& TreeSurvey::Lost() const { return state_->lost; }
uint64_t TreeSurvey::Leaves() const { return state_->leaves.size(); }

ObjectBlocks TreeSurvey::Blocks(const ObjectStat& object) const {
  ObjectBlocks out;
  const Tree& tree = *state_->tree;
  const uint64_t bs = tree.super().blockSize;
  const uint32_t d = object.key.dirId, o = object.key.objectId;
  const Key statKey{d, o, 0, ItemType::StatData};
  const Key bodyKey{d, o, 1, ItemType::StatData};
  const Key lastKey{d, o, UINT64_MAX, ItemType::Any};
  const bool hasBytes = object.IsRegular() || object.IsSymlink();
  // The part of a byte range that lies below the object's size: with size 5000, 4096 bytes from
  // 4096 give 904. The first test keeps the subtraction from wrapping.
  const auto clamp = [&](uint64_t from, uint64_t length) {
    return from >= object.size ? uint64_t{0} : std::min(length, object.size - from);
  };
  const std::vector<LeafSpan>& leaves = state_->leaves;
  // The first leaf whose last key is not below the stat data key; an object's items may run on
  // through several leaves from there.
  auto leaf = std::lower_bound(leaves.begin(), leaves.end(), statKey,
                               [](const LeafSpan& span, const Key& key) { return span.last < key; });
  for (; leaf != leaves.end() && !(lastKey < leaf->first); ++leaf) {
    Result<NodeRef> fetched = tree.Fetch(leaf->block, disk::kLeafLevel);
    if (!fetched) {  // read by the walk, failing now
      out.itemsLost = true;
      continue;
    }
    const Node& node = **fetched;
    for (size_t i = 0; i < node.ItemCount(); ++i) {
      const ItemHead item = node.ItemAt(i);
      if (!item.key.SameObject(d, o)) continue;
      // Body key offsets count from 1, so offset 4097 means file byte 4096; stat data has offset
      // 0.
      const uint64_t at = item.key.offset == 0 ? 0 : item.key.offset - 1;
      switch (item.key.type) {
        case ItemType::StatData:
          out.pieces.push_back({PieceKind::StatData, leaf->block, 0, 0});
          break;
        case ItemType::Direct:
          out.pieces.push_back({PieceKind::Item, leaf->block, at, hasBytes ? clamp(at, item.length) : 0});
          break;
        case ItemType::Indirect: {
          // The leaf holding the pointers is a piece of its own, since without it the data blocks
          // could not be found.
          out.pieces.push_back({PieceKind::Item, leaf->block, 0, 0});
          const ByteView body = node.Body(item);
          for (size_t j = 0; (j + 1) * disk::kBlockPointerSize <= body.size(); ++j) {
            const uint32_t block = body.Le32(j * disk::kBlockPointerSize);
            const uint64_t from = at + j * bs;
            if (block == 0) continue;  // a hole
            if (tree.areas().Usable(block)) {
              out.pieces.push_back({PieceKind::Data, block, from, hasBytes ? clamp(from, bs) : bs});
            } else if (hasBytes) {
              out.bytesLost += clamp(from, bs);  // as the reader, a pointer into no file data is damage
            }
          }
          break;
        }
        default:
          out.pieces.push_back({PieceKind::Item, leaf->block, 0, 0});
      }
    }
  }
  for (size_t i = 0; i < state_->lostSpans.size(); ++i) {
    const LostSpan& span = state_->lostSpans[i];
    // Skips spans that end before the object's first possible key or start after its last one.
    if ((span.hasLow && lastKey < span.low) || (span.hasHigh && !(statKey < span.high))) continue;
    if (!span.hasLow || !(statKey < span.low)) out.statDataLost = true;
    // A span ending at or before the first body key can hide the stat data only, so no items or
    // bytes are counted.
    if (span.hasHigh && !(bodyKey < span.high)) continue;
    out.itemsLost = true;
    if (!hasBytes) continue;
    // Bounds inside the object give the lost bytes: low offset 4097 and high offset 12289 mean
    // bytes 4096 up to 12288, so 8192. Without such bounds the range runs from 0 or to the
    // object's size.
    const uint64_t from = span.hasLow && span.low.SameObject(d, o) && span.low.offset > 0 ? span.low.offset - 1 : 0;
    const uint64_t to = span.hasHigh && span.high.SameObject(d, o) ? std::max<uint64_t>(span.high.offset, 1) - 1
                                                                     : object.size;
    if (to > from) out.bytesLost += clamp(from, to - from);
  }
  return out;
}

std::vector<uint32_t> TreeSurvey::Unreadable(std::vector<uint32_t> blocks) const {
  std::sort(blocks.begin(), blocks.end());
  blocks.erase(std::unique(blocks.begin(), blocks.end()), blocks.end());
  const ByteSource& source = state_->tree->source();
  const uint32_t bs = BlockSize();
  std::vector<uint8_t> buffer;
  std::vector<uint32_t> failed;
  for (size_t i = 0; i < blocks.size();) {
    // Extends the run while block numbers follow on, up to the cap. Duplicates had to go first, as
    // an equal neighbour would end the run.
    size_t j = i + 1;
    while (j < blocks.size() && blocks[j] == blocks[j - 1] + 1 && j - i < kMaxRunBlocks) ++j;
    buffer.resize(size_t{bs} * (j - i));
    if (!source.ReadAt(uint64_t{blocks[i]} * bs, buffer.data(), buffer.size())) {
      // One bad block fails the whole run, so its blocks are tried singly, reusing the buffer.
      // They are visited in ascending order, which keeps `failed` sorted for the binary search in
      // OwnAreaFaults.
      for (size_t k = i; k < j; ++k)
        if (!source.ReadAt(uint64_t{blocks[k]} * bs, buffer.data(), bs)) failed.push_back(blocks[k]);
    }
    i = j;
  }
  return failed;
}

uint64_t TreeSurvey::UnreadableBytes(uint32_t block, uint64_t length) const {
  const uint32_t bs = BlockSize();
  length = std::min<uint64_t>(length, bs);
  uint8_t sector[kSectorBytes];
  uint64_t failed = 0;
  for (uint64_t at = 0; at < length; at += kSectorBytes) {
    // The last piece may be shorter than a sector: a length of 1300 is read as 512, 512 and 276.
    const uint64_t piece = std::min<uint64_t>(kSectorBytes, length - at);
    if (!state_->tree->source().ReadAt(uint64_t{block} * bs + at, sector, static_cast<size_t>(piece))) failed += piece;
  }
  return failed;
}

std::vector<AreaFault> TreeSurvey::OwnAreaFaults() const {
  const SuperBlock& sb = state_->tree->super();
  std::vector<AreaFault> areas{{"super block", sb.SuperBlockNumber()}};
  const FsAreas own(sb);
  for (uint64_t i = 0; i < own.Bitmaps(); ++i)
    areas.push_back({"bitmap block " + std::to_string(i + 1) + " of " + std::to_string(own.Bitmaps()),
                     static_cast<uint32_t>(own.BitmapBlock(i))});
  // The header lies right behind the journal's own blocks. With the journal on another device,
  // this block number would not refer to this partition.
  if (JournalOnPartition(sb))
    areas.push_back({"journal header", sb.journalFirstBlock + sb.journalSize});
  std::vector<uint32_t> blocks;
  for (const AreaFault& area : areas) blocks.push_back(area.block);
  const std::vector<uint32_t> failed = Unreadable(blocks);
  std::vector<AreaFault> faults;
  // Matches failed blocks back to their names, keeping the order in which the areas were listed.
  for (AreaFault& area : areas)
    if (std::binary_search(failed.begin(), failed.end(), area.block)) faults.push_back(std::move(area));
  return faults;
}

}  // namespace pelidor
