// The bytes of a rescue image as its mapfile vouches for them: a read that
// touches a byte the mapfile does not mark Finished fails as Io, as the
// failing disk's own read did, instead of passing off the image's zeros
// as data. Wraps the whole image, so that partition tables, detection and
// every partition inside it are checked at their offsets in the image.
// Its size is the device's: the image's, or where the mapfile's areas end
// when that lies further (the bytes past the image's end read as unread).
#pragma once

#include <memory>

#include "io/byte_source.h"
#include "io/rescue_map.h"

namespace pelidor {

SourcePtr MakeRescueSource(SourcePtr image, std::shared_ptr<const RescueMap> map);

}  // namespace pelidor
