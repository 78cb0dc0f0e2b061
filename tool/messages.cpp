/*
 * Turns error codes, counts and names into the one-line texts users read, and prints them on
 * standard error. DiskErrorText is the core that many of the other builders wrap. It depends on
 * two file-wide variables, so ReadingThrough has to be called for a partition before texts about
 * it are built, and the latest call governs them. IsTreeDamage works the other way round and
 * recognises finished texts by how they begin, which ties it to the wording used here.
 */
#include "messages.h"

#include <cstdio>
#include <cstring>

#include "format/object.h"

namespace pelidor::tool {
namespace {

// Set when the opened partition is shorter than its file system: a read
// that fails is then most likely one past the end.
std::string cutShortText;
// How a listing that stopped short begins.
constexpr const char* kListingIncomplete = "listing incomplete";
// Set when it is read through a rescue mapfile: a read that fails is then
// most likely one of bytes the imaging run did not get.
bool throughMapfile = false;

// Joins with a comma and a space: {"a", "b"} gives "a, b", and an empty list gives an empty
// string.
std::string Listed(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& n : names) list += (list.empty() ? "" : ", ") + n;
  return list;
}

}  // namespace

void Complain(const std::string& line) { std::fprintf(stderr, "pelidor: %s\n", line.c_str()); }
// Goes through the one-string form, so the "pelidor: " prefix and the newline are added in one
// place.
void Complain(const std::string& what, const std::string& why) { Complain(what + ": " + why); }

std::string UnknownCommand(const std::string& word) { return "unknown command " + word; }
std::string UnknownOption(const std::string& option, const char* command) {
  return "unknown option " + option + " for " + command;
}
std::string TakesNoValue(const std::string& option) { return "option " + option + " takes no value"; }
std::string NeedsValue(const std::string& option) { return "option " + option + " needs a value"; }
std::string ExpectedOperands(const char* operands) { return std::string("expected ") + operands; }
std::string UnknownPlanScope(const std::string& what) {
  return "--what takes metadata, used or a path starting with '/', not " + what;
}

// Both values are replaced together, so nothing said of an earlier partition lingers. An empty
// `cutShort` turns the override in DiskErrorText off.
void ReadingThrough(bool mapfile, const std::string& cutShort) {
  throughMapfile = mapfile;
  cutShortText = cutShort;
}

std::string ReadErrorText(bool mapped) {
  return mapped ? "read error: the mapfile marks these bytes unread" : "read error on the disk";
}

std::string DiskErrorText(Error error) {
  // Comes before the switch because it outranks it: on a shortened partition these three errors
  // all get the same text. Other errors, such as NotFound, keep their own wording even then.
  if (!cutShortText.empty() && (error == Error::OutOfRange || error == Error::Corrupt || error == Error::Io))
    return cutShortText;
  switch (error) {
    case Error::NotFound:
      return "no such file or directory";
    case Error::NotDirectory:
      return kNotADirectory;
    case Error::NotRegular:
      return kNotRegular;
    case Error::NotSymlink:
      return kNotSymlink;
    case Error::OutOfRange:
      // Reached only when no cut-short text is set, since the test above takes OutOfRange
      // otherwise.
      return "cut short: the partition ends before the data it refers to";
    case Error::Corrupt:
    // A loop is worded as damage too, with ErrorText telling it from Corrupt.
    case Error::Loop:
      return std::string("damaged: ") + ErrorText(error);
    case Error::Io:
      return ReadErrorText(throughMapfile);
    default:
      return ErrorText(error);
  }
}

// CutShort(1000, 4000) gives "cut short: the partition holds 1000 of its file system's 4000
// bytes".
std::string CutShort(uint64_t holds, uint64_t needs) {
  return "cut short: the partition holds " + std::to_string(holds) + " of its file system's " + std::to_string(needs) +
         " bytes";
}

// With no cut-short text and no mapfile, AtByte(Error::Io, 4096) gives "read error on the disk at
// byte 4096".
std::string AtByte(Error error, uint64_t offset) { return DiskErrorText(error) + " at byte " + std::to_string(offset); }
std::string InItems(Error error) { return DiskErrorText(error) + " in the file's items"; }
std::string FileEndsAt(uint64_t offset) { return "damaged: the file ends at byte " + std::to_string(offset); }

