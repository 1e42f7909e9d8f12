/*
 * Ties a frame's pyramids, by plain reference, to counted references on its images; bundles made
 * for the left camera alone share one empty right pyramid.
 */
#include "SLAM/records/InputFrameImages.h"

namespace SLAM {

namespace {

// The right pyramid of a bundle made for the left camera alone.
const ImagePyramid& emptyPyramid() {
    // Static because the bundle stores only a reference; a local pyramid would be gone before its
    // first use.
    static const ImagePyramid empty;
    return empty;
}

}  // namespace

InputFrameImages::InputFrameImages(const ImagePyramid& left, const AR::Common::ImageConstPtrVector& leftImages,
                                   const ImagePyramid& right, const AR::Common::ImageConstPtrVector& rightImages,
                                   const AR::Common::Image* depth, const AR::Common::Image* color)
    : pyrLeft(left),
      imagesLeft(leftImages),
      pyrRight(right),
      imagesRight(rightImages),
      imgDepth(depth),
      imgColor(color) {}

InputFrameImages::InputFrameImages(const ImagePyramid& left, const AR::Common::ImageConstPtrVector& leftImages)
    : pyrLeft(left), imagesLeft(leftImages), pyrRight(emptyPyramid()) {}

InputFrameImages::~InputFrameImages() {
    // Only the image references are dropped; the pyramids belong to the caller.
    imgColor = ImageConstPtr();
    imgDepth = ImageConstPtr();
    imagesRight.clear();
    imagesLeft.clear();
}

}  // namespace SLAM
