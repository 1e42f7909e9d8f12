// The iteration bound shared by the robust estimators: how many samples are
// needed to draw one clean sample with the wanted probability, given the
// current outlier-ratio estimate.
#ifndef AR_CV_GEOMETRY_RANSAC_H
#define AR_CV_GEOMETRY_RANSAC_H

#include <cstdint>

namespace AR {
namespace CV {

struct RANSAC {
    float successProbability = 0.99f;
    float outlierRatio = 0.5f;
    // Ratios from here on use fallbackIterations.
    float outlierRatioLimit = 0.0f;
    uint32_t sampleSize = 3;
    uint32_t requiredIterations = 0;
    uint32_t iterationFloor = 0;
    // 0: no cap.
    uint32_t iterationCap = 0;
    uint32_t fallbackIterations = 1000000000u;
    uint32_t iterationCount = 0;

    // Recomputes requiredIterations for the outlier ratio.
    void update(float ratio);
    // The run set-up of both estimators: probability, sample size 3, floor,
    // cap, the ratio limit from the capped fallback count, then update().
    void start(float confidence, uint32_t minIterations, uint32_t maxIterations, float initialOutlierRate);
    bool done() const { return iterationCount >= requiredIterations && iterationCount >= iterationFloor; }
};

}  // namespace CV
}  // namespace AR

#endif
