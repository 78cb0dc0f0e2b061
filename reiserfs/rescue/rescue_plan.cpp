/*
 * Works out which byte ranges of a place ddrescue should read next and writes them as a domain
 * mapfile. PlanRescue opens the place, finds the partition and its super block, and lets
 * PartitionPlanner turn metadata, tree nodes and requested paths into ranges; without a super
 * block, only the partition table and the possible super block places are planned. Ranges go
 * through Planner, which clips them and tallies what did not read. Planner::Finish comes after all
 * planning: it merges the ranges and writes the summary notes, and DomainMapfile relies on the
 * merged order.
 */
#include "rescue/rescue_plan.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <map>
#include <memory>

#include "discovery/partition_name.h"
#include "format/fs_areas.h"
#include "format/superblock.h"
#include "io/rescue_map.h"
#include "journal/replay.h"
#include "partition/partition_layout.h"
#include "partition/partition_table.h"
#include "rescue/plan_sources.h"
#include "rescue/tree_survey.h"
#include "tree/tree.h"

namespace pelidor {
namespace {

// What is planned at each possible location of a super block: its block at
// the common block size (the imaging tool reads whole sectors anyway).
constexpr uint64_t kSuperAreaBytes = 4096;
// A GPT header and its usual array (128 entries of 128 bytes), at either end.
constexpr uint64_t kGptSectors = 33;
// Bounds the recursion in PartitionPlanner::Object: a directory at this depth still has its own
// blocks planned, but is not listed.
constexpr int kMaxDepth = 1024;

// What became of the things whose reading can show more to plan.
struct Tally {
  const char* one;
  const char* many;
  uint32_t unread = 0;   // not read yet: the next round reads them
  uint32_t bad = 0;      // in an area the imaging tool marked bad
  uint32_t failing = 0;  // no mapfile: they fail to read on the place itself
  uint64_t firstBad = UINT64_MAX;
};

std::string Count(uint32_t n, const Tally& t) { return std::to_string(n) + " " + (n == 1 ? t.one : t.many); }

// Pads to eight digits and grows when the value needs more: 512 gives 0x00000200.
std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%08" PRIX64, value);
  return text;
}

// Gathers the ranges, tallies and notes of one plan. It writes into the caller's plan by
// reference, so that plan must outlive it. A null map means the place was opened without a
// mapfile.
class Planner {
 public:
  Planner(RescuePlan& plan, std::shared_ptr<const RescueMap> map, SourcePtr disk)
      : plan_(plan), map_(std::move(map)), disk_(std::move(disk)) {}

  const SourcePtr& disk() const { return disk_; }
  void Note(std::string line) { plan_.notes.push_back(std::move(line)); }

  // Clips to the place by comparing sizes, so position + size is never formed and cannot overflow.
  // In a place of 10000 bytes, position 8192 with size 4096 is cut to 1808 bytes.
  void Add(uint64_t position, uint64_t size) {
    if (position >= plan_.placeSize || size == 0) return;
    plan_.areas.push_back({position, std::min(size, plan_.placeSize - position)});
  }

  // An area that, once read, may show more to plan; `read` says whether it
  // reads now.
  void Growth(Tally& tally, uint64_t position, uint64_t size, bool read) {
    // Planned even when it already reads, so that a plan describes the whole set and not just the
    // gaps.
    Add(position, size);
    if (read) return;
    if (map_ == nullptr) {
      ++tally.failing;
      return;
    }
    // One bad area within the range makes the whole item count as bad, and only once, however many
    // bad areas it touches.
    for (const RescueArea& area : map_->AreasIn(position, size)) {
      if (area.status == RescueStatus::Bad) {
        ++tally.bad;
        tally.firstBad = std::min(tally.firstBad, area.position);
        return;
      }
    }
    ++tally.unread;
  }
  // Tries the read and discards the bytes. The range is cut at the end of the place, so a short
  // tail can still count as readable; a start past the end does not.
  bool Reads(uint64_t position, uint64_t size) {
    if (position >= plan_.placeSize) return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(std::min(size, plan_.placeSize - position)));
    return static_cast<bool>(disk_->ReadAt(position, bytes.data(), bytes.size()));
  }
  void GrowthRead(Tally& tally, uint64_t position, uint64_t size) { Growth(tally, position, size, Reads(position, size)); }

