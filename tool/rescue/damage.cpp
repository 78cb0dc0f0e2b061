// pelidor damage: which entries the unreadable areas of a disk hit, and
// which tree nodes could not be read with what they hide.
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "commands.h"
#include "disk/library_reports.h"
#include "disk/open.h"
#include "disk/walk.h"
#include "messages.h"
#include "output.h"
#include "rescue/tree_survey.h"
#include "text.h"

namespace pelidor::tool {
namespace {

// One path in the report. `bytes` can stay 0 while `problems` is filled, as when only a listing is
// damaged.
struct Hit {
  std::string path;
  uint64_t bytes = 0;  // file bytes that cannot be read
  std::vector<std::string> problems;
};

std::string Bytes(uint64_t n) { return n == 1 ? "1 byte" : std::to_string(n) + " bytes"; }

// Checks every object the walk hands on against the survey.
class DamageVisitor final : public TreeVisitor {
 public:
  // `start` is the path the walk starts at; `startIsDirectory` false: the
  // walk hands on that one object.
  DamageVisitor(const Volume& volume, const TreeSurvey& survey, std::string start, bool startIsDirectory)
      : volume_(volume), survey_(survey), start_(std::move(start)), startIsDirectory_(startIsDirectory) {}

  // Records the directory's path under its object id before checking it, so that DirectoryNamed
  // can later put a name to a lost node's keys. A damaged directory still returns true.
  bool EnterDirectory(const std::string& path, const std::string&, const ObjectStat& dir) override {
    directories_[dir.key.objectId] = Full(path);
    Check(path, dir);
    return true;
  }
  void LeaveDirectory(const std::string&, const ObjectStat&) override {}
  void Object(const std::string& path, const std::string&, const ObjectStat& object) override { Check(path, object); }
  void Refused(const std::string& path, const std::string& why) override { Note(path).problems.push_back(why); }
  void Renamed(const std::string& diskPath, const std::string& path, const std::string&) override {
    // Noted under the name on the disk, while the message quotes the last component of the
    // replacement path. With no slash, rfind gives npos, and adding 1 wraps to 0, so the whole
    // path is quoted.
    Note(diskPath).problems.push_back("damaged: a name that cannot be stored; copy and tar store it as \"" +
                                      path.substr(path.rfind('/') + 1) + "\"");
  }
  bool Stopped() const override { return false; }

  const std::vector<Hit>& hits() const { return hits_; }
  // The directory with object id `id`, as the walk reached it.
  std::string DirectoryNamed(uint32_t id) const {
    auto found = directories_.find(id);
    return found != directories_.end() ? found->second : "";
  }

 private:
  // Collects the object's data blocks, asks the survey which of them cannot be read, and turns the
  // answers into problem texts.
  void Check(const std::string& path, const ObjectStat& object) {
    const ObjectBlocks blocks = survey_.Blocks(object);
    std::vector<uint32_t> data;
    for (const ObjectPiece& piece : blocks.pieces)
      if (piece.kind == PieceKind::Data) data.push_back(piece.block);
    // The binary search below relies on this list being in ascending order.
    const std::vector<uint32_t> failed = survey_.Unreadable(data);
    // Starts from the bytes already counted as lost with the object's items, then adds the
    // unreadable part of each piece whose block failed.
    uint64_t bytes = blocks.bytesLost;
    for (const ObjectPiece& piece : blocks.pieces)
      if (piece.kind == PieceKind::Data && std::binary_search(failed.begin(), failed.end(), piece.block))
        bytes += survey_.UnreadableBytes(piece.block, piece.length);
    std::vector<std::string> problems;
    if (blocks.statDataLost) problems.push_back("its stat data may lie in a tree node that cannot be read");
    if (object.IsDirectory() && blocks.itemsLost) problems.push_back("part of its listing lies in a tree node that cannot be read");
    // At most one branch of this chain speaks. A byte count is the most exact and goes first; lost
    // items of a non-directory are named only when no bytes could be counted.
    if (bytes != 0) {
      problems.push_back("data: " + Bytes(bytes) + " of " + std::to_string(object.size) + " cannot be read");
    } else if (!object.IsDirectory() && blocks.itemsLost) {
      problems.push_back("part of its items lie in a tree node that cannot be read");
    } else if (object.IsDirectory() && !failed.empty()) {
      problems.push_back(std::to_string(failed.size()) + " of its blocks cannot be read");
    }
    for (std::string& problem : Attributes(volume_, object).problems) problems.push_back(std::move(problem));
    // Leaves before Note is called, so an object without problems never becomes a hit and the exit
    // status can rest on the list being empty.
    if (problems.empty()) return;
    Hit& hit = Note(path);
    // Added rather than assigned, because Note may return a hit that already exists for this path.
    hit.bytes += bytes;
    for (std::string& problem : problems) hit.problems.push_back(std::move(problem));
  }

  std::string Full(const std::string& path) const {
    // An empty path, "." and a walk over a single object all stand for the start itself.
    if (path.empty() || path == "." || !startIsDirectory_) return start_;
    return JoinPath(start_, path);
  }

  Hit& Note(const std::string& path) {
    const std::string full = Full(path);
    // Compares with the last hit only, so problems noted one after another for a path share one
    // entry, in the order of the walk. The returned reference holds only until the next hit is
    // added, as the vector may move its elements.
    if (hits_.empty() || hits_.back().path != full) hits_.push_back({full, 0, {}});
    return hits_.back();
  }

