#include "AR/CV/Image/BestScale.h"

#include <cmath>

namespace AR {
namespace CV {

const float PYRAMID_LEVEL_SCALES[8] = {1.0f, 0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f, 0.015625f, 0.0078125f};

void findBestScale(unsigned int levels, float wanted, unsigned int& level, float& levelScale) {
    const unsigned int n = levels < 8u ? levels : 8u;
    level = 0;
    if (n >= 2) {
        float best = std::fabs(PYRAMID_LEVEL_SCALES[0] - wanted);
        for (unsigned int i = 1; i < n; ++i) {
            const float distance = std::fabs(PYRAMID_LEVEL_SCALES[i] - wanted);
            // Strictly nearer only: a tie keeps the finer level, and NaN never wins.
            if (distance < best) {
                best = distance;
                level = i;
            }
        }
    }
    levelScale = PYRAMID_LEVEL_SCALES[level];
}

}  // namespace CV
}  // namespace AR
