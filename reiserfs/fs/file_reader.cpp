#include "fs/file_reader.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "format/layout.h"
#include "format/leaf_heads.h"


namespace pelidor {
namespace {

// Collects reads of file data that continue each other on disk and in the
// buffer, so that a contiguous file costs one read per request. When a run
// fails, its blocks are read one by one, so that the bytes before the one
// that fails are delivered (`good` marks where they end).
class RunReader {
 public:
  RunReader(const ByteSource& source, uint64_t blockSize) : source_(source), blockSize_(blockSize) {}

  // Whether a Flush failed, and where the sound bytes then end.
  bool failed() const { return failed_; }
  uint8_t* good() const { return good_; }

  Status Add(uint64_t diskOffset, uint8_t* dest, size_t length) {
    if (length_ != 0 && diskOffset == disk_ + length_ && dest == dest_ + length_) {
      length_ += length;
      return {};
    }
    if (Status s = Flush(); !s) return s;
    disk_ = diskOffset;
    dest_ = dest;
    length_ = length;
    return {};
  }

  Status Flush() {
    if (length_ == 0) return {};
    size_t length = length_;
    length_ = 0;
    good_ = dest_;
    Status read = source_.ReadAt(disk_, dest_, length);
    if (read) return read;
    for (size_t done = 0; done < length;) {
      const size_t piece = static_cast<size_t>(std::min<uint64_t>(blockSize_ - (disk_ + done) % blockSize_, length - done));
      read = source_.ReadAt(disk_ + done, dest_ + done, piece);
      if (!read) break;
      done += piece;
      good_ = dest_ + done;
    }
    failed_ = !read;
    // Blocks past a source that was cut short: damaged, not an I/O fault.
    if (!read && read.error() == Error::OutOfRange) return Error::Corrupt;
    return read;
  }

  // The first byte of the run not yet read (null when there is none).
  uint8_t* pending() const { return length_ != 0 ? dest_ : nullptr; }

