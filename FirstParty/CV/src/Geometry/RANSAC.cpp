/*
 * Computes how many random draws are needed; start() stores the settings and ends with update(),
 * which derives the count again for each new outlier ratio.
 */
#include "AR/CV/Geometry/RANSAC.h"

#include <cmath>

namespace AR {
namespace CV {

void RANSAC::update(float ratio) {
    outlierRatio = ratio;
    uint32_t n;
    if (ratio >= outlierRatioLimit) {
        n = fallbackIterations;
    } else {
        // Confidence 0.99, ratio 0.5 and samples of 3 give log(0.01) / log(0.875) = 34.49, which
        // rounds to 34.
        const double num = double(std::log(1.0f - successProbability));
        const double den = std::log(1.0 - std::pow(1.0 - double(ratio), double(sampleSize)));
        const double value = std::floor(num / den + 0.5);
        // Truncating, saturating at both ends (NaN gives 0).
        n = !(value > 0.0) ? 0u : (value >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(value));
    }
    const uint32_t capped = n < iterationCap ? n : iterationCap;
    // A cap of zero leaves the count uncapped.
    if (capped != 0) n = capped;
    requiredIterations = n;
}

void RANSAC::start(float confidence, uint32_t minIterations, uint32_t maxIterations, float initialOutlierRate) {
    successProbability = confidence;
    sampleSize = 3;
    iterationCount = 0;
    iterationFloor = minIterations;
    iterationCap = maxIterations;
    uint32_t nMax = fallbackIterations;
    if (maxIterations != 0) {
        const uint32_t scaled = uint32_t(1.1 * double(maxIterations));
        if (scaled < nMax) nMax = scaled;
    }
    // Inverts the formula in update() for samples of 3: the ratio at which about nMax iterations
    // would be needed.
    outlierRatioLimit =
        1.0f - std::pow(1.0f - std::pow(1.0f - confidence, 1.0f / float(nMax)), 1.0f / 3.0f);
    update(initialOutlierRate);
}

}  // namespace CV
}  // namespace AR
