// Per-observation occupancies of a map point: how many of its observations
// share an observation's viewing distance (log-distance bins) or its viewing
// direction (142 fixed directions over the sphere). A small occupancy marks
// an observation whose keyframe sees the point as no other does.
#ifndef SLAM_MAPPER_SCALEANDANGULARHISTOGRAMS_H
#define SLAM_MAPPER_SCALEANDANGULARHISTOGRAMS_H

#include "SLAM/config/Config_Vesko.h"

#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

#include <array>
#include <cstdint>

namespace SLAM {
namespace Mapper {

class ScaleHistogram {
public:
    static constexpr int NUM_BINS = 100;
    // The occupancy reported when an observation covers no bin.
    static constexpr float NO_WINDOW_SCORE = 1000.0f;
    // Marks an observation that no bin counts.
    static constexpr int32_t NOT_COUNTED = -1;

    explicit ScaleHistogram(Config_Vesko& config);

    void applyConfiguration();
    void setMinimumValue(float d);
    void clear();
    // The list must not be empty.
    void buildHistogram(const AR::Common::Vector<float>& newDistances);
    void incrementHistogram(const AR::Common::Vector<float>& newDistances);
    // One occupancy per observation; out stays unchanged without observations.
    void retrieveScores(AR::Common::Vector<float>& out) const;

    // The bin of a distance, or NOT_COUNTED for one without a logarithm or
    // outside the table.
    int32_t binIndex(float distance) const;
    const std::array<int32_t, NUM_BINS>& getBins() const { return bins; }
    const AR::Common::Vector<int32_t>& getBinIndices() const { return binIndices; }
    float getLogMinimum() const { return logMinimum; }

private:
    void add(float distance);

    float coverageScaleFactor;
    int32_t binFactor;
    std::array<int32_t, NUM_BINS> bins;
    AR::Common::Vector<int32_t> binIndices;
    AR::Common::Vector<float> distances;
    float logMinimum;
    float binWidth;
    float inverseBinWidth;
    int32_t windowBegin;
    int32_t windowEnd;
};

class AngularHistogram {
public:
    static constexpr int NUM_BINS = 142;

    AngularHistogram();

    void clear();
    void buildHistogram(const AR::Common::Vector<AR::Math::Vec3F>& directions);
    void incrementHistogram(const AR::Common::Vector<AR::Math::Vec3F>& directions);
    void retrieveScores(AR::Common::Vector<float>& out) const;

    // The bin of a unit direction.
    static int getNearestBinIndex(const AR::Math::Vec3F& direction);
    // The nearest of the valid candidates (-1 entries are skipped).
    static int getNearestVecBin(const AR::Math::Vec3F& direction, const AR::Math::Vec4I& candidates);
    // The two bins of one ring that enclose an azimuth in degrees.
    static void getSet12NN(int ring, float azimuth, int& first, int& second);
    // The unit direction of a bin.
    static AR::Math::Vec3F binDirection(int bin);

    const std::array<int32_t, NUM_BINS>& getBins() const { return bins; }
    const AR::Common::Vector<int32_t>& getBinIndices() const { return binIndices; }

private:
    std::array<int32_t, NUM_BINS> bins;
    AR::Common::Vector<int32_t> binIndices;
};

}  // namespace Mapper
}  // namespace SLAM

#endif
