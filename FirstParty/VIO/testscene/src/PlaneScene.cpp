/*
 * Sets up one or two cameras in front of a textured plane and supplies images, projections and
 * feature predictions whose true answer is known. Images and projections place a camera through
 * the same getWorldInCamLocal call, so for one pose they agree. The first measurement and the
 * later predictions are both derived from those projections rather than from image content.
 */
#include "VIO/testscene/PlaneScene.h"

namespace VIOTest {

using VIO::SE3Pose;
using VIO::V2;
using VIO::V3;

VIO::IntrinsicCamera makeIntrinsics(float fx, float fy) {
    VIO::IntrinsicCamera camera;
    camera.set(VIO::IntrinsicCamera::Vec2(640.0f, 480.0f), VIO::IntrinsicCamera::Vec2(fx, fy),
               VIO::IntrinsicCamera::Vec2(321.3f, 238.7f), VIO::IntrinsicCamera::Vec8(-0.08f, 0.02f, 0, 0, 0, 0, 0, 0),
               false);
    camera.initialize();
    return camera;
}

// R turns camera axes into world axes and C is the camera's centre, so the world-to-camera pose is
// R^T with translation -R^T C, which maps C itself to zero.
SE3Pose poseAt(const AR::Math::SO3<float>& R, const V3& C) {
    const AR::Math::Matrix<float, 3, 3> Rt = R.T();
    return SE3Pose(Rt, -(Rt * C));
}

PlaneScene::PlaneScene(int numCameras) : PlaneScene(numCameras, sharedPlane()) {}

PlaneScene::PlaneScene(int numCameras, const TexturedPlane& plane) : plane(plane) {
    rig.push_back(VIO::FullCamera(makeIntrinsics(), SE3Pose(), 0));
    if (numCameras > 1) {
        const AR::Math::SO3<float> toe = AR::Math::SO3<float>::exp(V3(0.0f, -0.02f, 0.0f));
        rig.push_back(VIO::FullCamera(makeIntrinsics(415.0f, 418.0f), SE3Pose(toe, V3(-0.1f, 0.0f, 0.0f)), 1));
    }
}

const TexturedPlane& PlaneScene::sharedPlane() {
    // Built on the first call and reused, which spares later scenes filling 2048 x 2048 texels; at
    // 0.003 m each they span about 6.1 m.
    static const TexturedPlane plane(V3(0.0f, 0.0f, 2.0f), V3(1.0f, 0.0f, 0.0f), V3(0.0f, 1.0f, 0.0f), 0.003f, 77u);
    return plane;
}

std::unique_ptr<Frame> PlaneScene::render(const SE3Pose& pose, uint64_t stampNs, int missingCamera) const {
    std::unique_ptr<Frame> frame(new Frame());
    VIO::ImgPtrVector images(rig.size());
    for (uint32_t c = 0; c < rig.size(); ++c) {
        if (int(c) == missingCamera) continue;
        frame->images[c].reset(new AR::CV::Image8());
        plane.render(rig[c].getIntrinsics(), rig[c].getWorldInCamLocal(pose), *frame->images[c],
                     AR::Common::TimeStamp::fromNanoSeconds(stampNs));
        images.addImage(int(c), frame->images[c].get());
    }
    frame->pyramids.setImages(images, true, 3);
    return frame;
}

bool PlaneScene::project(const V3& X, const SE3Pose& pose, uint32_t c, V2& pixel) const {
    return projectToPixel(rig[c].getIntrinsics(), rig[c].getWorldInCamLocal(pose), X, pixel);
}

bool PlaneScene::firstMeasurement(const Frame& frame, const SE3Pose& pose, const V2& pixel, V3& X,
                                  VIO::PointWithCov& first) const {
    // The pose goes in without a rig transform, which holds only while camera 0 sits at the
    // identity in the rig.
    if (!plane.pointAtPixel(rig[0].getIntrinsics(), pose, pixel, X)) return false;
    first = VIO::PointWithCov(frame.pyramids.getImgPyramid(0).getFrameId());
    if (!project(X, pose, 0, first.pix)) return false;
    first.cam = undistortPixel(rig[0].getIntrinsics(), first.pix);
    first.cov = VIO::M2x2(1e-5f, 0.0f, 0.0f, 1e-5f);
    return true;
}

void PlaneScene::predict(VIO::FeatureBase& feature, const Frame& frame, const SE3Pose& pose, const V2& offset) const {
    for (uint32_t c = 0; c < rig.size(); ++c) {
        V2 truth;
        // Visible means only deep enough in front of the camera: a truth beyond the image border
        // still yields a prediction.
        const bool visible = project(feature.get3Dlocation(), pose, c, truth);
        const V2 predicted = visible ? V2(truth + offset) : V2(-1.0f, -1.0f);
        feature.prepareTrackingNewFrame(VIO::FrameId(frame.pyramids.getTimestamp(), int(c)), predicted,
                                        VIO::isInit(predicted));
    }
}

}  // namespace VIOTest
