/*
 * Counts, for a set of observations, how many share a distance and how many share a direction.
 * ScaleHistogram bins distances by their logarithm relative to the smallest one; AngularHistogram
 * gives a unit vector the nearest of 142 directions laid out in eleven rings on the sphere. Both
 * remember the bin of an entry in the order of arrival, so that retrieveScores can later answer in
 * that order with the count found there. Scores depend on what has been added so far and are
 * therefore read after an increment or build, and bins and binIndices have to change together.
 */
#include "SLAM/Mapper/KeyframeRemoverSyncTask/ScaleAndAngularHistograms.h"

#include "AR/Common/LogError.h"

#include <cmath>
#include <limits>

namespace SLAM {
namespace Mapper {

// Reports a broken expectation by its text; execution goes on.
#define HISTOGRAM_REPORT(text) ::AR::Common::logError(text, __FILE__, __PRETTY_FUNCTION__, __LINE__)

namespace {

constexpr float DEGREES = 57.29578f;

// Azimuths in degrees of the bins of rings 0 to 5; rings 6 to 10 mirror them.
void ringAzimuths(int ring, AR::Common::Vector<float>& out) {
    out.clear();
    // Ring 8 gives 10 - 8 = 2 and so gets the fourteen azimuths of ring 2.
    const int mirrored = ring > 5 ? 10 - ring : ring;
    switch (mirrored) {
        case 0:
            out.push_back(0.0f);
            break;
        case 1:
            for (int k = 0; k < 6; ++k) out.push_back(60.0f * k);
            break;
        case 2:
            // Thirteen bins from 25 to 325 degrees, then one at 355: the uneven spacing is why
            // getSet12NN handles this ring apart from the others.
            for (int k = 1; k <= 13; ++k) out.push_back(25.0f * k);
            out.push_back(355.0f);
            break;
        case 3:
            for (int k = 0; k < 18; ++k) out.push_back(20.0f * k);
            break;
        case 4:
            for (int k = 0; k < 20; ++k) out.push_back(18.0f * k);
            break;
        default:
            for (int k = 0; k < 24; ++k) out.push_back(15.0f * k);
            break;
    }
}

struct BinTable {
    BinTable() {
        AR::Common::Vector<float> azimuths;
        // Runs on across the rings, whose sizes are 1, 6, 14, 18, 20, 24, 20, 18, 14, 6 and 1,
        // together 142. The base numbers in getSet12NN are running sums of these, such as 1 + 6 +
        // 14 = 21 for ring 3, so a ring can't change size here alone.
        int bin = 0;
        for (int ring = 0; ring <= 10; ++ring) {
            const double theta = 18.0 * ring / static_cast<double>(DEGREES);
            ringAzimuths(ring, azimuths);
            for (uint32_t i = 0; i < azimuths.size(); ++i, ++bin) {
                const double phi = azimuths[i] / static_cast<double>(DEGREES);
                directions[bin] = AR::Math::Vec3F(static_cast<float>(std::sin(theta) * std::cos(phi)),
                                                  static_cast<float>(std::sin(theta) * std::sin(phi)),
                                                  static_cast<float>(std::cos(theta)));
            }
        }
    }
    AR::Math::Vec3F directions[AngularHistogram::NUM_BINS];
};

const BinTable& binTable() {
    // Built on the first call and shared from then on.
    static const BinTable table;
    return table;
}

float dot(const AR::Math::Vec3F& a, const AR::Math::Vec3F& b) {
    return a.getItem(0) * b.getItem(0) + a.getItem(1) * b.getItem(1) + a.getItem(2) * b.getItem(2);
}

}  // namespace

ScaleHistogram::ScaleHistogram(Config_Vesko& config)
    : coverageScaleFactor(config.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.ScaleHistogram.coverageScaleFactor),
      binFactor(config.Mapper.SynchronousTasks.KeyframeRemoverSyncTask.ScaleHistogram.binFactor),
      logMinimum(0.0f) {
    clear();
    applyConfiguration();
}

// Needs a coverageScaleFactor above 1 and a binFactor of at least 1, as the width is inverted.
// With 1.8 and 1 the width is 2 ln 1.8 = 1.176 and the window is the entry's own bin; with 1.8 and
// 4 it is 0.294 and the window runs from -2 to 1, four narrow bins over the same span.
void ScaleHistogram::applyConfiguration() {
    if (binFactor == 1) {
        windowBegin = 0;
        windowEnd = 0;
    } else {
        windowBegin = -(binFactor >> 1);
        windowEnd = (binFactor >> 1) - 1;
    }
    binWidth = 2.0f * std::log(coverageScaleFactor) / static_cast<float>(binFactor);
    inverseBinWidth = 1.0f / binWidth;
}

void ScaleHistogram::setMinimumValue(float d) { logMinimum = std::log(d); }

void ScaleHistogram::clear() {
    bins.fill(0);
    binIndices.clear();
    distances.clear();
}

int32_t ScaleHistogram::binIndex(float distance) const {
    // A camera at the point, or a distance that is no number, has no logarithm.
    if (!(distance > 0.0f) || !std::isfinite(distance)) return NOT_COUNTED;
    const float v = (std::log(distance) - logMinimum) * inverseBinWidth;
    if (!std::isfinite(v)) return NOT_COUNTED;
    // Exact halves go down: 0.5 becomes 0, 0.51 becomes 1.
    const float r = (v - std::floor(v) > 0.5f) ? std::ceil(v) : std::floor(v);
    // Leaves room below the nearest distance for the lower half of its window: with a binFactor of
    // 4 it lands in 0 + 2 + 1 = 3 and its window covers bins 1 to 4.
    const float index = r + static_cast<float>(binFactor >> 1) + 1.0f;
    if (!(index >= 0.0f && index < static_cast<float>(NUM_BINS))) {
        HISTOGRAM_REPORT("nIdx<this->size()");
        return NOT_COUNTED;
    }
    return static_cast<int32_t>(index);
}

void ScaleHistogram::add(float distance) {
    const int32_t index = binIndex(distance);
    if (index != NOT_COUNTED) {
        for (int32_t o = windowBegin; o <= windowEnd; ++o) {
            const int32_t at = index + o;
            if (at >= 0 && at < NUM_BINS) {
                ++bins[static_cast<size_t>(at)];
            } else {
                HISTOGRAM_REPORT("nIdx<this->size()");
            }
        }
    }
    // Pushed for NOT_COUNTED as well, so that the scores stay aligned with the distances passed
    // in.
    binIndices.push_back(index);
}

void ScaleHistogram::incrementHistogram(const AR::Common::Vector<float>& newDistances) {
    if (newDistances.size() == 0) return;
    // A comparison with NaN is false, so the negated test below lets the first positive distance
    // replace it without a separate flag.
    float smallest = std::numeric_limits<float>::quiet_NaN();
    for (uint32_t i = 0; i < distances.size(); ++i) {
        if (distances[i] > 0.0f && !(distances[i] >= smallest)) smallest = distances[i];
    }
    for (uint32_t i = 0; i < newDistances.size(); ++i) {
        if (newDistances[i] > 0.0f && !(newDistances[i] >= smallest)) smallest = newDistances[i];
    }
    // Distances of 0 (or no number) take no part in the origin.
    if (smallest > 0.0f && std::isfinite(smallest)) logMinimum = std::log(smallest);
    // Comes after the origin is set, since add places a distance relative to it. Entries from
    // earlier calls keep the bins they were given.
    for (uint32_t i = 0; i < newDistances.size(); ++i) {
        add(newDistances[i]);
        distances.push_back(newDistances[i]);
    }
}

void ScaleHistogram::buildHistogram(const AR::Common::Vector<float>& newDistances) {
    bins.fill(0);
    distances.clear();
    binIndices.clear();
    float smallest = std::numeric_limits<float>::quiet_NaN();
    for (uint32_t i = 0; i < newDistances.size(); ++i) {
        if (newDistances[i] > 0.0f && !(newDistances[i] >= smallest)) smallest = newDistances[i];
    }
    if (smallest > 0.0f && std::isfinite(smallest)) logMinimum = std::log(smallest);
    for (uint32_t i = 0; i < newDistances.size(); ++i) add(newDistances[i]);
}

void ScaleHistogram::retrieveScores(AR::Common::Vector<float>& out) const {
    // With nothing added, out keeps its old contents, which are then no scores.
    if (binIndices.size() == 0) return;
    out.resize(binIndices.size());
    for (uint32_t i = 0; i < binIndices.size(); ++i) {
        const int32_t b = binIndices[i];
        // The score is the smallest count in the window, so the search starts high and goes down.
        // An entry without a bin keeps this start value.
        float score = NO_WINDOW_SCORE;
        if (b != NOT_COUNTED) {
            for (int32_t o = windowBegin; o <= windowEnd; ++o) {
                const int32_t at = b + o;
                const float count = (at >= 0 && at < NUM_BINS) ? static_cast<float>(bins[static_cast<size_t>(at)]) : 0.0f;
                if (count < score) score = count;
            }
        }
        out[i] = score;
    }
}

AngularHistogram::AngularHistogram() { bins.fill(0); }

void AngularHistogram::clear() {
    bins.fill(0);
    binIndices.clear();
}

void AngularHistogram::incrementHistogram(const AR::Common::Vector<AR::Math::Vec3F>& directions) {
    for (uint32_t i = 0; i < directions.size(); ++i) {
        const int index = getNearestBinIndex(directions[i]);
        ++bins[static_cast<size_t>(index)];
        binIndices.push_back(index);
    }
}

void AngularHistogram::buildHistogram(const AR::Common::Vector<AR::Math::Vec3F>& directions) {
    bins.fill(0);
    binIndices.clear();
    incrementHistogram(directions);
}

void AngularHistogram::retrieveScores(AR::Common::Vector<float>& out) const {
    if (binIndices.size() == 0) return;
    out.clear();
    for (uint32_t i = 0; i < binIndices.size(); ++i) {
        out.push_back(static_cast<float>(bins[static_cast<size_t>(binIndices[i])]));
    }
}

AR::Math::Vec3F AngularHistogram::binDirection(int bin) { return binTable().directions[bin]; }

// Finds the two bins of a ring that enclose an azimuth from 0 to below 360; a pole has a single
// bin and returns -1 as the second. The modulo closes the ring: in ring 1, azimuth 330 gives k = 5
// and the bins 6 and 1.
void AngularHistogram::getSet12NN(int ring, float azimuth, int& first, int& second) {
    switch (ring) {
        case 0:
            first = 0;
            second = -1;
            return;
        case 10:
            first = 141;
            second = -1;
            return;
        case 1:
        case 9: {
            const int base = ring == 1 ? 1 : 135;
            const int k = static_cast<int>(azimuth / 60.0f);
            first = base + k;
            second = base + (k + 1) % 6;
            return;
        }
        case 2:
        case 8: {
            const int base = ring == 2 ? 7 : 121;
            const int k = static_cast<int>(azimuth / 25.0f);
            // Azimuth 30 gives the bins at 25 and 50 degrees, 340 those at 325 and 355. Below 25
            // and from 355 on, the neighbours are the last and the first bin.
            if (azimuth >= 25.0f && azimuth < 355.0f) {
                first = base + k - 1;
                second = base + k;
            } else {
                first = base;
                second = base + 13;
            }
            return;
        }
        case 3:
        case 7: {
            const int base = ring == 3 ? 21 : 103;
            const int k = static_cast<int>(azimuth / 20.0f);
            first = base + k;
            second = base + (k + 1) % 18;
            return;
        }
        case 4:
        case 6: {
            const int base = ring == 4 ? 39 : 83;
            const int k = static_cast<int>(azimuth / 18.0f);
            first = base + k;
            second = base + (k + 1) % 20;
            return;
        }
        case 5: {
            const int k = static_cast<int>(azimuth / 15.0f);
            first = 59 + k;
            second = 59 + (k + 1) % 24;
            return;
        }
        default:
            HISTOGRAM_REPORT("false");
            first = -1;
            second = -1;
            return;
    }
}

int AngularHistogram::getNearestVecBin(const AR::Math::Vec3F& direction, const AR::Math::Vec4I& candidates) {
    float best = -5.0f;
    int bestIndex = -1;
    for (int i = 0; i < 4; ++i) {
        const int bin = candidates.getItem(i);
        if (bin < 0 || bin >= NUM_BINS) continue;
        const float d = dot(direction, binTable().directions[bin]);
        if (d > best) {
            best = d;
            bestIndex = bin;
        }
    }
    // The limit is the cosine of 15 degrees; a direction further off is reported but still gets
    // the best bin found.
    if (!(best > 0.965925826289068f)) HISTOGRAM_REPORT("maxd > 0.965925826289068f");
    return bestIndex;
}

int AngularHistogram::getNearestBinIndex(const AR::Math::Vec3F& u) {
    const float x = u.getItem(0);
    const float y = u.getItem(1);
    const float z = u.getItem(2);
    if (z > 0.98768836f) return 0;
    // Cosines of 27, 45 and so on to 171 degrees, halfway between rings 18 degrees apart. A z of
    // 0.5 (60 degrees) first exceeds 0.4539905 and so belongs to ring 3, at 54 degrees.
    static const float ringBounds[9] = {0.8910065f,  0.70710677f,  0.4539905f,  0.15643446f, -0.15643446f,
                                        -0.4539905f, -0.70710677f, -0.8910065f, -0.98768836f};
    int ring = 0;
    for (int r = 0; r < 9; ++r) {
        if (z > ringBounds[r]) {
            ring = r + 1;
            break;
        }
    }
    if (ring == 0) return 141;
    static const float ringCosines[10] = {1.0f,        0.95105654f, 0.809017f,   0.58778524f,  0.309017f,
                                          0.0f,        -0.309017f,  -0.58778524f, -0.809017f, -0.95105654f};
    // The nearest bin can lie in the neighbouring ring on the side z leans to: 0.5 is below the
    // 0.58778524 of ring 3, so ring 4 joins the search.
    const int adjacent = z > ringCosines[ring] ? ring - 1 : ring + 1;
    // Both poles have returned by now, so s is at least about 0.156 and can be divided by.
    const float s = std::sqrt(1.0f - z * z);
    const float c = x / s;
    float phi;
    // Rounding can carry c past 1, where acos has no value. The cut also keeps phi clear of 360,
    // which would index past the end of a ring.
    if (c > 0.999999f) {
        phi = 0.0f;
    } else if (c < -0.999999f) {
        phi = 180.0f;
    } else {
        const float a = std::acos(c) * DEGREES;
        phi = (y / s >= 0.0f || a == 0.0f || a == 180.0f) ? a : 360.0f - a;
    }
    int c0, c1, c2, c3;
    getSet12NN(ring, phi, c0, c1);
    getSet12NN(adjacent, phi, c2, c3);
    return getNearestVecBin(u, AR::Math::Vec4I(c0, c1, c2, c3));
}

}  // namespace Mapper
}  // namespace SLAM
