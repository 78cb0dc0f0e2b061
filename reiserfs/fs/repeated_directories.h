// A damaged directory can name one of its subdirectories twice, under two
// names that both resolve (each passes LookupIn's ".." check). A walk that
// entered both would read that subtree twice, and where every level does
// it, 2^depth times. The first entry keeps the directory; each later one is
// its repeat: listed as an entry whose object cannot be read (its key
// alone), so that no walk enters it, and not found by its name either.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/cxx_api.h"
#include "fs/volume.h"

namespace pelidor {

class PELIDOR_CXX_API RepeatedDirectories {
 public:
  explicit RepeatedDirectories(const ObjectStat& dir) : dir_(dir.key) {}

  // The repeats among the whole listing of `dir` (what it reaches, when it
  // meets damage).
  static RepeatedDirectories Of(const Volume& volume, const ObjectStat& dir);

  // Takes `entry`, the next of the listing of the directory read from its
  // start: true when an entry before it names the same subdirectory. An
  // entry taken again (a listing resumed at an earlier cookie gives it
  // again) is answered as the first time.
  bool Repeats(const ListedEntry& entry);

  // Whether `name`, found to name subdirectory `key`, is the name of a
  // repeat taken so far.
  bool IsRepeat(std::string_view name, const ObjectKey& key) const;

  // `entry`, a repeat, as the listing shows it: unreadable, its key alone.
  static ListedEntry AsRepeat(const ListedEntry& entry);

 private:
  ObjectKey dir_;
  // Subdirectory key -> the cookie of the first entry naming it: one per
  // subdirectory listed.
  std::unordered_map<ObjectKey, uint32_t> first_;
  // The repeats' names and what they name; few: only damage makes them.
  std::unordered_map<std::string, ObjectKey> repeatNames_;
};

}  // namespace pelidor
