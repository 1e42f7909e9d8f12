// Map points of a rendered sequence as the mapping side would publish them:
// the scene's true 3-D points seen by camera 0 of one frame, carried into the
// tracker's world frame, with patches cut from that frame's pyramids.
#ifndef VIO_TESTS_SCENEMAPPOINTS_H
#define VIO_TESTS_SCENEMAPPOINTS_H

#include <cstdint>
#include <vector>

#include "VIO/common/ImgPyramids.h"
#include "VIO/features/SLAMMapPointData.h"
#include "VIO/features/SliceFeature.h"
#include "VkSequence/Sequence.h"

namespace Tracker3_5Test {

typedef AR::Math::SE3<double> PoseD;

inline VIO::SE3Pose toFloat(const PoseD& p) { return VIO::SE3Pose(p.rotation(), p.translation()); }

// Every step-th pixel of camera 0 of frame k, margin pixels from the border,
// whose ray meets the scene; filterFromScene carries the scene's world into
// the tracker's. Ids are even, from nextId on (advanced).
inline std::vector<VIO::SLAMMapPointData> sceneMapPoints(const VkSequence::Sequence& sequence, size_t k,
                                                         const PoseD& filterFromScene,
                                                         const VIO::ImgPyramids& pyramids, int step, int margin,
                                                         uint32_t& nextId) {
    const VkSequence::Pose T_WC = sequence.cameraInWorld(0, sequence.secondsOf(sequence.frameTimeNs(k)));
    const VIO::SE3Pose pose = toFloat(PoseD(T_WC.inverse()) * filterFromScene.inverse());
    const VIO::SE3Pose inversePose = pose.inverse();
    const VIO::FrameId frameId = pyramids.getImgPyramid(0).getFrameId();
    const VkSequence::PinholeCamera& cam = sequence.settings().camera;
    const float pixelVariance = float(1.0 / (cam.fx * cam.fx));
    std::vector<VIO::SLAMMapPointData> points;
    for (int v = margin; v < cam.height - margin; v += step) {
        for (int u = margin; u < cam.width - margin; u += step) {
            const VkSequence::Vec3 ray((u - cam.cx) / cam.fx, (v - cam.cy) / cam.fy, 1.0);
            VkSequence::Vec3 hit;
            double brightness = 0.0;
            if (!sequence.scene().castRay(T_WC.translation(), T_WC.rotation() * ray, hit, brightness)) continue;
            const VkSequence::Vec3 inFilter = filterFromScene * hit;
            VIO::PointWithCov m(frameId);
            m.pix.set(float(u), float(v));
            m.cam.set(float(ray.getItem(0)), float(ray.getItem(1)));
            m.cov = VIO::M2x2(pixelVariance, 0.0f, 0.0f, pixelVariance);
            const VIO::V3 position(float(inFilter.getItem(0)), float(inFilter.getItem(1)),
                                   float(inFilter.getItem(2)));
            VIO::SliceFeature cut;
            if (!cut.init(m, position, pyramids, pose, inversePose, int(nextId), 0u, 3)) continue;
            VIO::SLAMMapPointData p;
            p.id = nextId;
            p.measurement = m;
            p.pos3D = position;
            const VIO::V3 toCamera = inversePose.translation() - position;
            p.viewDirection = toCamera * (1.0f / AR::Math::length(toCamera));
            p.observation = cut.getObservation(0);
            p.keyframeFrameId = frameId;
            p.numBundleAdjustedObservations = 3;
            points.push_back(p);
            nextId += 2;
        }
    }
    return points;
}

}  // namespace Tracker3_5Test

#endif
