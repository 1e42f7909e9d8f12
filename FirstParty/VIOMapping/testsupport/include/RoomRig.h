// The relocator tests' rendered room as the trackers see it: the rig of the
// room's one pinhole camera, and a frame of camera 0 as a tracker's pyramids.
#ifndef VIOMAPPING_TESTSUPPORT_ROOMRIG_H
#define VIOMAPPING_TESTSUPPORT_ROOMRIG_H

#include "RelocatorTest/RoomScene.h"

#include "VIO/rig/FullCamera.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/common/ImgPyramids.h"

#include "AR/CV/Image/Image.h"
#include "AR/Common/TimeStamp.h"
#include "AR/Math/SE3.h"

#include <cstdint>

namespace BridgeTest {

inline VIO::FullStereoCameraCalibration roomRig(const RelocatorTest::RoomScene& room) {
    VIO::IntrinsicCamera camera;
    camera.set(room.camera.imageSize, room.camera.focalLength, room.camera.principalPoint,
               VIO::IntrinsicCamera::Vec8(0, 0, 0, 0, 0, 0, 0, 0), false);
    camera.initialize();
    VIO::FullStereoCameraCalibration rig;
    rig.push_back(VIO::FullCamera(camera, AR::Math::SE3<float>(), 0));
    return rig;
}

// A frame of camera 0: a copy of the image, stamped, in pyramids of the levels given.
struct RoomFrame {
    RoomFrame(const AR::CV::Image8& source, uint64_t nanoseconds, uint32_t levels = 3) {
        image.copyPixels(source.pixels(), source.size(), source.bufferSize(), AR::Common::MEMORY_ALIGNMENT_16);
        image.setDataTimestamp(AR::Common::TimeStamp::fromNanoSeconds(nanoseconds));
        VIO::ImgPtrVector images(1);
        images.addImage(0, &image);
        pyramids.setImages(images, false, int(levels));
    }
    AR::CV::Image8 image;
    VIO::ImgPyramids pyramids;
};

}  // namespace BridgeTest

#endif
