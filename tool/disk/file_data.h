// A regular file's bytes as cat, copy and tar carry them off: the stretches
// that may hold data (everything else is a hole), read a chunk at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/result.h"
#include "fs/volume.h"

namespace pelidor::tool {

// The stretches of a regular file that may hold data (offset, length), as
// Volume::DataExtents gives them, in the order of the file.
using Stretches = std::vector<std::pair<uint64_t, uint64_t>>;

// Lists them (after a failure, those before it). An interrupt ends the
// listing early: the caller asks Interrupted() first.
Status ListStretches(const Volume& volume, const ObjectStat& file, Stretches& stretches);
uint64_t DataBytes(const Stretches& stretches);
// Where the last stretch ends (0 when there is none).
uint64_t StretchesEnd(const Stretches& stretches);

// Why a chunked read ended before the stretches did.
struct ChunkStop {
  enum class Why {
    Interrupted,  // Interrupted() before a read
    Refused,      // a callback returned false
    ReadFailed,   // `error` at `offset`
    EndedEarly,   // the file has no bytes at `offset`
  };
  Why why;
  uint64_t offset = 0;
  Error error = Error::Io;
};

class ChunkedReader {
 public:
  using Take = std::function<bool(uint64_t offset, const uint8_t* data, size_t length)>;
  using Gap = std::function<bool(uint64_t offset, uint64_t length)>;

  // Reads of the volume's preferred size: large enough to be shared among
  // its read-ahead threads.
  explicit ChunkedReader(const Volume& volume) : volume_(volume), buffer_(volume.PreferredReadSize()) {}

  // Reads each stretch a chunk at a time, handing every chunk to `take`;
  // before a stretch that starts past the end of the one before it (or
  // past 0), the hole between goes to `gap` when there is one. nullopt
  // when every stretch was read.
  std::optional<ChunkStop> Read(const ObjectStat& file, const Stretches& stretches, const Take& take,
                                const Gap& gap = nullptr);

  // The buffer, free for the caller's own use between reads (zeros for a hole).
  std::vector<uint8_t>& Buffer() { return buffer_; }

 private:
  const Volume& volume_;
  std::vector<uint8_t> buffer_;
};

}  // namespace pelidor::tool
