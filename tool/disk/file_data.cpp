/*
 * Carries a regular file's bytes to a callback and steps over its holes. ListStretches collects
 * the ranges that may hold data, and ChunkedReader::Read takes them in that order through one
 * reused buffer. Both watch for an interrupt as they go.
 */
#include "disk/file_data.h"

#include <algorithm>

#include "transfer/interrupt.h"

namespace pelidor::tool {

Status ListStretches(const Volume& volume, const ObjectStat& file, Stretches& stretches) {
  stretches.clear();
  return volume.DataExtents(file, [&](uint64_t offset, uint64_t length) {
    stretches.emplace_back(offset, length);
    return !Interrupted();
  });
}

uint64_t DataBytes(const Stretches& stretches) {
  uint64_t bytes = 0;
  for (const auto& [offset, length] : stretches) bytes += length;
  return bytes;
}

uint64_t StretchesEnd(const Stretches& stretches) {
  return stretches.empty() ? 0 : stretches.back().first + stretches.back().second;
}

std::optional<ChunkStop> ChunkedReader::Read(const ObjectStat& file, const Stretches& stretches, const Take& take,
                                             const Gap& gap) {
  using Why = ChunkStop::Why;
  uint64_t at = 0;  // the end of the stretch before
  for (const auto& [start, length] : stretches) {
    // Stretches (0, 4096) and (8192, 100) give gap(4096, 4096). A hole after the last stretch is
    // not handed out.
    if (gap && start > at && !gap(at, start - at)) return ChunkStop{Why::Refused};
    for (uint64_t offset = start; offset < start + length;) {
      if (Interrupted()) return ChunkStop{Why::Interrupted, offset};
      const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), start + length - offset));
      auto n = volume_.ReadFile(file, offset, buffer_.data(), want);
      if (!n) return ChunkStop{Why::ReadFailed, offset, n.error()};
      if (*n == 0) return ChunkStop{Why::EndedEarly, offset};
      if (!take(offset, buffer_.data(), *n)) return ChunkStop{Why::Refused, offset};
      // Moves by what was read, not by want, so a short read goes on where it stopped.
      offset += *n;
    }
    at = start + length;
  }
  return std::nullopt;
}

}  // namespace pelidor::tool
