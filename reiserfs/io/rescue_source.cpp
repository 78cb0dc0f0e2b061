#include "io/rescue_source.h"

namespace pelidor {
namespace {

class RescueSource final : public ByteSource {
 public:
  RescueSource(SourcePtr image, std::shared_ptr<const RescueMap> map) : image_(std::move(image)), map_(std::move(map)) {}

  uint64_t Size() const override { return image_->Size(); }

  Status ReadAt(uint64_t offset, void* buffer, size_t length) const override {
    if (!InBounds(offset, length, image_->Size())) return Error::OutOfRange;
    if (!map_->AllFinished(offset, length)) return Error::Io;
    return image_->ReadAt(offset, buffer, length);
  }

  void Prefetch(uint64_t offset, uint64_t length) const override { image_->Prefetch(offset, length); }

 private:
  SourcePtr image_;
  std::shared_ptr<const RescueMap> map_;
};

}  // namespace

SourcePtr MakeRescueSource(SourcePtr image, std::shared_ptr<const RescueMap> map) {
  return std::make_shared<RescueSource>(std::move(image), std::move(map));
}

}  // namespace pelidor
