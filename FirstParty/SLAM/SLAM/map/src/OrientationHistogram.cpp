/*
 * Counts directions in twenty bins around the sphere, each bin standing for one face of a regular
 * icosahedron, and keeps a unit average of the occupied bins' centres. A direction goes through
 * getBinIndex, which picks an octant by sign and compares four candidate centres; add then raises
 * that bin's count. The average is derived from the counts and the centres, never from the
 * directions themselves. To rotate a histogram, calculateTranspositions first works out where each
 * bin goes under a rotation, then transform moves the counts and turns the average by that same
 * rotation.
 */
#include "SLAM/map/OrientationHistogram.h"

#include "AR/CV/Icosahedron.h"
#include "AR/Common/LogError.h"
#include "AR/Math/VectorFunctions.h"

#include <cmath>

namespace SLAM {

namespace {

// The bin centres: the unit directions of the regular icosahedron's face
// centres. The bins follow its triangle order except that bins 6 and 7 hold
// triangles 7 and 6 (stored maps count by bin).
const unsigned int kTriangleOfBin[OrientationHistogram::NUM_BINS] = {0,  1,  2,  3,  4,  5,  7,  6,  8,  9,
                                                                     10, 11, 12, 13, 14, 15, 16, 17, 18, 19};

struct BinCentres {
    BinCentres() {
        // Zeroed first so that an early break in the loop below leaves zero vectors rather than
        // indeterminate values.
        for (AR::Math::Vec3F& c : centre) c = AR::Math::Vec3F(0.0f, 0.0f, 0.0f);
        const AR::CV::Icosahedron<float> icosahedron(0);
        AR_ASSERT(icosahedron.triangles.size()==3*OrientationHistogram::NUM_BINS);
        for (unsigned int i = 0; i < OrientationHistogram::NUM_BINS; ++i) {
            // Three vertex indices per triangle: bin 6 holds triangle 7, so its corners sit at
            // indices 21, 22 and 23.
            const unsigned int t = 3 * kTriangleOfBin[i];
            if (t + 2 >= icosahedron.triangles.size()) break;
            const AR::Math::Vec3F c = icosahedron.vertices[icosahedron.triangles[t]] +
                                      icosahedron.vertices[icosahedron.triangles[t + 1]] +
                                      icosahedron.vertices[icosahedron.triangles[t + 2]];
            // The corner sum need not be divided by three, because scaling to unit length removes
            // the factor anyway.
            centre[i] = c / std::sqrt(AR::Math::dot(c, c));
        }
    }
    AR::Math::Vec3F centre[OrientationHistogram::NUM_BINS];
};

const AR::Math::Vec3F* binCentres() {
    // Built once, on the first call, and kept until the program ends, so the returned pointer and
    // the references from getNormal stay valid between calls.
    static const BinCentres table;
    return table.centre;
}

// Four candidate bins per octant; the row is 4 (x not negative) + 2 (y not
// negative) + (z not negative), so row 0 is the all-negative octant.
const unsigned int kCandidates[8][4] = {
    {12, 17, 9, 19}, {16, 14, 12, 13}, {2, 8, 17, 18}, {0, 1, 2, 16},
    {11, 6, 9, 10},  {5, 11, 14, 15},  {3, 6, 7, 8},   {0, 3, 4, 5},
};

const AR::Math::Vec3F kZero(0.0f, 0.0f, 0.0f);

float dot3(const AR::Math::Vec3F& a, const AR::Math::Vec3F& b) {
    return a.getItem(0) * b.getItem(0) + a.getItem(1) * b.getItem(1) + a.getItem(2) * b.getItem(2);
}

}  // namespace

OrientationHistogram::OrientationHistogram() { clear(); }

void OrientationHistogram::clear() {
    for (unsigned int i = 0; i < NUM_BINS; ++i) bins[i] = 0;
    average = kZero;
}

unsigned int OrientationHistogram::getBinIndex(const AR::Math::Vec3F& direction) {
    // A not-a-number component compares as not negative.
    const unsigned int row = (direction.getItem(0) < 0.0f ? 0u : 4u) + (direction.getItem(1) < 0.0f ? 0u : 2u) +
                             (direction.getItem(2) < 0.0f ? 0u : 1u);
    // Signs alone choose the row: (1, 0, 0) gives 4 + 2 + 1 = 7, so just bins 0, 3, 4 and 5 are
    // compared.
    const unsigned int* c = kCandidates[row];
    const AR::Math::Vec3F* centres = binCentres();
    const float d0 = dot3(direction, centres[c[0]]);
    const float d1 = dot3(direction, centres[c[1]]);
    const float d2 = dot3(direction, centres[c[2]]);
    const float d3 = dot3(direction, centres[c[3]]);
    // Running maximum from -1; ties go to the earlier candidate.
    const float m0 = std::fmax(d0, -1.0f);
    const float m1 = std::fmax(d1, m0);
    const float m2 = std::fmax(d2, m1);
    // Testing from the last candidate back finds the one that last raised the maximum. With dots
    // 0.2, 0.9, 0.9, 0.5 the maxima are 0.2, 0.9, 0.9, so the third fails against 0.9 and the
    // second is returned.
    if (d3 > m2) return c[3];
    if (d2 > m1) return c[2];
    if (d1 > m0) return c[1];
    if (d0 > -1.0f) return c[0];
    // Reached when all the dots are not-a-number: fmax then keeps -1 and each comparison is false.
    // A zero vector does not end here, since its dots of 0 exceed -1.
    return INVALID_BIN;
}

bool OrientationHistogram::add(const AR::Math::Vec3F& direction) {
    const unsigned int bin = getBinIndex(direction);
    AR_ASSERT(bin<NUM_BINS);
    if (bin >= NUM_BINS) return false;
    // The post-increment compares the old count, so the result is true just for the first
    // direction to land in a bin.
    return bins[bin]++ == 0;
}

bool OrientationHistogram::addAndUpdateAverage(const AR::Math::Vec3F& direction) {
    const bool newBin = add(direction);
    // A repeat hit raises the count but leaves the average as it was until another bin is first
    // occupied or updateAverage is called.
    if (newBin) updateAverage(true);
    return newBin;
}

bool OrientationHistogram::updateAverage(bool weighted) {
    float sx = 0.0f, sy = 0.0f, sz = 0.0f;
    for (unsigned int i = 0; i < NUM_BINS; ++i) {
        if (bins[i] <= 0) continue;
        // With counts 3 and 1 the weighted sum leans three to one towards the first centre;
        // unweighted, both count the same.
        const float w = weighted ? float(bins[i]) : 1.0f;
        sx += w * binCentres()[i].getItem(0);
        sy += w * binCentres()[i].getItem(1);
        sz += w * binCentres()[i].getItem(2);
    }
    const float squared = sx * sx + sy * sy + sz * sz;
    // Written as a negation so that a not-a-number sum also ends in the zero vector, as does an
    // empty histogram, instead of dividing by zero.
    if (!(squared > 0.0f)) {
        average = kZero;
    } else {
        const float length = std::sqrt(squared);
        average = AR::Math::Vec3F(sx / length, sy / length, sz / length);
    }
    return true;
}

// The table depends on R alone, so one table can serve many histograms turned by the same
// rotation.
void OrientationHistogram::calculateTranspositions(const AR::Math::SO3<float>& R,
                                                   std::array<int, NUM_BINS>& transpositions) {
    for (unsigned int i = 0; i < NUM_BINS; ++i) {
        const AR::Math::Vec3F rotated = R * binCentres()[i];
        transpositions[i] = int(getBinIndex(rotated));
    }
}

void OrientationHistogram::transform(const AR::Math::SO3<float>& R, const std::array<int, NUM_BINS>& transpositions) {
    int32_t old[NUM_BINS];
    // Counts are read from a copy because targets overwrite bins still to be read: if bin 0 goes
    // to 3, bins[3] changes before i reaches 3.
    for (unsigned int i = 0; i < NUM_BINS; ++i) old[i] = bins[i];
    for (unsigned int i = 0; i < NUM_BINS; ++i) {
        const int target = transpositions[i];
        // Only a rotation with a not-a-number element sends a bin nowhere.
        AR_ASSERT(target>=0 && target<(int)NUM_BINS);
        if (target < 0 || target >= int(NUM_BINS)) continue;
        bins[target] = old[i];
    }
    // The counts follow the table and the average follows R, so the two agree only if the table
    // was made from this R.
    average = R * average;
}

const AR::Math::Vec3F& OrientationHistogram::getNormal(unsigned int bin) {
    AR_ASSERT(bin<NUM_BINS);
    if (bin >= NUM_BINS) return kZero;
    return binCentres()[bin];
}

int OrientationHistogram::getCount(unsigned int bin) const {
    AR_ASSERT(bin<NUM_BINS);
    if (bin >= NUM_BINS) return 0;
    return bins[bin];
}

}  // namespace SLAM
