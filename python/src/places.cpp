// pelidor.places(): the facts `pelidor list` gives, from the same owner.
#include <string>
#include <vector>

#include "discovery/detect.h"
#include "discovery/place_mapfile.h"
#include "paths.h"
#include "places/place_facts.h"
#include "volume_handle.h"

namespace py = pybind11;

namespace pelidor::python {
namespace {

// Decoding goes through AsCallerKind, so bytes that are not valid text do not make the whole
// listing fail.
py::object OrNone(const std::optional<std::string>& text) {
  return text ? AsCallerKind(*text, false) : py::object(py::none());
}

// `value` is built before the call even when `known` is false, so its expression must be valid in
// both cases; it is then dropped for None.
py::object Known(bool known, py::object value) { return known ? std::move(value) : py::object(py::none()); }

// Needs the GIL, as it builds Python objects. Superblock facts become None when the superblock was
// not read, so that a default number is not taken for a fact.
py::dict FactsDict(const PlaceFacts& f) {
  py::dict out;
  const bool super = f.superBlockRead;
  const bool opened = f.volumeOpened;
  out["name"] = AsCallerKind(f.name, false);
  out["state"] = Known(!f.state.empty(), py::str(f.state));
  out["size"] = f.bytes;
  // The inner test guards the dereference, because this argument is evaluated when there is no
  // error too.
  out["error"] = Known(f.openError.has_value(), py::str(f.openError ? ErrorText(*f.openError) : ""));
  // An opened volume whose root cannot be read counts as not opening; "root_error" then tells why.
  out["opens"] = opened && !f.rootError;
  out["root_error"] = Known(f.rootError.has_value(), py::str(f.rootError ? ErrorText(*f.rootError) : ""));
  out["format"] = Known(super && !f.format.empty(), py::str(f.format));
  out["block_size"] = Known(super, py::int_(f.blockSize));
  out["label"] = OrNone(f.label);
  out["uuid"] = OrNone(f.uuid);
  out["hash_recorded"] = Known(super, py::str(HashCodeName(f.hashRecorded)));
  out["hash_detected"] = Known(opened && f.hashDetected != HashCode::Unknown, py::str(HashCodeName(f.hashDetected)));
  out["blocks"] = Known(super, py::int_(f.blocks));
  out["blocks_free"] = Known(super, py::int_(f.freeBlocks));
  out["blocks_used"] = Known(super, py::int_(f.blocks - f.freeBlocks));
  if (opened) {
    py::dict journal;
    journal["transactions"] = f.journal.transactions;
    journal["blocks"] = f.journal.blocks;
    journal["ended_normally"] = f.journal.endedNormally;
    journal["end_reason"] = f.journal.endReason;
    journal["fell_back"] = f.journal.fellBack;
    // value_or keeps the unused argument valid when the count is absent, and Known turns that case
    // into None.
    journal["unreplayed"] = Known(f.journal.unreplayed.has_value(), py::int_(f.journal.unreplayed.value_or(0)));
    out["journal"] = journal;
  } else {
    out["journal"] = py::none();
  }
  return out;
}

}  // namespace

py::list Places(const py::object& images) {
  // As pelidor list: PELIDOR_MAPFILE maps the one place PELIDOR_DISKS names.
  std::string mapfileError;
  auto mapfile = MapfileFromEnvironment(&mapfileError);
  if (!mapfile) throw py::value_error(mapfileError);
  // Points into `mapfile`, which must therefore stay alive until the last DescribePlace call
  // below.
  const PlaceMapfile* mapped = *mapfile ? &**mapfile : nullptr;
  std::vector<std::string> names;
  std::vector<std::pair<std::string, Error>> unopened;
  if (images.is_none()) {
    py::gil_scoped_release unlocked;
    DetectPartitions([&](const std::string& name) { names.push_back(name); },
                     [&](const std::string& place, Error why) { unopened.emplace_back(place, why); }, mapped);
  } else {
    std::vector<std::string> places;
    // All paths are converted while the GIL is still held; the loop after it handles plain strings
    // only.
    for (const py::handle image : images) places.push_back(PathBytes(py::reinterpret_borrow<py::object>(image)));
    py::gil_scoped_release unlocked;
    for (const std::string& place : places) {
      std::vector<std::string> found = PartitionsIn(place, mapped);
      if (found.empty()) {
        // Holding no ReiserFS is no error; a place that does not open is.
        Result<NamedPartition> opened = OpenPartition(place, mapped);
        if (!opened && opened.error() != Error::Corrupt && opened.error() != Error::Unsupported)
          unopened.emplace_back(place, opened.error());
      }
      names.insert(names.end(), found.begin(), found.end());
    }
  }
  std::vector<PlaceFacts> facts;
  {
    py::gil_scoped_release unlocked;
    const VolumeOptions options = VolumeOptions::FromEnvironment();
    for (const std::string& name : names) facts.push_back(DescribePlace(name, options, mapped));
    // Places that failed to open follow the described ones, with just a name and an error set.
    for (const auto& [place, why] : unopened) {
      PlaceFacts f;
      f.name = place;
      f.openError = why;
      facts.push_back(std::move(f));
    }
  }
  // The GIL is held again here, the scope above having ended, so the dicts can be built.
  py::list out;
  for (const PlaceFacts& f : facts) out.append(FactsDict(f));
  return out;
}

}  // namespace pelidor::python
