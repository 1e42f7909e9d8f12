/*
 * Turns the tracker's feature containers into flat records for drawing, one camera at a time. Each
 * method replaces the caller's output vector, walks its input in order and copies out ids and
 * pixels as plain values. The two state-related lists keep just the features tracked in the chosen
 * camera, while the map list keeps every feature and adds a projection computed from the given
 * pose. The methods share no state and can be called in any order.
 */
#include "VIO/trackers/Visualization.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"

namespace VIO {

namespace {

// No frame id: every caller asks about the frame the features were last tracked in.
const FrameId kThisFrame;

}  // namespace

void Visualization::getInStateFeatures(const FeatureInfoVector& infos, int camera,
                                       AR::Common::Vector<InStateFeatureRenderInfo>& out) {
    out.clear();
    out.reserve(infos.size());
    // A negative camera wraps to a huge index (-1 becomes 4294967295), so the single upper-bound
    // test in the loop rejects it too.
    const uint32_t c = uint32_t(camera);
    for (uint32_t k = 0; k < infos.size(); ++k) {
        const FeatureInfo& info = infos[k];
        if (c >= info.pos.size() || !info.pos[c].isTracked) continue;
        if (info.pointType != FeatureInfo::POINTTYPE_OUT_OF_STATE && info.pointType != FeatureInfo::POINTTYPE_IN_STATE)
            continue;
        // Compares with the previous input entry, not the previous emitted record, and uses exact
        // float equality. A match is merely logged; the feature is still output. The k > 0 test
        // keeps k - 1 from wrapping.
        if (k > 0 && c < infos[k - 1].pos.size()) {
            const V2& here = info.pos[c].measuredPix;
            const V2& before = infos[k - 1].pos[c].measuredPix;
            if (here.getItem(0) == before.getItem(0) && here.getItem(1) == before.getItem(1)) {
                AR_LOG_ERROR("Measurement %zu and %zu are identical %f %f", size_t(k - 1), size_t(k),
                             double(here.getItem(0)), double(here.getItem(1)));
            }
        }
        // The filter above let just two point types through, so everything that is not IN_STATE
        // here is OUT_OF_STATE.
        const InStateFeatureRenderInfo::FeaturePointType type = info.pointType == FeatureInfo::POINTTYPE_IN_STATE
                                                                     ? InStateFeatureRenderInfo::IN_STATE
                                                                     : InStateFeatureRenderInfo::OUT_OF_STATE;
        out.push_back(InStateFeatureRenderInfo(type, info, camera));
    }
}

void Visualization::getOutStateFeatures(const OutStateFeaturePtrVector& features, int camera,
                                        AR::Common::Vector<OutStateFeatureRenderInfo>& out) {
    out.clear();
    out.reserve(features.size());
    const uint32_t c = uint32_t(camera);
    for (uint32_t i = 0; i < features.size(); ++i) {
        const OutStateFeature& feature = *features[i];
        if (c >= feature.getTracks().size()) continue;
        const FeatureBase::TrackInOneCamera& track = feature.getTracks()[c];
        // Tested before the measurement is read, so an untracked feature yields no record, and
        // output indices can differ from input indices.
        if (!track.getTrackStatus(kThisFrame)) continue;
        const V2& pix = track.getCurrentMeasurement().pix;
        OutStateFeatureRenderInfo record;
        record.id = feature.getId();
        record.measuredPix[0] = pix.getItem(0);
        record.measuredPix[1] = pix.getItem(1);
        record.numFramesMeasured = uint32_t(feature.getNumFramesMeasured());
        out.push_back(record);
    }
}

// Emits one record per input feature, so out[i] belongs to features[i] even when the feature is
// untracked or cannot be projected. Each feature must already have a 3D location.
void Visualization::getMapFeatures(const FeatureBasePtrVector& features, int camera, const FullCamera& fullCamera,
                                   const SE3Pose& pose, AR::Common::Vector<MapFeatureRenderInfo>& out) {
    out.clear();
    out.reserve(features.size());
    const uint32_t c = uint32_t(camera);
    const SE3Pose T = fullCamera.getWorldInCamLocal(pose);
    const IntrinsicCamera& intrinsics = fullCamera.getIntrinsics();
    const float fx = intrinsics.focalLength.getItem(0), fy = intrinsics.focalLength.getItem(1);
    const float cx = intrinsics.principalPoint.getItem(0), cy = intrinsics.principalPoint.getItem(1);
    const float width = intrinsics.imageSize.getItem(0), height = intrinsics.imageSize.getItem(1);
    for (uint32_t i = 0; i < features.size(); ++i) {
        const FeatureBase& feature = *features[i];
        MapFeatureRenderInfo record;
        record.id = feature.getId();
        AR_ASSERT(feature.has3Dlocation());
        const V3 position = feature.get3Dlocation();
        setArray3(record.position, position.getItem(0), position.getItem(1), position.getItem(2));
        if (c < feature.getTracks().size() && feature.getTracks()[c].getTrackStatus(kThisFrame)) {
            const V2& pix = feature.getTracks()[c].getCurrentMeasurement().pix;
            record.isTracked = 1;
            record.measuredPix[0] = pix.getItem(0);
            record.measuredPix[1] = pix.getItem(1);
        }
        const V3 q = T * position;
        IntrinsicCamera::Vec2 distorted;
        // The depth test comes first and short-circuits, so points behind the camera or nearer
        // than 0.01 are never divided by their depth. If it or the distortion fails, the
        // projection fields keep their default-constructed values.
        if (q.getItem(2) > 0.01f &&
            intrinsics.tryDistort(IntrinsicCamera::Vec2(q.getItem(0) / q.getItem(2), q.getItem(1) / q.getItem(2)),
                                  distorted)) {
            const float u = fx * distorted.getItem(0) + cx;
            const float v = fy * distorted.getItem(1) + cy;
            record.projectedPix[0] = u;
            record.projectedPix[1] = v;
            // The upper bounds are exclusive: with width 640, u = 639.9 is visible and u = 640 is
            // not. The projected pixel is stored in both cases.
            record.isVisible = (u >= 0.0f && u < width && v >= 0.0f && v < height) ? 1 : 0;
        }
        out.push_back(record);
    }
}

}  // namespace VIO