  // The table's sectors: those the table reader looked at, and where an
  // MBR and both GPT copies lie, each sector on its own.
  void Table(const std::vector<ReadLog::Read>& reads) {
    // Sectors 0 to 33: the MBR, then the GPT header and the 32 sectors its usual array fills (128
    // x 128 / 512).
    std::vector<PlanArea> spots{{0, kSectorSize * (1 + kGptSectors)}};
    // The backup copy fills the last 33 whole sectors. A place of 1000000 bytes rounds down to
    // 999936, so the range starts at 983040.
    if (plan_.placeSize >= kSectorSize * kGptSectors)
      spots.push_back({plan_.placeSize / kSectorSize * kSectorSize - kSectorSize * kGptSectors, kSectorSize * kGptSectors});
    for (const ReadLog::Read& read : reads) spots.push_back({read.offset, read.length});
    // Overlapping spots are merged before they are cut into sectors, so a sector they share is
    // tallied once. Starts are rounded down to a sector boundary.
    for (const PlanArea& area : Merge(std::move(spots)))
      for (uint64_t at = area.position / kSectorSize * kSectorSize; at < area.position + area.size; at += kSectorSize)
        GrowthRead(tables, at, kSectorSize);
  }

  // The two locations a super block may lie at in the partition at `offset`.
  void SuperBlockAreas(uint64_t offset) {
    GrowthRead(supers, offset + kSuperBlockOffset, kSuperAreaBytes);
    GrowthRead(supers, offset + kOldSuperBlockOffset, kSuperAreaBytes);
  }

  // Sorts, then joins ranges that overlap or touch: {0, 4096} and {4096, 4096} become {0, 8192}.
  // The max keeps a long range from shrinking when a later one lies wholly inside it.
  static std::vector<PlanArea> Merge(std::vector<PlanArea> areas) {
    std::sort(areas.begin(), areas.end(), [](const PlanArea& a, const PlanArea& b) { return a.position < b.position; });
    std::vector<PlanArea> merged;
    for (const PlanArea& a : areas) {
      if (!merged.empty() && a.position <= merged.back().position + merged.back().size) {
        merged.back().size = std::max(merged.back().size, a.position + a.size - merged.back().position);
      } else {
        merged.push_back(a);
      }
    }
    return merged;
  }

  void Finish() {
    plan_.areas = Merge(std::move(plan_.areas));
    std::vector<std::string> unread;
    for (Tally* t : {&tables, &supers, &journal, &nodes, &bitmaps}) {
      if (t->unread != 0) unread.push_back(Count(t->unread, *t));
      if (t->bad != 0)
        Note(Count(t->bad, *t) +
             (t->bad == 1 ? " lies in an area ddrescue marked bad (-), at " : " lie in areas ddrescue marked bad (-), the first at ") +
             Hex(t->firstBad) + ": ddrescue's retry passes may still read " + (t->bad == 1 ? "it" : "them") +
             "; another round of plan cannot");
      if (t->failing != 0)
        Note(Count(t->failing, *t) + (t->failing == 1 ? " does" : " do") +
             " not read: image the place with ddrescue and plan from the image and its mapfile");
    }
    if (paths.failing != 0)
      Note(Count(paths.failing, paths) + ": the partition does not open; only the metadata is planned");
    // Only unread items ask for another round. Bad and failing ones have their notes above, but
    // planning again would not change them.
    plan_.anotherRound = !unread.empty() || paths.unread != 0;
    if (plan_.anotherRound) {
      std::string line;
      for (size_t i = 0; i < unread.size(); ++i) line += (i == 0 ? "" : ", ") + unread[i];
      // With two unread nodes and one unread path the note begins "2 tree nodes not read yet; 1
      // path asked for behind them". With unread paths alone, the middle words are left out.
      if (paths.unread != 0)
        line += (line.empty() ? "" : " not read yet; ") + Count(paths.unread, paths) + " behind them";
      Note(line + (paths.unread != 0 ? "" : " not read yet") + ": run ddrescue with this plan, then plan again");
    } else {
      Note("nothing more to add: once ddrescue has read this plan, another round of plan adds nothing");
    }
  }

  Tally tables{"partition table sector", "partition table sectors"};
  Tally supers{"super block place", "super block places"};
  Tally journal{"journal area", "journal areas"};
  Tally nodes{"tree node", "tree nodes"};
  Tally bitmaps{"bitmap block", "bitmap blocks"};
  Tally paths{"path asked for", "paths asked for"};

 private:
  RescuePlan& plan_;
  std::shared_ptr<const RescueMap> map_;
  SourcePtr disk_;
};

