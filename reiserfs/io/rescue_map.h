// A rescue mapfile: which bytes of an image a disk-imaging run read well.
// Its positions are of the whole image (a whole disk when the image is one).
// Only bytes marked Finished hold what the device held; every other byte of
// the image is whatever was there before (zeros, or a fill pattern).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/cxx_api.h"
#include "core/result.h"

namespace pelidor {

enum class RescueStatus : char { Finished = '+', NonTried = '?', NonTrimmed = '*', NonScraped = '/', Bad = '-' };

struct RescueArea {
  uint64_t position;
  uint64_t size;
  RescueStatus status;
};

class PELIDOR_CXX_API RescueMap {
 public:
  // The format the imaging tool writes: '#' comments, a status line
  // ("pos status [pass]"), then one "pos size status" line per area, numbers
  // decimal, 0x-hexadecimal or 0-octal. Areas must come in increasing order
  // without overlapping (gaps are allowed and read as never tried). On
  // failure (Invalid), `error` names the offending line ("mapfile line 7: ...").
  static Result<RescueMap> Parse(std::string_view text, std::string* error);
  // Parse of the file at `path`; NotFound, Denied or Io (with `error` saying
  // so) when it cannot be read.
  static Result<RescueMap> Load(const std::string& path, std::string* error);

  const std::vector<RescueArea>& Areas() const { return areas_; }  // sorted, non-overlapping, as in the file
  // True when every byte of [position, position + length) is Finished; a
  // byte in a gap or past the last area is not. An empty range is.
  bool AllFinished(uint64_t position, uint64_t length) const;
  RescueStatus StatusAt(uint64_t position) const;  // in a gap or past the last area: NonTried
  // [position, position + length) as areas clipped to it, in order, with
  // gaps and what lies past the last area given as NonTried; adjacent
  // pieces may share a status.
  std::vector<RescueArea> AreasIn(uint64_t position, uint64_t length) const;
  // Where the areas end: every position from here on is NonTried.
  uint64_t End() const { return areas_.empty() ? 0 : areas_.back().position + areas_.back().size; }

  // The status line: where the run stopped and what it was doing there ('?',
  // '*', '/', '-', 'F', 'G' or '+'). It says nothing about which bytes are good.
  uint64_t CurrentPosition() const { return currentPosition_; }
  char CurrentStatus() const { return currentStatus_; }

 private:
  static RescueMap From(std::vector<RescueArea> areas, uint64_t currentPosition, char currentStatus);
  // The first area that ends after `position` (areas_.end() when none does).
  std::vector<RescueArea>::const_iterator AreaAfter(uint64_t position) const;

  std::vector<RescueArea> areas_;
  uint64_t currentPosition_ = 0;
  char currentStatus_ = '?';
};

}  // namespace pelidor