  // Held by reference: the volume and the survey must outlive the visitor.
  const Volume& volume_;
  const TreeSurvey& survey_;
  const std::string start_;
  const bool startIsDirectory_;
  std::vector<Hit> hits_;
  std::map<uint32_t, std::string> directories_;
};

std::string Join(const std::vector<std::string>& parts, const char* separator) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : separator) + part;
  return text;
}

// Where a lost node's keys lie, as the directories the walk reached name it.
std::string Under(const LostNode& node, const DamageVisitor& visitor) {
  // Directory names are known only once the walk has passed them, so this is to be called after
  // Walk. An id that was not reached gives an empty string and is shown as a number.
  const std::string first = visitor.DirectoryNamed(node.firstDirId);
  const std::string last = visitor.DirectoryNamed(node.lastDirId);
  std::string where = node.firstDirId == 0 ? "at the start of the tree"
                      : first.empty()      ? "under the directory with id " + std::to_string(node.firstDirId) + " (not reached)"
                                           : "under " + first;
  // A node whose keys span several directories names both ends: "under /a and on to /b".
  // UINT32_MAX as the last id means there is no upper bound.
  if (node.lastDirId != node.firstDirId) {
    where += node.lastDirId == UINT32_MAX ? " and on to the end of the tree"
             : last.empty()               ? " and on to the directory with id " + std::to_string(node.lastDirId)
                                          : " and on to " + last;
  }
  return where;
}

std::string LostText(const LostNode& node, const std::string& under) {
  // Level 1 is a leaf; a higher level hides a whole subtree, whose leaf count is an estimate.
  const std::string what = node.level == 1 ? "a leaf " + under + " cannot be read"
                                           : "a subtree of about " + std::to_string(node.leavesAbout) + " leaves " +
                                                 under + " is unreachable";
  return what + kSalvageMayFind;
}

const char* ErrorWord(Error error) { return error == Error::Io ? "read error" : "damaged"; }

}  // namespace

// Surveys the tree first, then walks the entries against that survey, and reports hits, lost nodes
// and area faults in that order. It needs at least one operand, as operands[0] is read unchecked.
int RunDamage(const DamageOptions& options, const Operands& operands) {
  auto opened = OpenNamed(operands[0], options);
  if (!opened) return kFailed;
  const Volume& volume = *opened->volume;
  const std::string start = PathOperand(operands);
  Result<TreeSurvey> survey = TreeSurvey::Take(volume);
  if (!survey) {
    Complain(operands[0], survey.error() == Error::Unsupported ? kDamageNotUnderSalvage : DiskErrorText(survey.error()));
    return kFailed;
  }
  auto object = volume.Lookup(start);
  // Reported paths begin with a slash, so "home" becomes "/home". A failed lookup counts as a
  // directory start, since there is no object to ask.
  DamageVisitor visitor(volume, *survey, start.empty() || start[0] != '/' ? "/" + start : start,
                        !object || object->IsDirectory());
  if (object) {
    Walk(volume, start, *object, visitor);
  } else {
    // The empty path stands for the start, so a failed lookup becomes a hit there and the lost
    // nodes and areas are still reported.
    visitor.Refused("", DiskErrorText(object.error()));
  }
  const bool json = options.json;
  std::string out = json ? "{\"entries\": [" : "";
  bool first = true;
  for (const Hit& hit : visitor.hits()) {
    if (json) {
      // The separator goes before each element but the first, which keeps the JSON free of a
      // trailing comma.
      out += std::string(first ? "\n" : ",\n") + "  {\"path\": " + JsonString(hit.path) +
             ", \"bytes\": " + std::to_string(hit.bytes) + ", \"problems\": [";
      for (size_t i = 0; i < hit.problems.size(); ++i) out += (i ? ", " : "") + JsonString(hit.problems[i]);
      out += "]}";
    } else {
      out += TerminalSafe(hit.path) + ": " + Join(hit.problems, "; ") + "\n";
    }
    first = false;
  }
  // The line break is added only after an element, so an empty list closes as "[]".
  if (json) out += std::string(first ? "" : "\n") + "], \"nodes\": [";
  first = true;
  for (const LostNode& node : survey->Lost()) {
    const std::string under = Under(node, visitor);
    if (json) {
      out += std::string(first ? "\n" : ",\n") + "  {\"block\": " + std::to_string(node.block) +
             ", \"level\": " + std::to_string(node.level) + ", \"error\": " + JsonString(ErrorWord(node.error)) +
             ", \"leaves\": " + std::to_string(node.leavesAbout) + ", \"problem\": " + JsonString(LostText(node, under)) +
             "}";
    } else {
      out += "tree node " + std::to_string(node.block) + " (level " + std::to_string(node.level) + ", " +
             ErrorWord(node.error) + "): " + TerminalSafe(LostText(node, under)) + "\n";
    }
    first = false;
  }
  const std::vector<AreaFault> faults = survey->OwnAreaFaults();
  if (json) out += std::string(first ? "" : "\n") + "], \"areas\": [";
  first = true;
  for (const AreaFault& fault : faults) {
    if (json) {
      out += std::string(first ? "\n" : ",\n") + "  {\"what\": " + JsonString(fault.what) +
             ", \"block\": " + std::to_string(fault.block) + "}";
    } else {
      out += fault.what + " (block " + std::to_string(fault.block) + "): cannot be read\n";
    }
    first = false;
  }
  if (json) out += std::string(first ? "" : "\n") + "]}\n";
  if (!Out(out)) return kFailed;
  // Damage found gives kFailed even though the report itself was written; kDone means all three
  // lists are empty.
  return visitor.hits().empty() && survey->Lost().empty() && faults.empty() ? kDone : kFailed;
}

}  // namespace pelidor::tool
