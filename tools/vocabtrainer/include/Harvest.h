// Descriptors of rendered views, taken through the relocator's own extractor
// so the vocabulary fits what the feature database stores: the camera form on
// pyramid levels 0 and 1, and the keyframe form at the keyframe scales 1, 2/3
// and 1/2 at the same keypoints.
#ifndef VOCABTRAINER_HARVEST_H
#define VOCABTRAINER_HARVEST_H

#include "Relocator/Config_Vesko.h"
#include "Relocator/Descriptor.h"
#include "Relocator/FeatureExtractor.h"

#include "AR/CV/Camera.h"
#include "AR/CV/FASTHarris.h"
#include "AR/CV/Image/Image.h"
#include "AR/CV/Image/ImagePyramid.h"

#include <memory>
#include <vector>

namespace VocabTrainer {

struct Point {
    double x, y;
};

// One per thread: the detector, extractor and scratch images are its own.
class Harvester {
public:
    Harvester();
    Harvester(const Harvester&) = delete;
    Harvester& operator=(const Harvester&) = delete;

    // Every descriptor of the view, in a fixed order (sorted by their bytes),
    // whatever order the extraction jobs finished in. The keypoints stay
    // available until the next call.
    void describeView(const AR::CV::Image8& image, std::vector<Relocator::Descriptor>& out);
    const std::vector<Point>& keypoints() const { return keypoints_; }

    // Keyframe-form descriptors at full scale of the given level-0 positions
    // (rounded); described[i] tells whether point i gave one.
    void describePoints(const AR::CV::Image8& image, const std::vector<Point>& points,
                        std::vector<Relocator::Descriptor>& out, std::vector<bool>& described);

private:
    Relocator::Config_Vesko config;
    std::unique_ptr<AR::CV::FASTHarris> detector;
    Relocator::FeatureExtractor extractor;
    AR::CV::Camera<float> camera;
    AR::CV::ImagePyramid<unsigned char, 8> pyramid;
    AR::CV::Image8 twoThirds;
    Relocator::FeatureCamVector camFeatures;
    Relocator::FeatureDBVector dbFeatures;
    std::vector<Point> keypoints_;
};

}  // namespace VocabTrainer

#endif
