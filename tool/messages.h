// Every text pelidor tells its user about what went wrong, and the one
// place that prints them ("pelidor: WHAT: WHY" on standard error), so the
// wording is read and changed in one file. Tests and scripts match these
// texts: change one only on purpose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"

namespace pelidor::tool {

// "pelidor: WHAT: WHY" on standard error.
void Complain(const std::string& what, const std::string& why);
void Complain(const std::string& line);

// ---- The command line (exit status 2).
inline constexpr const char* kNoCommand = "no command given";
inline constexpr const char* kTakesNoOperands = "takes no operands";
inline constexpr const char* kUsageOfProgram = "usage: pelidor COMMAND [OPTIONS] [OPERANDS] (pelidor --help)\n";
std::string UnknownCommand(const std::string& word);
// `option` as typed: "--size", "-x".
std::string UnknownOption(const std::string& option, const char* command);
std::string TakesNoValue(const std::string& option);
std::string NeedsValue(const std::string& option);
std::string ExpectedOperands(const char* operands);
std::string UnknownPlanScope(const std::string& what);
inline constexpr const char* kCopyOperands = "expected NAME PATH DEST (PATH / for the whole partition)";

// ---- The program as a whole.
inline constexpr const char* kOutOfMemory = "out of memory";
inline constexpr const char* kStandardOutput = "standard output";
inline constexpr const char* kInterrupted = "interrupted";
inline constexpr const char* kTarElsewhere = "tar is available on Linux only; use pelidor copy";

// ---- What an operation on the disk met. The partition the texts speak of
// is the one opened last: ReadingThrough says how it is read.
// Whether it is read through a rescue mapfile, and the text every read
// failure of a partition shorter than its file system gets ("" when it is
// whole).
void ReadingThrough(bool mapfile, const std::string& cutShort);
// Why an operation on the disk failed, as users read it.
std::string DiskErrorText(Error error);
// What a read error is: of the disk, or (`throughMapfile`) of bytes the
// rescue mapfile marks unread.
std::string ReadErrorText(bool throughMapfile);
std::string CutShort(uint64_t holds, uint64_t needs);
// "WHY at byte N", "WHY in the file's items".
std::string AtByte(Error error, uint64_t offset);
std::string InItems(Error error);
std::string FileEndsAt(uint64_t offset);

// ---- Naming and opening a partition.
inline constexpr const char* kNoSuchFile = "no such file";
inline constexpr const char* kNoSuchFileOrDevice = "no such file or device";
inline constexpr const char* kNoSuchPartitionListShows = "no such partition (pelidor list shows the names found)";
inline constexpr const char* kNotReiserFs = "not a ReiserFS partition";
inline constexpr const char* kNoPartitionFound = "no ReiserFS partition found";
inline constexpr const char* kPermissionDenied = "permission denied";
inline constexpr const char* kIsDirectory = "is a directory";
inline constexpr const char* kOpenCutShort = "cut short: the partition ends before its file system does";
std::string CannotBeOpened(int error);
std::string IsCompressed(const char* kind);
// "PLACE WHY": what keeps the place a NAME lies in from holding it.
std::string PlaceProblemText(const std::string& place, const std::string& why);
std::string NoSuchPartitionIn(const std::string& place, const std::vector<std::string>& found);
std::string NoPartitionIn(const std::string& place);
std::string HasPartitions(const std::vector<std::string>& found);
std::string DoesNotOpen(Error error);
std::string JournalUnreadable();

// ---- Salvage: where the tree is damaged, what a read-only scan of the
// partition may still find.
// Added to why a partition whose tree is damaged does not open.
inline constexpr const char* kSalvageOnOpen =
    "; the tree is damaged: copy --salvage, tar --salvage (or PELIDOR_SALVAGE=1) read what a read-only scan of the "
    "partition finds";
// After copy or tar, when what failed is the tree's damage.
inline constexpr const char* kSalvageAfterJob =
    "the tree is damaged where these failed; --salvage reads what a read-only scan of the partition finds";
// After a lost tree node in the damage report.
inline constexpr const char* kSalvageMayFind = "; salvage may find it";
// The damage report surveys the tree itself.
inline constexpr const char* kDamageNotUnderSalvage =
    "damage surveys the tree as it stands, not as salvage serves it: unset PELIDOR_SALVAGE";
// True for a failure that salvage could help: the tree did not lead to
// something (a damaged node, listing or stat data), rather than a damaged
// name or mode.
bool IsTreeDamage(const std::string& why);

// ---- The journal.
inline constexpr const char* kNotReplayed =
    "the journal's transactions could not be replayed: this is the partition as it was last written, not as it "
    "stood at the crash";

// ---- The walk over a tree, and ls's own.
inline constexpr const char* kUnreadableStat = "damaged: its stat data cannot be read";
inline constexpr const char* kNoStatData = "damaged: it names an object that has no stat data";
inline constexpr const char* kLsNestedTooDeep = "nested too deep; not listed";
inline constexpr const char* kEntryAndNameDiffer = "damaged: the entry and its name lead to different objects";
inline constexpr const char* kNotItsParent =
    "damaged: a directory that does not name this one as its parent; not entered";
std::string NestedTooDeep(int levels);
std::string ListingIncomplete(Error error);
std::string LinkTargetProblem(Error error);
std::string AttributesProblem(Error error);
// `why` of the disk or the system.
std::string AttributeProblem(const std::string& name, const std::string& why);

// ---- cat, stat, readlink.
inline constexpr const char* kNotRegular = "not a regular file";
inline constexpr const char* kNotSymlink = "not a symbolic link";
std::string CannotHoldOnStdout(int error);
std::string FileEndsAtOf(uint64_t offset, uint64_t size);
std::string InItemsAfter(Error error, uint64_t offset);

// ---- copy and tar.
inline constexpr const char* kPartialRemoved = "interrupted; the partial file was removed";
inline constexpr const char* kDestinationFull = "the destination is full; stopping";
inline constexpr const char* kDestinationFullRemoved = "the destination is full; stopping (the partial file was removed)";
inline constexpr const char* kExistsNotReplaced = "already exists; not replaced (--force replaces it)";
inline constexpr const char* kDirectoryStandsThere = "a directory stands there; not replaced";
inline constexpr const char* kOtherThanDirectory =
    "something other than a directory stands there; not replaced (--force replaces it)";
inline constexpr const char* kOtherThanFolder = "something other than a folder stands there; not replaced";
inline constexpr const char* kNotADirectory = "not a directory";
inline constexpr const char* kLinkTargetNul = "damaged: a link target holding a NUL byte";
inline constexpr const char* kDevicesOnlyAsRoot = " (devices are made only as root)";
inline constexpr const char* kNotRoot = "not running as root: owners and groups are not kept, devices cannot be made";
inline constexpr const char* kNoFreeEscapedName = "no escaped form of the name is free in its folder";
inline constexpr const char* kSocketInArchive = "a socket (a pax archive cannot hold one)";
inline constexpr const char* kArchiveToTerminal =
    "refusing to write an archive to a terminal (redirect it, or use -f FILE)";
inline constexpr const char* kArchiveIncomplete = "interrupted; the archive is incomplete";
std::string UnknownObjectType(uint16_t mode);
std::string NoRoom(const std::string& noSpace, uint64_t dataBytes, uint64_t freeBytes);
std::string PartialRemoved(const std::string& why);
// What of an object could not be given to its copy, and why.
std::string OwnerFailed(const std::string& why);
std::string ModeFailed(const std::string& why);
std::string TimesFailed(const std::string& why);
std::string HardLinkFailed(const std::string& why);
// On Windows: an object of a type (`mode`) it cannot hold.
std::string NotOnWindows(uint16_t mode);
std::string WindowsCannotHoldName(const std::string& why);
std::string SystemError(unsigned long code);
std::string AclMalformed(const std::string& name);
std::string AclRefused(const std::string& text);
std::string WritingArchive(const std::string& why);

}  // namespace pelidor::tool