// Takes the errno value as an argument instead of reading errno, so calls made in between cannot
// change the reason given.
std::string CannotBeOpened(int error) { return std::string("cannot be opened: ") + std::strerror(error); }
std::string IsCompressed(const char* kind) { return std::string("is compressed (") + kind + "): decompress it first"; }
std::string PlaceProblemText(const std::string& place, const std::string& why) { return place + " " + why; }
std::string NoSuchPartitionIn(const std::string& place, const std::vector<std::string>& found) {
  return "no such partition; " + place + " has " + Listed(found);
}
std::string NoPartitionIn(const std::string& place) {
  return "no such partition: " + place + " holds no ReiserFS partition";
}
std::string HasPartitions(const std::vector<std::string>& found) { return "has partitions " + Listed(found); }
std::string DoesNotOpen(Error error) { return "the partition does not open: " + DiskErrorText(error); }
// The reason in parentheses is worded as a read error through DiskErrorText, so it too becomes the
// mapfile or cut-short text when one applies.
std::string JournalUnreadable() {
  return "the partition does not open: the journal cannot be read (" + DiskErrorText(Error::Io) +
         "); PELIDOR_NO_REPLAY=1 reads the partition as it was last written, without the journal's transactions";
}

// rfind with position 0 matches only at the very start, so the same words further inside a text do
// not count. The first test rebuilds the text for Corrupt under the present ReadingThrough
// setting, so `why` must have been worded under that same setting. While a cut-short text is set,
// any failure worded with it matches.
bool IsTreeDamage(const std::string& why) {
  return why.rfind(DiskErrorText(Error::Corrupt), 0) == 0 || why.rfind(kListingIncomplete, 0) == 0 ||
         why.rfind(kUnreadableStat, 0) == 0;
}

std::string NestedTooDeep(int levels) { return "nested more than " + std::to_string(levels) + " levels deep; not entered"; }
// Has to begin with kListingIncomplete, because IsTreeDamage knows these texts by that beginning.
std::string ListingIncomplete(Error error) { return std::string(kListingIncomplete) + ": " + DiskErrorText(error); }
std::string LinkTargetProblem(Error error) { return "link target: " + DiskErrorText(error); }
std::string AttributesProblem(Error error) { return "attributes: " + DiskErrorText(error); }
std::string AttributeProblem(const std::string& name, const std::string& why) {
  return "attribute " + name + ": " + why;
}

std::string CannotHoldOnStdout(int error) {
  return std::string("standard output cannot hold it: ") + std::strerror(error);
}
// FileEndsAtOf(4096, 10000) gives "damaged: the file ends at byte 4096 of 10000".
std::string FileEndsAtOf(uint64_t offset, uint64_t size) { return FileEndsAt(offset) + " of " + std::to_string(size); }
std::string InItemsAfter(Error error, uint64_t offset) { return InItems(error) + ", after byte " + std::to_string(offset); }

// The shift drops the low twelve bits and leaves the type as a number from 0 to 15: mode 0x3000 is
// reported as type 3.
std::string UnknownObjectType(uint16_t mode) { return "damaged: an object of unknown type " + std::to_string(mode >> 12); }
std::string NoRoom(const std::string& noSpace, uint64_t dataBytes, uint64_t freeBytes) {
  return noSpace + ": " + std::to_string(dataBytes) + " bytes of data, " + std::to_string(freeBytes) + " free";
}
std::string PartialRemoved(const std::string& why) { return why + "; the partial file was removed"; }
std::string OwnerFailed(const std::string& why) { return "owner: " + why; }
std::string ModeFailed(const std::string& why) { return "mode: " + why; }
std::string TimesFailed(const std::string& why) { return "times: " + why; }
std::string HardLinkFailed(const std::string& why) { return "hard link: " + why; }
std::string NotOnWindows(uint16_t mode) {
  // The mask removes the permission bits, so the comparisons below hold whatever permissions the
  // object has. Regular files and directories have no branch and would come out as an unknown
  // type, so callers ask only about types Windows cannot hold.
  const uint16_t type = mode & kModeTypeMask;
  const char* what = type == kModeSymlink                                       ? "a symbolic link"
                     : type == kModeCharDevice || type == kModeBlockDevice ? "a device"
                     : type == kModeFifo                                        ? "a FIFO"
                     : type == kModeSocket                                      ? "a socket"
                                                                                : "an object of unknown type";
  return std::string(what) + " (Windows keeps files and folders only)";
}
std::string WindowsCannotHoldName(const std::string& why) { return "Windows cannot hold the name: " + why; }
std::string SystemError(unsigned long code) { return "error " + std::to_string(code); }
std::string AclMalformed(const std::string& name) { return "damaged: " + name + " is not a well-formed ACL"; }
std::string AclRefused(const std::string& text) { return "ACL " + text + " is not accepted by the archive"; }
std::string WritingArchive(const std::string& why) { return "writing the archive: " + why; }

}  // namespace pelidor::tool
