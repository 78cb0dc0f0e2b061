#include "salvage/survey.h"

#include <algorithm>
#include <memory>

#include "format/layout.h"
#include "salvage/block_set.h"
#include "salvage/leaf_check.h"

namespace pelidor {
namespace {

// Bytes read at once while scanning.
constexpr size_t kScanChunkBytes = 1u << 20;
// Blocks not wanted that are read anyway, rather than splitting a read.
constexpr uint32_t kReadThrough = 8;
// Rounds of ruling candidates out; each settles at least one.
constexpr int kMaxRounds = 64;

struct Candidate {
  uint32_t block;
  Key first;
  Key last;
  bool used;
  size_t runsBegin;
  size_t runsEnd;
};

class Surveyor {
 public:
  explicit Surveyor(const Tree& tree)
      : tree_(tree),
        sb_(tree.super()),
        areas_(tree.areas()),
        bs_(sb_.blockSize),
        blocks_(static_cast<uint32_t>(std::min<uint64_t>(sb_.blockCount, tree.source().Size() / sb_.blockSize))),
        reached_(blocks_),
        data_(blocks_),
        skip_(blocks_),
        used_(blocks_) {}

  Survey Run() {
    NoteSuperBlock();
    MarkReserved();
    WalkTree();
    ReadBitmaps();
    Scan();
    RuleOut();
    return std::move(survey_);
  }

 private:
  SalvageReport& report() { return survey_.report; }

  void NoteSuperBlock() {
    if (sb_.faults == 0) return;
    std::string& note = report().superBlockNote;
    note = SuperBlockFaultText(sb_.faults);
    if (sb_.faults & kFaultBlockCount) note += "; " + std::to_string(sb_.blockCount) + " blocks, from the partition's size";
    if (sb_.faults & (kFaultRootBlock | kFaultTreeHeight)) note += "; the leaves are found by the scan alone";
  }

  // The super block, what lies before it, the bitmaps and the journal.
  void MarkReserved() {
    for (uint32_t b = 0; b < blocks_; ++b) {
      const FsArea area = areas_.Of(b);
      if (area == FsArea::None) continue;
      skip_.Add(b);
      if (area == FsArea::Journal || area == FsArea::JournalHeader) ++report().journalBlocksSkipped;
    }
  }

  // Depth first from the root, each child checked against the keys above
  // it as a search would; what fails is counted and its subtree left to
  // the scan.
  void WalkTree() {
    struct Step {
      uint32_t block;
      uint16_t level;
      bool hasLow, hasHigh;
      Key low, high;
    };
    if ((sb_.faults & (kFaultRootBlock | kFaultTreeHeight)) != 0) {
      // The recorded root cannot be right: the scan finds the leaves, as
      // when the root block itself is lost.
      ++report().childrenDamaged;
      return;
    }
    std::vector<Step> stack{{sb_.rootBlock, static_cast<uint16_t>(sb_.treeHeight - 1), false, false, {}, {}}};
    std::vector<BlockRun> runs;
    while (!stack.empty()) {
      const Step step = stack.back();
      stack.pop_back();
      if (reached_.Has(step.block) || step.block >= blocks_) {
        ++report().childrenDamaged;
        continue;
      }
      Result<NodeRef> fetched = tree_.Fetch(step.block, step.level);
      if (!fetched) {
        ++report().childrenDamaged;
        continue;
      }
      const Node& node = **fetched;
      const size_t count = node.IsLeaf() ? node.ItemCount() : node.keys().size();
      if (count != 0) {
        const Key first = node.IsLeaf() ? node.ItemKey(0) : node.keys().front();
        const Key last = node.IsLeaf() ? node.ItemKey(count - 1) : node.keys().back();
        if ((step.hasLow && first < step.low) || (step.hasHigh && !(last < step.high))) {
          ++report().childrenDamaged;
          continue;
        }
      }
      reached_.Add(step.block);
      if (node.IsLeaf()) {
        if (count == 0) continue;  // an empty tree's root
        ++report().leavesReached;
        survey_.leaves.push_back({step.block, node.ItemKey(0), node.ItemKey(count - 1), LeafOrigin::Tree, step.hasLow,
                                  step.hasHigh, step.low, step.high});
        runs.clear();
        for (size_t i = 0; i < count; ++i) {
          const ItemHead item = node.ItemAt(i);
          if (item.key.type != ItemType::Indirect) continue;
          const ByteView body = node.Body(item);
          for (size_t at = 0; at + disk::kBlockPointerSize <= body.size(); at += disk::kBlockPointerSize) {
            const uint32_t block = body.Le32(at);
            if (block != 0 && areas_.Usable(block)) data_.Add(block);
          }
        }
        continue;
      }
      ++report().internalReached;
      const std::vector<Key>& keys = node.keys();
      // Pushed right to left, so that leaves come out in key order.
      for (size_t i = node.children().size(); i-- > 0;) {
        Step child{node.children()[i], static_cast<uint16_t>(node.level() - 1), step.hasLow, step.hasHigh, step.low,
                   step.high};
        if (i > 0) {
          child.hasLow = true;
          child.low = keys[i - 1];
        }
        if (i < keys.size()) {
          child.hasHigh = true;
          child.high = keys[i];
        }
        stack.push_back(child);
      }
    }
  }