// The metadata and what else the request names, in a partition whose
// super block read.
class PartitionPlanner {
 public:
  PartitionPlanner(Planner& planner, const PlanRequest& request, const PartitionExtent& extent, const SuperBlock& sb)
      : planner_(planner), request_(request), offset_(extent.offset), sb_(sb),
        part_(MakeSliceSource(planner.disk(), extent.offset, extent.length)) {}

  // Plans the fixed areas first, since the super block alone gives their positions, then the tree,
  // and last what depends on reading bitmaps or directories. A failure along the way is tallied or
  // noted and does not stop the later steps.
  void Run() {
    const uint64_t bs = sb_.blockSize;
    Block(sb_.SuperBlockNumber());
    const FsAreas own(sb_);
    std::vector<uint32_t> bitmaps;
    for (uint64_t i = 0; i < own.Bitmaps(); ++i) bitmaps.push_back(static_cast<uint32_t>(own.BitmapBlock(i)));
    // Under PlanScope::Used the bitmaps are planned in Used instead, where those that do not read
    // are also tallied.
    if (request_.scope == PlanScope::Metadata) {
      for (uint32_t b : bitmaps) Block(b);
    }
    const bool journalHere = JournalOnPartition(sb_);
    // The extra block is the journal header, which follows the log blocks.
    if (journalHere) Blocks(sb_.journalFirstBlock, uint64_t{sb_.journalSize} + 1);
    // The tree as the kernel would see it after mounting: the journal's
    // newer nodes laid over the disk's (they lie in the journal area).
    SourcePtr treeSource = part_;
    SuperBlock treeSb = sb_;
    if (request_.options.replayJournal && journalHere) {
      Result<SourcePtr> replayed = ApplyJournal(part_, sb_);
      if (replayed) {
        treeSource = *replayed;
        // The journal can carry a newer super block as well, so it is read again through the
        // replayed source; if that fails, the one from the disk stays in use.
        if (Result<SuperBlock> again = ReadSuperBlock(*treeSource); again) treeSb = *again;
      } else if (replayed.error() == Error::Io) {
        // The range is planned already and Finish merges the repeat; this call is for the tally.
        // Until the journal reads, the tree is surveyed as it lies on the disk.
        planner_.Growth(planner_.journal, Place(sb_.journalFirstBlock), (uint64_t{sb_.journalSize} + 1) * bs, false);
      }
    }
    Tree tree(treeSource, treeSb, request_.options.cacheBytes);
    const TreeSurvey survey = TreeSurvey::Take(tree);
    for (uint32_t node : survey.Nodes()) Block(node);
    uint32_t damaged = 0;
    for (const LostNode& lost : survey.Lost()) {
      // A node that did not read may show a whole subtree once imaged, so it counts towards
      // another round. One that reads but is damaged would come out the same again, so it only
      // gets a note.
      if (lost.error == Error::Io) {
        planner_.Growth(planner_.nodes, Place(lost.block), bs, false);
      } else {
        ++damaged;
      }
    }
    if (damaged != 0)
      planner_.Note(std::to_string(damaged) + (damaged == 1 ? " tree node reads but is" : " tree nodes read but are") +
                    " damaged: what hangs below is for salvage (copy --salvage) to find");
    if (request_.scope == PlanScope::Used) Used(treeSource, bitmaps);
    if (!request_.paths.empty()) Paths(survey);
  }

 private:
  // Planned positions count from the start of the place, while block numbers count from the
  // partition. At offset 1048576 with 4096-byte blocks, block 16 lies at 1114112. The widening to
  // 64 bits comes before the multiplication, which could overflow 32.
  uint64_t Place(uint32_t block) const { return offset_ + uint64_t{block} * sb_.blockSize; }
  void Block(uint32_t block) { planner_.Add(Place(block), sb_.blockSize); }
  void Blocks(uint32_t first, uint64_t count) { planner_.Add(Place(first), count * sb_.blockSize); }

