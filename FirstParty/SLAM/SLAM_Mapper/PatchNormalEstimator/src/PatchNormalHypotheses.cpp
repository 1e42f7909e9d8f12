/*
 * Builds the table of trial normals once from a short list of rings and hands them out by index;
 * filling must come before the first lookup.
 */
#include "SLAM/Mapper/PatchNormalEstimator/PatchNormalHypotheses.h"

#include "AR/Common/LogError.h"

#include <cmath>
#include <mutex>

namespace SLAM {
namespace Mapper {

AR::Math::Vec3F PatchNormalHypotheses::PatchNormalHypothesisMatrix[PatchNormalHypotheses::TABLE_SIZE];

namespace {

// Sine and cosine of whole degrees, exact where the value is 0 or 1.
double sinDegrees(int degrees) {
    // Brings any angle, negative ones included, into 0 to 359: -90 becomes 270.
    switch (((degrees % 360) + 360) % 360) {
        case 0:
        case 180:
            return 0.0;
        case 90:
            return 1.0;
        case 270:
            return -1.0;
        default:
            return std::sin(degrees * 3.14159265358979323846 / 180.0);
    }
}

// Through the sine's exact cases the cosine of 90 is exactly 0, so the last ring has no z
// component.
double cosDegrees(int degrees) { return sinDegrees(degrees + 90); }

}  // namespace

void PatchNormalHypotheses::initHypothesisMatrix() {
    // Several estimators may be made while another one's thread reads the table.
    static std::once_flag filled;
    // Callers that arrive during the filling wait until it is complete.
    std::call_once(filled, [] {
        struct Ring {
            int theta;
            int count;
            int step;
        };
        // The counts add up to 68 and must match NUM_HYPOTHESES. Index 0 is the pole, 1 to 6 the
        // ring at 18 degrees, and 7 starts the ring at 36. The last ring covers only half a
        // circle, 0 to 162 degrees, because opposite normals on it describe the same plane.
        const Ring rings[] = {{0, 1, 0}, {18, 6, 60}, {36, 15, 25}, {54, 17, 22}, {72, 19, 19}, {90, 10, 18}};
        for (uint32_t i = 0; i < TABLE_SIZE; ++i) PatchNormalHypothesisMatrix[i] = AR::Math::Vec3F(0.0f, 0.0f, 0.0f);
        uint32_t index = 0;
        for (const Ring& ring : rings) {
            for (int j = 0; j < ring.count; ++j, ++index) {
                const int phi = j * ring.step;
                const double s = sinDegrees(ring.theta);
                PatchNormalHypothesisMatrix[index] =
                    AR::Math::Vec3F(static_cast<float>(s * cosDegrees(phi)), static_cast<float>(s * sinDegrees(phi)),
                                    static_cast<float>(cosDegrees(ring.theta)));
            }
        }
    });
}

// The reference points to static storage and stays valid.
const AR::Math::Vec3F& PatchNormalHypotheses::getNormal(uint32_t index) {
    AR_ASSERT(index<TABLE_SIZE);
    if (index >= TABLE_SIZE) {
        static const AR::Math::Vec3F zero(0.0f, 0.0f, 0.0f);
        return zero;
    }
    return PatchNormalHypothesisMatrix[index];
}

}  // namespace Mapper
}  // namespace SLAM
