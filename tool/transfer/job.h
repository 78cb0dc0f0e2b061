// The frame copy and tar share: the status line, the walk, the end.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fs/volume.h"
#include "disk/file_data.h"
#include "disk/open.h"
#include "options.h"
#include "transfer/progress.h"

namespace pelidor::tool {

// What a job reads: partition NAME (the first operand), opened, and PATH
// (the second; / when there is none) looked up. nullopt after a message.
struct JobSource {
  std::unique_ptr<Opened> opened;
  std::string path;
  ObjectStat start;
};
std::optional<JobSource> OpenJobSource(const TransferOptions& options, const Operands& operands);

// Counts the source's tree first when the status line is drawn (a terminal on
// standard error, or --progress; never with -q), runs `work`, then prints
// the summary ("VERB N files ... WHERE"). `interrupted` runs after Ctrl-C.
// The exit status: 0 when nothing failed and the work ran to its end; 130
// or 143 when SIGINT or SIGTERM ended it.
int RunJob(const TransferOptions& options, const JobSource& source, const std::function<void(Report&, Progress&)>& work, const char* verb, const std::string& where,
           const std::function<void()>& interrupted);

// The stretches of a file to copy (disk/file_data.h); false, with the
// problem as the summary shows it, when they cannot be listed (damage in
// the file's items) or the program is interrupted.
bool CopyStretches(const Volume& volume, const ObjectStat& file, Stretches& stretches, std::string& problem);
// Reads the stretches through `reader`, handing each chunk to `take`; false
// when `take` does (its problem is its own to set) or, with `problem` set,
// when a read fails or an interrupt comes.
bool ReadStretches(ChunkedReader& reader, const ObjectStat& file, const Stretches& stretches,
                   const ChunkedReader::Take& take, std::string& problem);
// A read that failed or found the file ending early, as the summary shows it.
std::string ReadStopText(const ChunkStop& stop);

// The unit a run of zeros must fill to stay a hole in a copy.
inline constexpr size_t kHolePiece = 4096;
// The runs of a chunk a copy writes: all of it, or (`holes`) all but its
// pieces of kHolePiece bytes that hold only zeros, which stay holes. Each
// run goes to `write(at, length)`; false as soon as `write` returns false.
bool ForEachDataRun(const uint8_t* data, size_t length, bool holes,
                    const std::function<bool(size_t at, size_t length)>& write);

}  // namespace pelidor::tool