  // Every block the bitmaps mark used (the journal's newer bitmaps first).
  void Used(const SourcePtr& source, const std::vector<uint32_t>& bitmaps) {
    const uint32_t bs = sb_.blockSize;
    std::vector<uint8_t> bits(bs);
    for (size_t i = 0; i < bitmaps.size(); ++i) {
      const bool read = static_cast<bool>(source->ReadAt(uint64_t{bitmaps[i]} * bs, bits.data(), bs));
      planner_.Growth(planner_.bitmaps, Place(bitmaps[i]), bs, read);
      if (!read) continue;
      // One bitmap block covers bs * 8 blocks: 32768 at 4096 bytes, so the bitmap at index 2
      // starts at block 65536.
      const uint64_t first = uint64_t{i} * bs * 8;
      uint64_t run = 0, runLength = 0;
      // The second bound ends the last bitmap at the file system's end; bits past it stand for no
      // block.
      for (uint64_t j = 0; j < uint64_t{bs} * 8 && first + j < sb_.blockCount; ++j) {
        // Bits count from the lowest of each byte. A byte 0x0E between clear bits gives one run of
        // three blocks, starting at its second block.
        if ((bits[j / 8] >> (j % 8)) & 1) {
          if (runLength == 0) run = first + j;
          ++runLength;
          continue;
        }
        if (runLength != 0) planner_.Add(Place(static_cast<uint32_t>(run)), runLength * bs);
        runLength = 0;
      }
      // Closes a run that reaches the end of this bitmap. If it goes on in the next one, Finish
      // joins the two ranges.
      if (runLength != 0) planner_.Add(Place(static_cast<uint32_t>(run)), runLength * bs);
    }
  }

  void Paths(const TreeSurvey& survey) {
    Result<std::unique_ptr<Volume>> volume = Volume::Open(part_, request_.options);
    // A journal that cannot be replayed need not hide the files: the second try opens the tree as
    // it lies on the disk.
    if (!volume && request_.options.replayJournal) {
      VolumeOptions plain = request_.options;
      plain.replayJournal = false;
      volume = Volume::Open(part_, plain);
    }
    if (!volume) {
      for (size_t i = 0; i < request_.paths.size(); ++i) Unreached(volume.error());
      return;
    }
    for (const std::string& path : request_.paths) {
      Result<ObjectStat> object = (*volume)->Lookup(path);
      if (!object) {
        if (object.error() == Error::Io) {
          Unreached(Error::Io);
        } else {
          planner_.Note(path + ": " + ErrorText(object.error()) + "; not in the plan");
        }
        continue;
      }
      Object(**volume, survey, *object, 0);
    }
  }

  // A read error may clear once ddrescue has read more, so it asks for another round. Other errors
  // would come back the same and count as failing.
  void Unreached(Error error) {
    if (error == Error::Io) {
      ++planner_.paths.unread;
    } else {
      ++planner_.paths.failing;
    }
  }

  // The data blocks of `object` and, for a directory, of all under it (its
  // items lie in tree nodes, which are planned already).
  void Object(const Volume& volume, const TreeSurvey& survey, const ObjectStat& object, int depth) {
    for (const ObjectPiece& piece : survey.Blocks(object).pieces)
      if (piece.kind == PieceKind::Data) Block(piece.block);
    if (!object.IsDirectory() || depth >= kMaxDepth) return;
    // Children are collected first and walked after the listing has ended, so the recursion does
    // not run inside the callback.
    std::vector<std::pair<std::string, ObjectStat>> children;
    Status listed = volume.ListDirectory(object, 0, [&](const ListedEntry& entry) {
      if (!entry.unreadable && entry.name != "." && entry.name != "..")
        children.emplace_back(std::string(entry.name), entry.stat);
      return true;
    });
    // A listing cut short by a read error counts as one unread path; the children found before it
    // are still walked.
    if (!listed && listed.error() == Error::Io) ++planner_.paths.unread;
    for (const auto& [name, stat] : children) {
      if (!stat.IsDirectory()) {
        Object(volume, survey, stat, depth + 1);
        continue;
      }
      // By name, so that a damaged entry cannot lead the walk in a loop.
      Result<ObjectStat> sub = volume.LookupIn(object, name);
      // The directory found by name must have the key the listing gave; on a mismatch it is not
      // entered.
      if (sub && sub->key == stat.key) Object(volume, survey, *sub, depth + 1);
    }
  }

  Planner& planner_;
  const PlanRequest& request_;
  const uint64_t offset_;
  const SuperBlock sb_;
  // The partition alone: reads through it start at 0, unlike the positions given to planner_.
  const SourcePtr part_;
};

}  // namespace