  // The bitmaps narrow the scan only when every block the surviving tree
  // reaches is marked used in them.
  void ReadBitmaps() {
    std::vector<uint32_t> bitmaps;
    for (uint64_t i = 0; i < areas_.Bitmaps(); ++i) bitmaps.push_back(static_cast<uint32_t>(areas_.BitmapBlock(i)));
    std::vector<uint8_t> bytes(bs_);
    bool readable = true;
    for (size_t i = 0; i < bitmaps.size() && readable; ++i) {
      if (!tree_.source().ReadAt(uint64_t{bitmaps[i]} * bs_, bytes.data(), bs_)) {
        readable = false;
        break;
      }
      const uint64_t base = uint64_t{i} * bs_ * 8;
      for (uint64_t bit = 0; bit < uint64_t{bs_} * 8 && base + bit < blocks_; ++bit)
        if ((bytes[bit / 8] >> (bit % 8)) & 1) used_.Add(static_cast<uint32_t>(base + bit));
    }
    if (!readable) {
      report().bitmapNote = "a bitmap block cannot be read";
      for (uint32_t b = 0; b < blocks_; ++b) used_.Add(b);
      return;
    }
    uint64_t usedCount = 0;
    for (uint32_t b = 0; b < blocks_; ++b) {
      if ((reached_.Has(b) || data_.Has(b)) && !used_.Has(b)) {
        report().bitmapNote = "block " + std::to_string(b) + " is in the tree but marked free";
        return;
      }
      usedCount += used_.Has(b);
    }
    // With the tree's root lost nothing above is tested: the bitmaps must
    // also mark themselves used and agree with the super block's count.
    for (uint32_t b : bitmaps) {
      if (b < blocks_ && !used_.Has(b)) {
        report().bitmapNote = "bitmap block " + std::to_string(b) + " is marked free";
        return;
      }
    }
    if (blocks_ == sb_.blockCount && usedCount != uint64_t{sb_.blockCount} - sb_.freeBlocks) {
      report().bitmapNote = "they mark " + std::to_string(usedCount) + " blocks used, the super block " +
                            std::to_string(uint64_t{sb_.blockCount} - sb_.freeBlocks);
      return;
    }
    report().bitmapsTrusted = true;
  }

  bool Wanted(uint32_t b) const {
    return !skip_.Has(b) && !reached_.Has(b) && !data_.Has(b) && (!survey_.report.bitmapsTrusted || used_.Has(b));
  }

  void Scan() {
    const uint32_t perChunk = static_cast<uint32_t>(std::max<size_t>(1, kScanChunkBytes / bs_));
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size_t{perChunk} * bs_]);
    uint32_t b = 0;
    while (b < blocks_) {
      if (!Wanted(b)) {
        ++b;
        continue;
      }
      // A read from b to the last wanted block within reach.
      uint32_t end = b + 1, lastWanted = b;
      while (end < blocks_ && end - b < perChunk && end - lastWanted <= kReadThrough) {
        if (Wanted(end)) lastWanted = end;
        ++end;
      }
      end = lastWanted + 1;
      ReadRun(b, end, buffer.get());
      b = end;
    }
  }