 private:
  const ByteSource& source_;
  const uint64_t blockSize_;
  uint8_t* good_ = nullptr;
  bool failed_ = false;
  uint64_t disk_ = 0;
  uint8_t* dest_ = nullptr;
  size_t length_ = 0;
};

// The blocks of pointers [j, pointers) of an indirect item's `body`, as far
// as `budget` bytes reach; blocks of the file system's own areas are left
// out (they hold no file data).
void CollectPointers(const ByteView& body, uint64_t j, uint64_t pointers, uint64_t budget, uint64_t bs,
                     const FsAreas& areas, std::vector<uint32_t>& blocks) {
  for (; j < pointers && budget >= bs; ++j, budget -= bs) {
    uint32_t block = body.Le32(static_cast<size_t>(j) * disk::kBlockPointerSize);
    if (block != 0 && areas.Usable(block)) blocks.push_back(block);
  }
}

bool IsBody(ItemType type) { return type == ItemType::Direct || type == ItemType::Indirect; }

// Where the file bytes of body item `item` end. A 3.6 direct item is padded
// to a multiple of 8, so the item after it may start up to 7 bytes before.
uint64_t BodyEnd(const ItemHead& item, const ByteView& body, uint64_t bs) {
  const uint64_t start = item.key.offset - 1;
  if (item.key.type == ItemType::Direct) return start + body.size();
  return start + body.size() / disk::kBlockPointerSize * bs;
}
constexpr uint64_t kDirectPadding = 7;

// Fills [offset, end) of the file into `out`; on failure,
// [offset, filled) holds bytes already placed (the part of it still pending
// in `runs` is not read yet). `ahead`: where the blocks that follow `end` in
// the last item met go (null: not wanted).
//
// A file's body items continue each other: the first starts at 0 and each
// next one where the one before it ends (the kernel writes a hole as zero
// pointers, never as a gap between items, whatever was written where). An
// item at offset 0, one that overlaps, goes back or leaves a gap is damage:
// the read fails where the bytes it can vouch for end. Items past the size
// are what a shrinking truncate cut short leaves (the kernel finishes it
// when mounting), and past the last item, up to the size, is a trailing
// hole.
Status FillRange(const Tree& tree, const ObjectKey& key, uint64_t offset, uint64_t end, uint8_t* out, uint64_t& filled,
                 RunReader& runs, std::vector<uint32_t>* ahead, uint64_t aheadBytes) {
  const uint64_t bs = tree.super().blockSize;
  const FsAreas& areas = tree.areas();
  // Items that start at or past `end` are not needed, nor the leaves that hold only them.
  const Key limit{key.dirId, key.objectId, end + 1, ItemType::StatData};

  // Zeros for what no item covered, before bytes land at `from`.
  auto zeroGap = [&](uint64_t from) {
    if (from > filled) std::memset(out + (filled - offset), 0, static_cast<size_t>(from - filled));
  };
  // Damage at file position `at`: only the bytes before it are delivered.
  auto damage = [&](uint64_t at) -> Status {
    filled = std::min(filled, std::max(at, offset));
    return Error::Corrupt;
  };

  Cursor cursor(tree);
  if (Status s = cursor.SeekFloor(Key{key.dirId, key.objectId, offset + 1, ItemType::Any}); !s) return s;
  // Where the next body item must start; unknown (no check) when the item
  // before the first one met cannot be read.
  bool known = true;
  uint64_t expected = 0, slack = 0;
  if (!cursor.AtEnd() && cursor.item().key.SameObject(key.dirId, key.objectId) && IsBody(cursor.item().key.type)) {
    const Key first = cursor.item().key;
    Result<bool> back = cursor.Prev();
    if (back && *back) {
      const ItemHead before = cursor.item();
      if (before.key.SameObject(key.dirId, key.objectId) && IsBody(before.key.type) && before.key.offset != 0) {
        expected = BodyEnd(before, cursor.body(), bs);
        slack = before.key.type == ItemType::Direct ? kDirectPadding : 0;
      }
      back = Result<bool>(true);
      if (Status s = cursor.Next(); !s) back = s.error();
    }
    if (!back) {
      // The leaf to the left failed: go on from the item itself.
      known = false;
      if (Status s = cursor.SeekFloor(Key{key.dirId, key.objectId, offset + 1, ItemType::Any}); !s) return s;
    }
    if (cursor.AtEnd() || cursor.item().key != first) return Error::Corrupt;
  }
  for (; !cursor.AtEnd(); ) {
    const ItemHead item = cursor.item();
    if (!item.key.SameObject(key.dirId, key.objectId)) {
      if (item.key.Object() < key) {
        if (Status s = cursor.NextBefore(limit); !s) return s;
        continue;
      }
      break;
    }
    const ItemType type = item.key.type;
    // A file holds only bodies besides its stat data: an item of another
    // type (a damaged type word, a directory item) stands where bytes of
    // the file were, which must not read as a hole.
    if (type != ItemType::StatData && !IsBody(type)) return damage(known ? std::min(expected, filled) : filled);
    if (IsBody(type)) {
      if (!BodyOffsetFits(item.key)) return damage(known ? std::min(expected, filled) : filled);
      const uint64_t start = item.key.offset - 1;
      if (known && (start + slack < expected || start > expected)) return damage(std::min(start, expected));
      const ByteView body = cursor.body();
      if (type == ItemType::Indirect && !IndirectLengthFits(body.size())) return damage(start);
      known = true;
      expected = BodyEnd(item, body, bs);
      slack = type == ItemType::Direct ? kDirectPadding : 0;
      if (start >= end) break;
      if (type == ItemType::Direct) {
        const uint64_t itemEnd = start + body.size();
        if (itemEnd > offset) {
          uint64_t from = std::max(start, offset);
          uint64_t to = std::min(itemEnd, end);
          if (Status s = runs.Flush(); !s) return s.error();
          zeroGap(from);
          const size_t count = static_cast<size_t>(to - from);
          std::memcpy(out + (from - offset), body.Slice(static_cast<size_t>(from - start), count)->data(), count);
          filled = std::max(filled, to);
        }
      } else {
        const uint64_t pointers = body.size() / disk::kBlockPointerSize;
        const uint64_t itemEnd = start + pointers * bs;
        if (itemEnd > offset) {
          uint64_t j = start >= offset ? 0 : (offset - start) / bs;
          for (; j < pointers; ++j) {
            uint64_t blockStart = start + j * bs;
            if (blockStart >= end) {
              if (ahead != nullptr) CollectPointers(body, j, pointers, aheadBytes, bs, areas, *ahead);
              break;
            }
            uint64_t from = std::max(blockStart, offset);
            uint64_t to = std::min(blockStart + bs, end);
            uint32_t block = body.Le32(static_cast<size_t>(j) * disk::kBlockPointerSize);
            if (block == 0) {  // a hole
              zeroGap(from);
              if (Status s = runs.Flush(); !s) return s.error();
              std::memset(out + (from - offset), 0, static_cast<size_t>(to - from));
            } else {
              // The boot area, super block, bitmaps, journal or past the
              // end: never file data.
              if (!areas.Usable(block)) return damage(from);
              if (from > filled) {
                if (Status s = runs.Flush(); !s) return s.error();
                zeroGap(from);
              }
              // The pointers that go on to the next blocks on disk, each
              // block whole within the range, join this request in one
              // step: most of a file's blocks follow each other.
              uint64_t k = j + 1;
              while (k < pointers && start + (k + 1) * bs <= end) {
                const uint32_t next = body.Le32(static_cast<size_t>(k) * disk::kBlockPointerSize);
                if (next != uint64_t{block} + (k - j) || !areas.Usable(next)) break;
                ++k;
              }
              if (k > j + 1) {
                to = start + k * bs;
                j = k - 1;
              }
              if (Status s = runs.Add(uint64_t{block} * bs + (from - blockStart), out + (from - offset),
                                      static_cast<size_t>(to - from));
                  !s)
                return s.error();
            }
            filled = std::max(filled, to);
          }
        }
      }
    }
    if (Status s = cursor.NextBefore(limit); !s) return s;
  }
  // Past the items met, up to `end`: a trailing hole, unless an item
  // further on (in a leaf the walk did not need) makes it a gap.
  if (known && expected < end && cursor.AtEnd()) {
    if (Status s = cursor.Seek(Key{key.dirId, key.objectId, expected + 1, ItemType::StatData}); !s) return s;
    if (!cursor.AtEnd() && cursor.item().key.SameObject(key.dirId, key.objectId)) return damage(expected);
  }
  if (Status s = runs.Flush(); !s) return s;
  zeroGap(end);
  filled = end;
  return {};
}

// One stretch of a read, on whichever thread: the count of sound bytes from
// `offset` (short where damage follows them), or the failure at `offset`.
Result<size_t> ReadStretch(const Tree& tree, const ObjectKey& key, uint64_t offset, uint8_t* out, size_t length,
                           std::vector<uint32_t>* ahead, uint64_t aheadBytes) {
  uint64_t filled = offset;
  RunReader runs(tree.source(), tree.super().blockSize);
  Status status = FillRange(tree, key, offset, offset + length, out, filled, runs, ahead, aheadBytes);
  if (status) return length;
  // Damage met part way: what lies before it is delivered, and the next read
  // (which starts at the damage) fails.
  uint64_t sound = filled;
  if (!runs.failed() && runs.pending() != nullptr) (void)runs.Flush();
  if (runs.failed()) sound = std::min(sound, offset + static_cast<uint64_t>(runs.good() - out));
  if (sound > offset) return static_cast<size_t>(sound - offset);
  return status.error();
}

// The data blocks of the object's first `length` bytes, as far as its items
// read; what fails to read ends the list (it only feeds a hint).
std::vector<uint32_t> LeadingBlocks(const Tree& tree, const ObjectKey& key, uint64_t length) {
  std::vector<uint32_t> blocks;
  const uint64_t bs = tree.super().blockSize;
  const Key limit{key.dirId, key.objectId, length + 1, ItemType::StatData};
  Cursor cursor(tree);
  if (!cursor.SeekFloor(Key{key.dirId, key.objectId, 1, ItemType::Any})) return blocks;
  for (; !cursor.AtEnd(); ) {
    const ItemHead item = cursor.item();
    if (item.key.SameObject(key.dirId, key.objectId)) {
      if (item.key.offset > length) break;
      if (item.key.type == ItemType::Indirect && item.key.offset != 0) {
        const ByteView body = cursor.body();
        const uint64_t start = item.key.offset - 1;
        CollectPointers(body, 0, body.size() / disk::kBlockPointerSize, length - start + bs - 1, bs, tree.areas(),
                        blocks);
      }
    } else if (item.key.Object() > key) {
      break;
    }
    if (!cursor.NextBefore(limit)) break;
  }
  return blocks;
}

}  // namespace

Status VisitObjectExtents(const Tree& tree, const ObjectKey& key, uint64_t size,
                          const std::function<bool(uint64_t offset, uint64_t length)>& visit) {
  const uint64_t bs = tree.super().blockSize;
  const Key limit{key.dirId, key.objectId, disk::kV2OffsetMask, ItemType::Any};
  uint64_t runStart = 0, runEnd = 0, covered = 0;
  bool stopped = false;
  // Data at [from, to), cut at the size; false once `visit` wants no more.
  auto add = [&](uint64_t from, uint64_t to) {
    to = std::min(to, size);
    if (stopped || from >= to) return !stopped;
    if (runEnd != 0 && from <= runEnd) {
      runEnd = std::max(runEnd, to);
      return true;
    }
    if (runEnd != 0 && !visit(runStart, runEnd - runStart)) return !(stopped = true);
    runStart = from;
    runEnd = to;
    return true;
  };
  auto finish = [&](Status status) {
    if (!stopped && runEnd != 0) visit(runStart, runEnd - runStart);
    return status;
  };
  Cursor cursor(tree);
  if (Status s = cursor.SeekFloor(Key{key.dirId, key.objectId, 1, ItemType::Any}); !s) return s;
  for (; !cursor.AtEnd() && !stopped;) {
    const ItemHead item = cursor.item();
    if (!item.key.SameObject(key.dirId, key.objectId)) {
      if (item.key.Object() < key) {
        if (Status s = cursor.NextBefore(limit); !s) return finish(s);
        continue;
      }
      break;
    }
    const ItemType type = item.key.type;
    if (type != ItemType::StatData) {
      if (!IsBody(type) || !BodyOffsetFits(item.key)) return finish(Error::Corrupt);
      const uint64_t start = item.key.offset - 1;
      // Past the size: what a shrinking truncate cut short left, not data.
      if (start >= size) break;
      const ByteView body = cursor.body();
      if (start > covered) add(covered, start);
      if (type == ItemType::Direct) {
        add(start, start + body.size());
        covered = std::max(covered, start + body.size());
      } else {
        if (!IndirectLengthFits(body.size())) return finish(Error::Corrupt);
        const uint64_t pointers = body.size() / disk::kBlockPointerSize;
        for (uint64_t j = 0; j < pointers && !stopped; ++j)
          if (body.Le32(static_cast<size_t>(j) * disk::kBlockPointerSize) != 0) add(start + j * bs, start + (j + 1) * bs);
        covered = std::max(covered, start + pointers * bs);
      }
    }
    if (Status s = cursor.NextBefore(limit); !s) return finish(s);
  }
  return finish({});
}

void HintObjectBytes(ReadAhead& ahead, const Tree& tree, const ObjectKey& key, uint64_t length) {
  if (length == 0) return;
  ahead.HintLater([&tree, key, length] { return LeadingBlocks(tree, key, length); });
}

Result<size_t> ReadObjectBytes(const Tree& tree, ReadAhead* ahead, const ObjectKey& key, uint64_t size, uint64_t offset,
                               void* buffer, size_t length) {
  if (offset >= size || length == 0) return size_t{0};
  length = static_cast<size_t>(std::min<uint64_t>(length, size - offset));
  auto* out = static_cast<uint8_t*>(buffer);
  const uint64_t distance = ahead != nullptr ? ahead->distance() : 0;
  const bool readAhead =
      distance != 0 && offset + length < size && ahead->ClaimFileHint(key, offset + length, offset + length + distance);
  std::vector<uint32_t> blocksAhead;
  const size_t count = ahead != nullptr ? ahead->StretchesFor(length) : 1;
  if (count <= 1) {
    Result<size_t> got = ReadStretch(tree, key, offset, out, length, readAhead ? &blocksAhead : nullptr, distance);
    if (ahead != nullptr) ahead->HintBlocks(std::move(blocksAhead));
    return got;
  }
  // Stretches end on block boundaries of the file, so that no block is read twice.
  const uint64_t bs = tree.super().blockSize;
  const uint64_t step = (length / count + bs - 1) / bs * bs;
  std::vector<Result<size_t>> results(count, Result<size_t>(size_t{0}));
  std::vector<size_t> lengths(count);
  for (size_t i = 0; i < count; ++i) {
    uint64_t from = std::min<uint64_t>(i * step, length);
    lengths[i] = static_cast<size_t>(i + 1 == count ? length - from : std::min<uint64_t>(step, length - from));
  }
  ahead->ForEach(count, [&](size_t i) {
    results[i] = ReadStretch(tree, key, offset + i * step, out + i * step, lengths[i],
                             i + 1 == count && readAhead ? &blocksAhead : nullptr, distance);
  });
  ahead->HintBlocks(std::move(blocksAhead));
  // As one read would: the bytes up to the first damage, or its failure.
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    if (!results[i]) {
      if (total == 0) return results[i].error();
      break;
    }
    total += *results[i];
    if (*results[i] < lengths[i]) break;
  }
  return total;
}

}  // namespace pelidor
