// pelidor.places(): the facts `pelidor list` gives, from the same owner.
#include <string>
#include <vector>

#include "discovery/detect.h"
#include "paths.h"
#include "places/place_facts.h"
#include "volume_handle.h"

namespace py = pybind11;

namespace pelidor::python {
namespace {

py::object OrNone(const std::optional<std::string>& text) {
  return text ? AsCallerKind(*text, false) : py::object(py::none());
}

py::dict FactsDict(const PlaceFacts& f) {
  py::dict out;
  out["name"] = AsCallerKind(f.name, false);
  out["size"] = f.bytes;
  out["error"] = f.openError ? py::object(py::str(ErrorText(*f.openError))) : py::object(py::none());
  const bool known = !f.openError;
  out["opens"] = known && !f.rootError;
  out["root_error"] = f.rootError ? py::object(py::str(ErrorText(*f.rootError))) : py::object(py::none());
  out["format"] = known && !f.format.empty() ? py::object(py::str(f.format)) : py::object(py::none());
  out["block_size"] = known ? py::object(py::int_(f.blockSize)) : py::object(py::none());
  out["label"] = OrNone(f.label);
  out["uuid"] = OrNone(f.uuid);
  out["hash_recorded"] = known ? py::object(py::str(HashCodeName(f.hashRecorded))) : py::object(py::none());
  out["hash_detected"] = f.hashDetected == HashCode::Unknown ? py::object(py::none()) : py::str(HashCodeName(f.hashDetected));
  out["blocks"] = known ? py::object(py::int_(f.blocks)) : py::object(py::none());
  out["blocks_free"] = known ? py::object(py::int_(f.freeBlocks)) : py::object(py::none());
  out["blocks_used"] = known ? py::object(py::int_(f.blocks - f.freeBlocks)) : py::object(py::none());
  if (known) {
    py::dict journal;
    journal["transactions"] = f.journal.transactions;
    journal["blocks"] = f.journal.blocks;
    journal["ended_normally"] = f.journal.endedNormally;
    journal["end_reason"] = f.journal.endReason;
    journal["unreplayed"] =
        f.journal.unreplayed ? py::object(py::int_(*f.journal.unreplayed)) : py::object(py::none());
    out["journal"] = journal;
  } else {
    out["journal"] = py::none();
  }
  return out;
}

}  // namespace

py::list Places(const py::object& images) {
  std::vector<std::string> names;
  std::vector<std::pair<std::string, Error>> unopened;
  if (images.is_none()) {
    py::gil_scoped_release unlocked;
    DetectPartitions([&](const std::string& name) { names.push_back(name); },
                     [&](const std::string& place, Error why) { unopened.emplace_back(place, why); });
  } else {
    std::vector<std::string> places;
    for (const py::handle image : images) places.push_back(PathBytes(py::reinterpret_borrow<py::object>(image)));
    py::gil_scoped_release unlocked;
    for (const std::string& place : places) {
      std::vector<std::string> found = PartitionsIn(place);
      if (found.empty()) {
        // Holding no ReiserFS is no error; a place that does not open is.
        Result<SourcePtr> opened = OpenPartitionByName(place);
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
    for (const std::string& name : names) facts.push_back(DescribePlace(name, options));
    for (const auto& [place, why] : unopened) {
      PlaceFacts f;
      f.name = place;
      f.openError = why;
      facts.push_back(std::move(f));
    }
  }
  py::list out;
  for (const PlaceFacts& f : facts) out.append(FactsDict(f));
  return out;
}

}  // namespace pelidor::python
