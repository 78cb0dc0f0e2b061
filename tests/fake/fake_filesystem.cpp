/*
 * Answers file system calls from a parsed Script and records them through LogCall. Script::Resolve
 * turns a path into a node index; opening stores that index with a read offset, or a copy of a
 * directory listing, under a fresh handle, and the read, next and close calls find their state by
 * that handle. Release ends the instance: it reports and drops what is still open, and later calls
 * are logged as violations and get the failure answer. Exceptions are caught in the interface
 * methods so that they do not cross the library boundary.
 */
#include "fake_filesystem.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unistd.h>

#include "call_log_writer.h"

namespace pelidor::fake {

namespace {

// Building a std::string from a null pointer is undefined, so a null path is logged as "(null)".
std::string Text(const char* s) { return s == nullptr ? std::string("(null)") : std::string(s); }
std::string Num(uint64_t v) { return std::to_string(v); }

// Fills every byte first, so a caller that reads what the interface does not
// promise (or past the name's NUL) sees junk, not convenient zeros.
void FillEntry(DirEntry* out, const ScriptEntry& entry) {
  std::memset(out, 0xA5, sizeof *out);
  out->mode = entry.mode;
  out->size = entry.size;
  // A name as long as the array or longer is cut to its size, so a caller has to bound its read
  // instead of relying on a terminator.
  if (entry.name.size() >= sizeof out->name) {
    std::memcpy(out->name, entry.name.data(), sizeof out->name);  // no room for the NUL
  } else {
    std::memcpy(out->name, entry.name.data(), entry.name.size());
    out->name[entry.name.size()] = '\0';
  }
}

}  // namespace

FakeFileSystem::FakeFileSystem(std::shared_ptr<const Script> script, int imageFd)
    : script_(std::move(script)), imageFd_(imageFd) {}

// Release sets imageFd_ to -1 after closing it, so the descriptor is not closed a second time
// here.
FakeFileSystem::~FakeFileSystem() {
  if (!released_) LogViolation("instance never released");
  if (imageFd_ >= 0) ::close(imageFd_);
}

// Logs the violation itself, so a caller only has to skip its work on false. This relies on the
// object still being allocated after Release.
bool FakeFileSystem::Usable(const char* op) {
  if (!released_) return true;
  LogViolation(std::string(op) + " after Release");
  return false;
}

int FakeFileSystem::Stat(const char* path, DirEntry* entry) {
  try {
    LogCall("stat", {{"path", Text(path)}});
    if (!Usable("Stat") || path == nullptr || entry == nullptr) return 0;
    const int node = script_->Resolve(path);
    if (node < 0) return 0;
    // The root has no entry in a parent that could describe it, so it gets this fixed one.
    ScriptEntry described{"/", 040755, 0, node};
    const std::string p(path);
    const std::size_t slash = p.rfind('/');
    if (node != 0 && slash != std::string::npos) {
      // The parent of a path that resolved resolves too, so the index needs no check: "/a/b" gives
      // "/a", and "/a" gives "/".
      const int parent = script_->Resolve(slash == 0 ? "/" : p.substr(0, slash));
      for (const ScriptEntry& e : script_->nodes[static_cast<std::size_t>(parent)].entries) {
        if (e.node == node) described = e;
      }
    }
    FillEntry(entry, described);
    return 1;
  } catch (...) {
    return 0;
  }
}

void FakeFileSystem::Release() {
  try {
    LogCall("release");
    if (!Usable("Release")) return;
    // Set before the reports, so a second Release stops at Usable and does not report the handles
    // again.
    released_ = true;
    for (const auto& [handle, file] : files_) LogViolation("file handle " + Num(handle) + " open at Release");
    for (const auto& [handle, dir] : dirs_) LogViolation("directory handle " + Num(handle) + " open at Release");
    files_.clear();
    dirs_.clear();
    if (imageFd_ >= 0) ::close(imageFd_);
    imageFd_ = -1;
  } catch (...) {
  }
}

uint32_t FakeFileSystem::FileOpen(const char* path) {
  try {
    uint32_t handle = kInvalidHandle;
    if (Usable("FileOpen") && path != nullptr) {
      const int node = script_->Resolve(path);
      if (node >= 0 && !script_->nodes[static_cast<std::size_t>(node)].isDirectory) {
        const ScriptNode& file = script_->nodes[static_cast<std::size_t>(node)];
        // Attempts are counted per node, not per path, so links to one file share the count. With
        // openFailures 2, attempts 1 and 2 fail and attempt 3 gets a handle; with -1 the test
        // below fails every time.
        const int64_t attempt = ++openings_[node];
        if (file.openFailures >= 0 && attempt > file.openFailures) {
          handle = NewHandle();
          files_[handle] = {node, 0};
        }
      }
    }
    LogCall("fileopen", {{"path", Text(path)}, {"handle", handle == kInvalidHandle ? "fail" : Num(handle)}});
    return handle;
  } catch (...) {
    return kInvalidHandle;
  }
}

int FakeFileSystem::FileRead(uint32_t handle, void* buffer, uint32_t capacity, uint32_t* count) {
  try {
    uint32_t delivered = 0;
    int result = 0;
    auto it = files_.find(handle);
    if (!Usable("FileRead")) {
    } else if (it == files_.end()) {
      LogViolation("FileRead on unknown handle " + Num(handle));
    } else if (buffer == nullptr && capacity != 0) {
      LogViolation("FileRead into a null buffer");
    } else {
      const ScriptNode& file = script_->nodes[static_cast<std::size_t>(it->second.node)];
      // The offset never passes the length, so the subtraction cannot wrap. With length 10, chunk
      // 4 and capacity 100, reads deliver 4, 4, 2 and then 0 bytes; the read at the end still
      // returns 1, and only the zero count marks it.
      uint64_t n = std::min<uint64_t>(capacity, file.length - it->second.offset);
      if (file.chunk != 0) n = std::min<uint64_t>(n, file.chunk);
      ReadContent(file, it->second.offset, n, static_cast<unsigned char*>(buffer));
      it->second.offset += n;
      delivered = static_cast<uint32_t>(n);
      result = 1;
    }
    // Written on failure too, so the caller does not see a stale count.
    if (count != nullptr) *count = delivered;
    LogCall("fileread", {{"handle", Num(handle)}, {"capacity", Num(capacity)}, {"count", Num(delivered)}});
    return result;
  } catch (...) {
    if (count != nullptr) *count = 0;
    return 0;
  }
}

void FakeFileSystem::FileClose(uint32_t handle) {
  try {
    LogCall("fileclose", {{"handle", Num(handle)}});
    if (!Usable("FileClose")) return;
    // NewHandle counts upwards and does not hand out a closed number again, so a second close
    // finds nothing to erase.
    if (files_.erase(handle) == 0) LogViolation("FileClose of unknown or closed handle " + Num(handle));
  } catch (...) {
  }
}

uint32_t FakeFileSystem::DirOpen(const char* path) {
  try {
    uint32_t handle = kInvalidHandle;
    if (Usable("DirOpen") && path != nullptr) {
      const int node = script_->Resolve(path);
      if (node >= 0) {
        const ScriptNode& dir = script_->nodes[static_cast<std::size_t>(node)];
        if (dir.isDirectory && !dir.openFails) {
          handle = NewHandle();
          // The handle owns its copy of the listing and its position, so two handles on one
          // directory advance independently.
          dirs_[handle] = {script_->Listing(node), 0, dir.endsDamaged};
        }
      }
    }
    LogCall("diropen", {{"path", Text(path)}, {"handle", handle == kInvalidHandle ? "fail" : Num(handle)}});
    return handle;
  } catch (...) {
    return kInvalidHandle;
  }
}

int FakeFileSystem::DirNext(uint32_t handle, DirEntry* entry) {
  try {
    int result = 0;
    auto it = dirs_.find(handle);
    if (!Usable("DirNext")) {
    } else if (it == dirs_.end()) {
      LogViolation("DirNext on unknown handle " + Num(handle));
    } else if (entry != nullptr && it->second.next < it->second.listing.size()) {
      FillEntry(entry, it->second.listing[it->second.next++]);
      result = 1;
    } else if (entry != nullptr) {
      std::memset(entry, 0, sizeof *entry);  // the end marker
      // The result is 0 at either kind of end; only this field tells a damaged listing from a
      // complete one.
      entry->reserved = it->second.endsDamaged ? 1 : 0;
    }
    LogCall("dirnext", {{"handle", Num(handle)}, {"result", Num(static_cast<uint64_t>(result))}});
    return result;
  } catch (...) {
    return 0;
  }
}

void FakeFileSystem::DirClose(uint32_t handle) {
  try {
    LogCall("dirclose", {{"handle", Num(handle)}});
    if (!Usable("DirClose")) return;
    if (dirs_.erase(handle) == 0) LogViolation("DirClose of unknown or closed handle " + Num(handle));
  } catch (...) {
  }
}

int FakeFileSystem::ReadLink(const char* path, char* /*buffer*/, uint32_t /*capacity*/, uint32_t* count) {
  try {
    LogCall("readlink", {{"path", Text(path)}});
    // Called just for the violation it may log; the answer is 0 either way.
    Usable("ReadLink");
    if (count != nullptr) *count = 0;
    return 0;  // the scripts hold no symlinks
  } catch (...) {
    return 0;
  }
}

// Pushes a whole file into the sink: Accept gets the size first and may refuse with 0, then Write
// gets the blocks in order. The "extract" record comes last, after the "accept" and "write"
// records it caused.
int FakeFileSystem::FileExtract(const char* path, DataSink* sink) {
  try {
    int result = 0;
    if (Usable("FileExtract") && path != nullptr && sink != nullptr) {
      const int node = script_->Resolve(path);
      if (node >= 0 && !script_->nodes[static_cast<std::size_t>(node)].isDirectory) {
        const ScriptNode& file = script_->nodes[static_cast<std::size_t>(node)];
        // The 64-bit length travels as two halves: 5368709120 bytes (5 GiB) give high 1 and low
        // 1073741824.
        const uint32_t low = static_cast<uint32_t>(file.length);
        const uint32_t high = static_cast<uint32_t>(file.length >> 32);
        const int answer = sink->Accept(low, high);
        LogCall("accept", {{"low", Num(low)}, {"high", Num(high)}, {"answer", std::to_string(answer)}});
        if (answer != 0) {
          // A failing extraction still delivers its first extractAfter bytes, capped at the file's
          // length, and only then returns 0.
          const uint64_t end = file.extractFails ? std::min(file.extractAfter, file.length) : file.length;
          const uint64_t piece = file.chunk != 0 ? file.chunk : 65536;
          // One buffer serves all blocks and is no larger than the data needs. A file of 150000
          // bytes without a chunk size arrives as 65536, 65536 and 18928 bytes; an empty file
          // causes no Write at all.
          std::vector<unsigned char> block(static_cast<std::size_t>(std::min(piece, std::max<uint64_t>(end, 1))));
          for (uint64_t offset = 0; offset < end;) {
            const uint64_t n = std::min<uint64_t>(block.size(), end - offset);
            ReadContent(file, offset, n, block.data());
            sink->Write(block.data(), static_cast<uint32_t>(n));
            LogCall("write", {{"length", Num(n)}});
            offset += n;
          }
          result = file.extractFails ? 0 : 1;
        }
      }
    }
    LogCall("extract", {{"path", Text(path)}, {"result", Num(static_cast<uint64_t>(result))}});
    return result;
  } catch (...) {
    return 0;
  }
}

}  // namespace pelidor::fake
