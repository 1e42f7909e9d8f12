/*
 * Turns grey images into relocator descriptors, either for keypoints it detects itself or for
 * positions the caller supplies. Both routes pass positions to the keyframe extraction as
 * observation messages whose ids are indices into the point list. Detection adds the camera form
 * and three keyframe scales, then sorts the lot; the supplied route uses full scale only and puts
 * results back in the caller's order. Both reuse the same feature buffer, so calls on one object
 * must not overlap.
 */
#include "Harvest.h"

#include "Relocator/ConfigDefault.h"

#include "AR/CV/Image/ImageOps.h"
#include "AR/Common/Vector.h"

#include <algorithm>
#include <cstring>

namespace VocabTrainer {

namespace {

// Compares bytes as unsigned, so -1 (0xFF) sorts after 1; the order need only be fixed, not
// numeric.
bool lessBytes(const Relocator::Descriptor& a, const Relocator::Descriptor& b) {
    return std::memcmp(a.data, b.data, sizeof a.data) < 0;
}

// Keypoints as the new-observation messages of a keyframe.
void asMessages(const std::vector<Point>& points, Relocator::IFeatureDatabase::MsgObsNewVector& messages) {
    messages.resize(0);
    for (size_t i = 0; i < points.size(); ++i) {
        Relocator::IFeatureDatabase::MsgObsNew m;
        // The index serves as the id, which lets describePoints put each feature back in its
        // point's slot.
        m.pointId = uint32_t(i);
        m.keyframeId = 0;
        m.inlier = 1;
        // Adding 0.5 and truncating rounds to the nearest pixel: 10.6 becomes 11. A negative sum
        // is raised to 0 first, as converting it to an unsigned type would be undefined.
        m.pos = AR::Math::Vector<uint16_t, 2>(uint16_t(std::max(0.0, points[i].x + 0.5)),
                                              uint16_t(std::max(0.0, points[i].y + 0.5)));
        messages.push_back(m);
    }
}

}  // namespace

Harvester::Harvester() {
    // The configuration must be filled before the detector is built from it.
    Relocator::ConfigDefault().set(config);
    detector.reset(new AR::CV::FASTHarris(config.KeypointDetector));
    const AR::CV::Camera<float>::Vec8 noDistortion(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    camera.set(AR::Math::Vec2F(640, 480), AR::Math::Vec2F(500, 500), AR::Math::Vec2F(319.5f, 239.5f), noDistortion,
               false);
    pyramid.setNumLevels(3);
}

void Harvester::describeView(const AR::CV::Image8& image, std::vector<Relocator::Descriptor>& out) {
    out.clear();
    keypoints_.clear();
    // Both outputs are already cleared, so a failure here leaves them empty rather than holding
    // the previous view's results.
    if (!pyramid.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16)) return;
    camFeatures.resize(0);
    extractor.getFeaturesCam(pyramid, camera, *detector, false, camFeatures);
    for (const Relocator::FeatureCam& f : camFeatures) out.push_back(f.descriptor);
    for (const AR::Math::Vec2F& k : detector->getKeypoints()) keypoints_.push_back(Point{k.getItem(0), k.getItem(1)});

    Relocator::IFeatureDatabase::MsgObsNewVector messages;
    asMessages(keypoints_, messages);
    const Relocator::IFeatureDatabase::MsgObsNewArrayView view(messages.begin(), messages.size());
    Relocator::MapPtIdIndicesMap indices;
    // Emptied once before the three scales and read once after them, so the buffer gathers them
    // all.
    dbFeatures.resize(0);
    extractor.getFeaturesDB(pyramid.level(0), view, 1.0f, 0, indices, dbFeatures);
    // If the reduction fails, this scale is left out and the others still count.
    if (AR::CV::ImageOps::downSampleThreeToTwo(pyramid.level(0), twoThirds))
        extractor.getFeaturesDB(twoThirds, view, 0.666667f, 1, indices, dbFeatures);
    extractor.getFeaturesDB(pyramid.level(1), view, 0.5f, 2, indices, dbFeatures);
    for (const Relocator::FeatureDB& f : dbFeatures) out.push_back(f.descriptor);
    std::sort(out.begin(), out.end(), lessBytes);
}

void Harvester::describePoints(const AR::CV::Image8& image, const std::vector<Point>& points,
                               std::vector<Relocator::Descriptor>& out, std::vector<bool>& described) {
    // Both outputs run parallel to the points. A point without a feature keeps a default
    // descriptor, so callers must check its flag before using it.
    out.assign(points.size(), Relocator::Descriptor());
    described.assign(points.size(), false);
    Relocator::IFeatureDatabase::MsgObsNewVector messages;
    asMessages(points, messages);
    const Relocator::IFeatureDatabase::MsgObsNewArrayView view(messages.begin(), messages.size());
    Relocator::MapPtIdIndicesMap indices;
    dbFeatures.resize(0);
    extractor.getFeaturesDB(image, view, 1.0f, 0, indices, dbFeatures);
    for (const Relocator::FeatureDB& f : dbFeatures) {
        out[f.mapPointId] = f.descriptor;
        described[f.mapPointId] = true;
    }
}

}  // namespace VocabTrainer
