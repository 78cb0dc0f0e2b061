#include "io/rescue_source.h"

#include <algorithm>

namespace pelidor {
namespace {

class RescueSource final : public ByteSource {
 public:
  // The imaging tool does not write past the last area it read, so the
  // image of a device whose end failed (or was not reached yet) is shorter
  // than the device: the mapfile knows the device's size, and those bytes
  // are unread, not missing.
  RescueSource(SourcePtr image, std::shared_ptr<const RescueMap> map)
      : image_(std::move(image)), map_(std::move(map)), size_(std::max(image_->Size(), map_->End())) {}

  uint64_t Size() const override { return size_; }

  Status ReadAt(uint64_t offset, void* buffer, size_t length) const override {
    if (!InBounds(offset, length, size_)) return Error::OutOfRange;
    if (!map_->AllFinished(offset, length) || !InBounds(offset, length, image_->Size())) return Error::Io;
    return image_->ReadAt(offset, buffer, length);
  }

  void Prefetch(uint64_t offset, uint64_t length) const override { image_->Prefetch(offset, length); }

 private:
  SourcePtr image_;
  std::shared_ptr<const RescueMap> map_;
  uint64_t size_;
};

}  // namespace

SourcePtr MakeRescueSource(SourcePtr image, std::shared_ptr<const RescueMap> map) {
  return std::make_shared<RescueSource>(std::move(image), std::move(map));
}

}  // namespace pelidor
