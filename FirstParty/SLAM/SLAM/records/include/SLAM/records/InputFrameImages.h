// The images of one tracker frame as the keyframe creator receives them: the
// grey pyramids of the left and (maybe empty) right camera with the images
// that came with each, and an optional depth and colour image. The bundle
// refers to the pyramids, which must outlive it, and holds a reference to
// every image.
#ifndef SLAM_INPUTFRAMEIMAGES_H
#define SLAM_INPUTFRAMEIMAGES_H

#include "SLAM/common/ImagePyramid.h"

#include "AR/Common/Image.h"
#include "AR/Common/SmartPtr.h"

namespace SLAM {

class InputFrameImages {
public:
    typedef AR::Common::SmartPtr<const AR::Common::Image> ImageConstPtr;

    // Null optional images leave their references empty.
    InputFrameImages(const ImagePyramid& left, const AR::Common::ImageConstPtrVector& leftImages,
                     const ImagePyramid& right, const AR::Common::ImageConstPtrVector& rightImages,
                     const AR::Common::Image* depth, const AR::Common::Image* color);
    // The left camera alone: no right images, no depth or colour image.
    InputFrameImages(const ImagePyramid& left, const AR::Common::ImageConstPtrVector& leftImages);
    ~InputFrameImages();
    InputFrameImages(const InputFrameImages&) = delete;
    InputFrameImages& operator=(const InputFrameImages&) = delete;

    const ImagePyramid& pyrLeft;
    AR::Common::ImageConstPtrVector imagesLeft;
    // Without levels when the frame has no right image.
    const ImagePyramid& pyrRight;
    AR::Common::ImageConstPtrVector imagesRight;
    ImageConstPtr imgDepth;
    ImageConstPtr imgColor;
};

}  // namespace SLAM

#endif
