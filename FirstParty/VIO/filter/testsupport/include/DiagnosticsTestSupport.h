// Test support of the tracker diagnostics: features with chosen tracks in the
// two cameras of a frame, and the frame's pyramids over plain grey images.
#ifndef VIO_TESTS_DIAGNOSTICSTESTSUPPORT_H
#define VIO_TESTS_DIAGNOSTICSTESTSUPPORT_H

#include <memory>
#include <vector>

#include "AR/CV/Image/Image.h"
#include "VIO/features/FeatureBase.h"
#include "VIO/common/ImgPyramids.h"
#include "VIO/features/Observation.h"

namespace DiagTest {

using AR::Common::TimeStamp;
using VIO::FrameId;
using VIO::PointWithCov;
using VIO::V2;
using VIO::V3;

constexpr int64_t kStamp = 5000000000;

inline TimeStamp stamp(int64_t ns) { return TimeStamp::fromNanoSeconds(uint64_t(ns)); }

// One camera's track of a feature in the frame.
struct Track {
    bool tracked = false;
    bool outlier = false;
    V2 measured{0.0f, 0.0f};
    V2 predicted{20.0f, 20.0f};
};

inline Track trackedAt(float mx, float my, float px = 20.0f, float py = 20.0f) {
    Track t;
    t.tracked = true;
    t.measured = V2(mx, my);
    t.predicted = V2(px, py);
    return t;
}

inline Track predictedOnly(float px, float py) {
    Track t;
    t.predicted = V2(px, py);
    return t;
}

inline Track outlierAt(float mx, float my, float px = 20.0f, float py = 20.0f) {
    Track t = trackedAt(mx, my, px, py);
    t.outlier = true;
    return t;
}

// The feature (id, world position) started a frame earlier, then tracked as
// the two tracks say in the frame at ns.
inline void setUp(VIO::FeatureBase& feature, int id, const V3& position, const Track& cam0, const Track& cam1,
                  int64_t ns = kStamp, unsigned int score = 55) {
    PointWithCov first(FrameId(stamp(ns - 1000), 0));
    first.pix = V2(10.0f, 10.0f);
    first.cam = V2(0.0f, 0.0f);
    feature.init(first, position, id, score, 2, VIO::Observation(), VIO::SE3Pose(), VIO::SE3Pose());
    const Track* tracks[2] = {&cam0, &cam1};
    for (uint32_t c = 0; c < 2; ++c) {
        const FrameId frameId(stamp(ns), int32_t(c));
        VIO::FeatureBase::TrackInOneCamera& track = feature.getTracks()[c];
        track.prepareForNewFrame(frameId, tracks[c]->predicted, true);
        if (tracks[c]->tracked) {
            PointWithCov m(frameId);
            m.pix = tracks[c]->measured;
            m.cam = V2(0.1f, 0.2f);
            m.cov = VIO::M2x2(0.01f, 0.002f, 0.002f, 0.03f);
            track.applyNewMeasurementInternal(m, true, false, id);
        } else {
            track.applyNewMeasurementInternal(PointWithCov(frameId), false, false, id);
        }
        track.setOutlier(tracks[c]->outlier);
    }
}

// Grey images of the given sizes (one pyramid each, camera index = position),
// stamped ns; the images must outlive the pyramids.
struct Frame {
    std::vector<std::unique_ptr<AR::CV::Image8>> images;
    VIO::ImgPyramids pyramids;

    Frame(const std::vector<AR::CV::PixelPos>& sizes, int64_t ns = kStamp, uint8_t grey = 100) {
        VIO::ImgPtrVector pointers(int(sizes.size()));
        for (size_t i = 0; i < sizes.size(); ++i) {
            images.emplace_back(new AR::CV::Image8());
            AR::CV::Image8& image = *images.back();
            image.allocPixels(sizes[i], AR::Common::MEMORY_ALIGNMENT_16);
            for (int y = 0; y < sizes[i].getItem(1); ++y)
                for (int x = 0; x < sizes[i].getItem(0); ++x) image.at(x, y) = grey;
            image.setDataTimestamp(stamp(ns));
            pointers.addImage(int(i), &image);
        }
        pyramids.setImages(pointers, sizes.size() > 1, 1);
    }
};

}  // namespace DiagTest

#endif
