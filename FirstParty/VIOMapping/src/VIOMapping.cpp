#include "VIOMap/VIOMapping.h"

#include "SLAM/SourceAnchor.h"

namespace VIOMap {

int VIOMapping::addAnchor(const AR::Math::SE3<float>&) {
    return int(SLAM::SourceAnchor::InvalidId.get());
}

void VIOMapping::removeAnchor(unsigned int) {}

}  // namespace VIOMap
