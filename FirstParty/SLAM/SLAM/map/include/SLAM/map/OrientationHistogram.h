// From which directions a map point has been seen: 20 bins centred on the face
// normals of a regular icosahedron, with hit counts and a unit average
// direction that serves as the point's normal until a patch normal exists.
#ifndef SLAM_ORIENTATIONHISTOGRAM_H
#define SLAM_ORIENTATIONHISTOGRAM_H

#include "AR/Math/SO3.h"
#include "AR/Math/Vector.h"

#include <array>
#include <cstdint>

namespace SLAM {

class OrientationHistogram {
public:
    static constexpr unsigned int NUM_BINS = 20;
    // The bin of a direction with a not-a-number component.
    static constexpr unsigned int INVALID_BIN = 65535;

    OrientationHistogram();

    void clear();

    // The bin whose centre is nearest among the four candidates of the
    // direction's octant; the direction need not be normalised.
    static unsigned int getBinIndex(const AR::Math::Vec3F& direction);

    // Counts the direction; true when its bin was empty before. A direction
    // without a bin is reported and not counted.
    bool add(const AR::Math::Vec3F& direction);
    // As add, and recomputes the weighted average when a bin became occupied.
    bool addAndUpdateAverage(const AR::Math::Vec3F& direction);
    // Always true.
    bool updateAverage(bool weighted);

    // For every bin, the bin that R applied to its centre falls into.
    static void calculateTranspositions(const AR::Math::SO3<float>& R, std::array<int, NUM_BINS>& transpositions);
    // Moves the counts by the transpositions computed for R and rotates the
    // average. A transposition outside the bins is reported and skipped.
    void transform(const AR::Math::SO3<float>& R, const std::array<int, NUM_BINS>& transpositions);

    static const AR::Math::Vec3F& getNormal(unsigned int bin);

    int getCount(unsigned int bin) const;
    const AR::Math::Vec3F& getAverage() const { return average; }

private:
    int32_t bins[NUM_BINS];
    AR::Math::Vec3F average;
};

}  // namespace SLAM

#endif