  void ReadRun(uint32_t first, uint32_t end, uint8_t* buffer) {
    const size_t length = size_t{end - first} * bs_;
    bool whole = static_cast<bool>(tree_.source().ReadAt(uint64_t{first} * bs_, buffer, length));
    for (uint32_t b = first; b < end; ++b) {
      if (!Wanted(b)) continue;
      uint8_t* at = buffer + size_t{b - first} * bs_;
      if (!whole && !tree_.source().ReadAt(uint64_t{b} * bs_, at, bs_)) {
        ++report().blocksUnreadable;
        continue;
      }
      ++report().blocksScanned;
      const ByteView block(at, bs_);
      if (!IsSoundLeaf(block)) continue;
      Candidate candidate{b, FirstKey(block), LastKey(block), used_.Has(b), runs_.size(), 0};
      AppendDataRuns(block, areas_, runs_);
      candidate.runsEnd = runs_.size();
      candidates_.push_back(candidate);
      ++report().candidates;
      if (!candidate.used) ++report().candidatesInFreeBlocks;
    }
  }

  // Candidates that an accepted leaf points at are file data. Among the
  // rest, one is accepted once no other undecided candidate points at it;
  // used blocks are settled before free ones, whose pointers are older.
  void RuleOut() {
    std::vector<uint8_t> state(candidates_.size(), 0);  // 0 undecided, 1 accepted, 2 rejected
    BlockSet pointed(blocks_);
    for (bool usedPass : {true, false}) {
      for (int round = 0; round < kMaxRounds; ++round) {
        pointed.Clear();
        bool any = false;
        for (size_t i = 0; i < candidates_.size(); ++i) {
          const Candidate& c = candidates_[i];
          if (state[i] != 0 || c.used != usedPass) continue;
          if (data_.Has(c.block)) {
            state[i] = 2;
            ++report().rejectedAsFileData;
            continue;
          }
          any = true;
          for (size_t r = c.runsBegin; r < c.runsEnd; ++r) {
            const BlockRun& run = runs_[r];
            for (uint32_t k = 0; k < run.count; ++k)
              if (run.first + k != c.block) pointed.Add(run.first + k);
          }
        }
        if (!any) break;
        bool settled = false;
        for (size_t i = 0; i < candidates_.size(); ++i) {
          const Candidate& c = candidates_[i];
          if (state[i] != 0 || c.used != usedPass || pointed.Has(c.block)) continue;
          state[i] = 1;
          settled = true;
          for (size_t r = c.runsBegin; r < c.runsEnd; ++r) data_.AddRun(runs_[r].first, runs_[r].count);
        }
        if (!settled) break;
      }
      for (size_t i = 0; i < candidates_.size(); ++i) {
        if (state[i] != 0 || candidates_[i].used != usedPass) continue;
        state[i] = 2;
        ++report().rejectedUnresolved;
      }
    }
    for (size_t i = 0; i < candidates_.size(); ++i) {
      if (state[i] != 1) continue;
      const Candidate& c = candidates_[i];
      survey_.leaves.push_back({c.block, c.first, c.last, c.used ? LeafOrigin::Used : LeafOrigin::Free, false, false, {}, {}});
    }
    runs_.clear();
    runs_.shrink_to_fit();
  }

  const Tree& tree_;
  const SuperBlock& sb_;
  const FsAreas& areas_;
  const uint32_t bs_;
  const uint32_t blocks_;
  BlockSet reached_;  // tree nodes the walk reached
  BlockSet data_;     // blocks accepted leaves point at as file data
  BlockSet skip_;     // never scanned
  BlockSet used_;     // by the bitmaps (all, when they cannot be read)
  std::vector<Candidate> candidates_;
  std::vector<BlockRun> runs_;
  Survey survey_;
};

}  // namespace

Survey SurveyLeaves(const Tree& tree) { return Surveyor(tree).Run(); }

}  // namespace pelidor