// Fails, and sets the error text, only when the place itself does not open. Later trouble, such as
// a missing partition or super block, still gives a plan, with notes that explain it.
Result<RescuePlan> PlanRescue(const PlanRequest& request, std::string* error) {
  std::string scratch;
  if (error == nullptr) error = &scratch;
  RescuePlan plan;
  plan.place = request.name;
  uint32_t number = 0;
  const PlaceMapfile* mapfile = request.mapfile ? &*request.mapfile : nullptr;
  bool mapped = false;
  // The full name is tried first, so a file whose own name ends in "#2" opens as itself. Only if
  // that fails is the ending taken as a partition number.
  Result<SourcePtr> disk = OpenPlace(request.name, mapfile, &mapped);
  if (!disk) {
    // "PLACE#N", also before the table of PLACE can be read.
    if (std::optional<SplitName> split = SplitPartitionName(request.name)) {
      if (Result<SourcePtr> place = OpenPlace(split->place, mapfile, &mapped)) {
        plan.place = split->place;
        number = split->number;
        disk = std::move(place);
      }
    }
  }
  if (!disk) {
    *error = request.name + ": " + (disk.error() == Error::NotFound ? "no such file or device" : ErrorText(disk.error()));
    return disk.error();
  }
  // Through a mapfile, the place reaches as far as the mapfile does.
  plan.placeSize = (*disk)->Size();
  const std::shared_ptr<const RescueMap> map = mapped ? mapfile->map : nullptr;
  Planner planner(plan, map, *disk);

  PartitionExtent extent{0, 0, plan.placeSize};
  bool known = number == 0;
  Result<SuperBlock> super = Error::NotFound;
  // A place named without a number may itself be a file system. If a super block is found here,
  // the partition table is neither read nor planned.
  if (number == 0) super = FindSuperBlock(**disk);
  std::vector<PartitionExtent> table;
  if (number != 0 || !super) {
    auto log = std::make_shared<ReadLog>(*disk);
    table = FindPartitions(*log);
    planner.Table(log->Reads());
    for (const PartitionExtent& p : table) {
      // Number 0 means the whole place and matches no entry, so the extent then stays as set
      // above.
      if (p.number != number || number == 0) continue;
      extent = p;
      known = true;
    }
    if (number != 0 && known) super = FindSuperBlock(*MakeSliceSource(*disk, extent.offset, extent.length));
  }
  if (!known || !super) {
    if (known) planner.SuperBlockAreas(extent.offset);
    // Every listed partition's super block places are planned, whether or not the wanted one was
    // found. The offset test keeps the places planned just above from being tallied twice.
    for (const PartitionExtent& p : table)
      if (!known || p.offset != extent.offset) planner.SuperBlockAreas(p.offset);
    planner.Finish();
    // Finish has just set this flag. While something is still unread, it is too early to say that
    // the partition or super block is absent.
    if (!plan.anotherRound) {
      if (!known) {
        plan.notes.push_back("the partition table of " + plan.place + " lists no partition " + std::to_string(number));
      } else if (super.error() != Error::Io) {
        plan.notes.push_back(request.name + ": no ReiserFS super block at 64 KiB or 8 KiB" +
                             (table.empty() ? "" : "; name one of its partitions (PLACE#N)"));
      }
    }
    return plan;
  }
  PartitionPlanner(planner, request, extent, *super).Run();
  planner.Finish();
  return plan;
}

std::string DomainMapfile(const RescuePlan& plan) {
  std::string place;
  // Control characters become '?', so a line break in the name cannot end the comment line early.
  for (char c : plan.place) place += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
  std::string text = "# Rescue domain of " + place + ", written by pelidor plan\n" +
                     "# ddrescue --domain-mapfile=THIS reads only the areas marked +\n"
                     "# current_pos  current_status  current_pass\n"
                     "0x00000000     +               1\n"
                     "#      pos        size  status\n";
  uint64_t at = 0;
  const auto line = [&](uint64_t position, uint64_t size, char status) {
    text += Hex(position) + "  " + Hex(size) + "  " + status + "\n";
  };
  // Needs sorted, disjoint areas, as Finish leaves them, and fills the gaps with '?' so that the
  // lines cover the whole place. For a place of 8192 bytes with one area {4096, 1024}, the lines
  // are '?' at 0 for 0x1000, '+' at 0x1000 for 0x400, and '?' at 0x1400 for 0xC00.
  for (const PlanArea& area : plan.areas) {
    if (area.position > at) line(at, area.position - at, '?');
    line(area.position, area.size, '+');
    at = area.position + area.size;
  }
  if (at < plan.placeSize) line(at, plan.placeSize - at, '?');
  return text;
}

}  // namespace pelidor
