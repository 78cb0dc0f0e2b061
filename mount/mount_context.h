// What every operation of the mount works on: the volume, the nodes the
// kernel holds, the work ahead of its readers and the names of damaged
// directories. The session's user data; it outlives the session.
#pragma once

#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>

#include "ahead_options.h"
#include "fs/volume.h"
#include "inode_table.h"
#include "listing_ahead.h"
#include "prefill.h"
#include "renamed_entries.h"
#include "repeated_subdirectories.h"
#include "stream_ahead.h"

namespace pelidor::mount {

struct MountContext {
  MountContext(const Volume& v, const ObjectStat& root, std::string resolvedMountPoint, const AheadOptions& ahead)
      : volume(v),
        table(root),
        blockSize(v.Super().blockSize),
        mountPoint(std::move(resolvedMountPoint)),
        prefill(v, ahead.prefill),
        listingAhead(v, ahead.listings),
        stream(v, ahead.stream),
        renamed(v),
        repeats(v) {}
  const Volume& volume;
  InodeTable table;
  uint32_t blockSize;
  // The kernel opens files and directories without asking (set at init
  // when it can): nothing about an open can differ on a read-only disk.
  std::atomic<bool> zeroMessageOpen{false};
  // Where the mount is (resolved), for the kernel's read-ahead set on the
  // first request after INIT.
  std::string mountPoint;
  std::once_flag kernelReadahead;
  // -o acl (the default): the kernel enforces POSIX ACLs on access; -o noacl:
  // the mode alone. ACLs are served as attributes either way.
  bool enforceAcls = true;
  // Stores a directory's files in the kernel's cache ahead of a reader.
  Prefill prefill;
  // Lists the directories a walk comes to next before it asks.
  ListingAhead listingAhead;
  // Stores a large file's next bytes ahead of a reader, side by side.
  StreamAhead stream;
  // The stored names of damaged directories' entries.
  RenamedEntries renamed;
  // A subdirectory named twice in one directory is entered by its first name only.
  RepeatedSubdirectories repeats;
  // Directories whose listing met damage in a reply that still delivered
  // entries (the listing goes on past damage): the end of that listing
  // answers EIO instead, so the reader learns that it is incomplete. A
  // listing from the start clears the mark.
  std::mutex damagedListingsMutex;
  std::unordered_set<fuse_ino_t> damagedListings;
};

}  // namespace pelidor::mount
