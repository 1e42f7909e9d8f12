// A camera pose from 2-D/3-D correspondences with many outliers: three-point
// samples solved in closed form, scored on a small test subset, and the best
// test hypothesis expanded (refined over its inliers, inliers re-collected)
// once ten further samples have failed to beat it.
#ifndef AR_CV_GEOMETRY_THREEPOINTPOSE_H
#define AR_CV_GEOMETRY_THREEPOINTPOSE_H

#include "AR/CV/Geometry/RANSAC.h"
#include "AR/CV/Geometry/ThreePointPoseHelper.h"
#include "AR/CV/Pose/IndexedPointObservationPoseConstraint.h"
#include "AR/CV/Pose/SimplePoseRefiner.h"
#include "AR/Common/BitField.h"
#include "AR/Common/LogError.h"
#include "AR/Common/RandEngine32.h"
#include "AR/Common/Vector.h"
#include "AR/Math/MathDebugging.h"
#include "AR/Math/SE3.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace AR {
namespace CV {

// True when the triangle a, b, c is usable: sides of at least √minDistSq and
// every interior angle away from 0 and 180 degrees by the cosine limit.
template <class PREC>
bool checkCollinearity(const Math::Vector<PREC, 2>& a, const Math::Vector<PREC, 2>& b, const Math::Vector<PREC, 2>& c,
                       PREC cosLimit, PREC minDistSq) {
    // A limit of exactly 1 switches off the side-length test as well.
    if (cosLimit == PREC(1)) return true;
    const Math::Vector<PREC, 2> ab = b - a, bc = c - b, ca = a - c;
    // Runs before the division by length below, so minDistSq has to be positive for a side of zero
    // length to be turned away here.
    if (dot(ab, ab) < minDistSq || dot(bc, bc) < minDistSq || dot(ca, ca) < minDistSq) return false;
    auto normalised = [](const Math::Vector<PREC, 2>& v) {
        const PREC length = std::sqrt(dot(v, v));
        AR_ASSERT(length>0);
        return v / length;
    };
    const Math::Vector<PREC, 2> e1 = normalised(ab), e2 = normalised(bc), e3 = normalised(ca);
    auto inside = [cosLimit](PREC d) { return !(d < -cosLimit || d > cosLimit); };
    // The edges run round the triangle, so each dot product is minus the cosine of an interior
    // angle; the symmetric limit makes the sign irrelevant. With 0.9961947, angles under about 5
    // or over about 175 degrees fail.
    return inside(dot(e1, e2)) && inside(dot(e1, e3)) && inside(dot(e2, e3));
}

// sortedIndices must be filled before ransacInternal, which takes its point count from it and
// passes it to expandInlierSet as the full set to search. The lists, the bit fields and the
// refiner are working state shared by the methods, so one object cannot serve two runs at the same
// time.
template <class PREC_L, class PREC_H, class CORRESPONDENCE>
class ThreePointPose : public RANSAC {
public:
    typedef Common::Vector<uint32_t> IndexVector;
    typedef SimplePoseRefiner<IndexedPointObservationPoseConstraint<PREC_L, PREC_H, CORRESPONDENCE, unsigned int>>
        Refiner;

    IndexVector sortedIndices, shuffledIndices, batchInliers, bestTestInliers, expandedInliers, bestInliers,
        testInliers;

    // Distance between observed and projected point in normalized image coordinates, squared
    // before use: 0.02 becomes 0.0004.
    float inlierThreshold = 0.02f;
    float confidence = 0.995f;
    float outlierRate = 0.7f;
    uint32_t minIterations = 20;
    uint32_t maxIterations = 500;
    uint32_t minInliers = 13;
    uint32_t minTestInliers = 4;
    uint32_t testSetSize = 40;
    float collinearityCos = 0.9961947f;
    float minSampleDistance = 0.001f;
    // Smallest accepted viewCos: 0.1736 allows the viewing direction to deviate by up to about 80
    // degrees.
    float viewDirCos = 0.1736f;
    // With filterById, set ids must not exceed these two maxima, because they index bit fields of
    // maximum + 1 entries.
    uint32_t maxPointId = 0;
    uint32_t maxCamId = 0;
    bool filterById = false;
    uint32_t refineMinIterations = 5;

    Refiner refiner;
    Common::RandEngine32 randomEngine;

    ThreePointPose() : randomEngine(0) {}

    // Indices by falling strength, equal strengths by rising index.
    void generateSortedIndices(const CORRESPONDENCE* corrs, uint32_t n, uint32_t maxValue, uint32_t shift);
    // True when bestInliers (sorted ascending) holds at least minInliers indices.
    bool ransacInternal(const CORRESPONDENCE* corrs, Math::SE3<PREC_H>& pose, uint32_t pool);
    // Returns a score where lower is better. The start set in inliers is used up, out receives the
    // set belonging to the returned pose, and pose stays as passed in when no refinement succeeds.
    PREC_L expandInlierSet(const CORRESPONDENCE* corrs, const IndexVector& all, IndexVector& inliers,
                           Math::SE3<PREC_H>& pose, IndexVector& out, const PREC_L thr2);
    bool evaluatePose(const CORRESPONDENCE& nCorrespondence, const Math::SE3<PREC_L>& pose, PREC_H& e2) const;

private:
    Common::BitField pointBits, camBits;

    static void swapLists(IndexVector& a, IndexVector& b) {
        // Exchanges contents, not objects, so a pointer to one of the lists, such as
        // refiner.inliers, goes on naming the same list.
        IndexVector tmp(a);
        a = b;
        b = tmp;
    }
    void clearBits() {
        pointBits = Common::BitField(maxPointId + 1);
        camBits = Common::BitField(maxCamId + 1);
    }
    // An unset id (all ones) passes the filter and claims nothing.
    static bool hasIds(const CORRESPONDENCE& corr) {
        return corr.meta().pointId != decltype(corr.meta().pointId)(-1) &&
               corr.meta().camId != decltype(corr.meta().camId)(-1);
    }
    bool idsTaken(const CORRESPONDENCE& corr) const {
        if (!hasIds(corr)) return false;
        // One shared id is enough to block: once point 7 with camera 3 is taken, point 7 with
        // camera 9 and point 8 with camera 3 are both refused.
        return pointBits.get(uint32_t(corr.meta().pointId)) || camBits.get(uint32_t(corr.meta().camId));
    }
    void takeIds(const CORRESPONDENCE& corr) {
        if (!hasIds(corr)) return;
        pointBits.set(uint32_t(corr.meta().pointId), true);
        camBits.set(uint32_t(corr.meta().camId), true);
    }
    // The viewing-direction test: -(c/|c|) . (R viewDir) against the limit.
    static float viewCos(const Math::Vector<float, 3>& c, const Math::SE3<PREC_L>& pose, const CORRESPONDENCE& corr) {
        // c is the point in the camera frame and must not be zero; the callers have checked its
        // depth first. For c = (0, 0, 2) and a rotated viewDir of (0, 0, -1) the result is 1, a
        // point seen head-on.
        const Math::Vector<float, 3> u = c / std::sqrt(dot(c, c));
        return -dot(u, pose.rotation() * corr.meta().viewDir);
    }
};

template <class PREC_L, class PREC_H, class CORRESPONDENCE>
void ThreePointPose<PREC_L, PREC_H, CORRESPONDENCE>::generateSortedIndices(const CORRESPONDENCE* corrs, uint32_t n,
                                                                        uint32_t maxValue, uint32_t shift) {
    sortedIndices.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t strength = corrs[i].meta().strength;
        AR_ASSERT(strength < maxValue);
        // Packs the inverted strength above the index, so a plain ascending sort gives the wanted
        // order. With maxValue 256 and shift 16, strength 200 at index 5 becomes (55 << 16) | 5 =
        // 3604485. Indices must fit below the shift, and the inverted strength in the bits above
        // it.
        sortedIndices[i] = i | ((maxValue - 1 - strength) << shift);
    }
    if (n == 0) return;
    std::sort(&sortedIndices[0], &sortedIndices[0] + n);
    const uint32_t mask = shift >= 32 ? 0xFFFFFFFFu : ((1u << shift) - 1u);
    for (uint32_t i = 0; i < n; ++i) sortedIndices[i] &= mask;
}

template <class PREC_L, class PREC_H, class CORRESPONDENCE>
bool ThreePointPose<PREC_L, PREC_H, CORRESPONDENCE>::evaluatePose(const CORRESPONDENCE& nCorrespondence,
                                                               const Math::SE3<PREC_L>& pose, PREC_H& e2) const {
    AR_ASSERT(AR::Math::isGoodVector(nCorrespondence.obj()));
    const Math::Vector<float, 3> c = pose * nCorrespondence.obj();
    // Keeps the divisions by depth below away from zero. On a false return e2 is not written, so
    // callers must test the result first.
    if (c.getItem(2) < 0.01f) return false;
    if (nCorrespondence.meta().hasViewDir && viewCos(c, pose, nCorrespondence) < viewDirCos) return false;
    const float ex = nCorrespondence.obs().getItem(0) - c.getItem(0) / c.getItem(2);
    const float ey = nCorrespondence.obs().getItem(1) - c.getItem(1) / c.getItem(2);
    e2 = PREC_H(ex * ex + ey * ey);
    return true;
}

template <class PREC_L, class PREC_H, class CORRESPONDENCE>
PREC_L ThreePointPose<PREC_L, PREC_H, CORRESPONDENCE>::expandInlierSet(const CORRESPONDENCE* corrs,
                                                                    const IndexVector& all, IndexVector& inliers,
                                                                    Math::SE3<PREC_H>& pose, IndexVector& out,
                                                                    const PREC_L thr2) {
    // Moves the start set into out, where the refiner reads it; inliers becomes the scratch list
    // for the next collection.
    swapLists(out, inliers);
    refiner.refiner.minIterations = int(refineMinIterations);
    if (filterById) clearBits();
    // Too few points to refine: the set and the pose stay as given, scored by count alone, so 5
    // points give 500.
    if (out.size() < 6) return PREC_L(out.size()) * PREC_L(100);
    Math::SE3<PREC_H> w = pose;
    // Ends because another pass needs a strictly larger set than the last, and no set can outgrow
    // all.
    for (;;) {
        refiner.inliers = &out;
        // A failure in a later pass still leaves a matching pair: pose comes from the pass before,
        // and out holds the inliers collected with it.
        if (!refiner.set(corrs, out.size(), 0.0f, 6)) return PREC_L(out.size()) * PREC_L(100);
        if (!refiner.refine(w)) return PREC_L(out.size()) * PREC_L(100);
        w = refiner.refiner.pose;
        inliers.clear();
        if (filterById) clearBits();
        // Searches the whole set again, so earlier inliers can drop out. With filterById the first
        // match to claim an id keeps it, which favours the front of all, the stronger matches when
        // it was sorted by strength.
        for (uint32_t k = 0; k < all.size(); ++k) {
            const CORRESPONDENCE& corr = corrs[all[k]];
            if (filterById && idsTaken(corr)) continue;
            PREC_H e2 = 0;
            if (evaluatePose(corr, w, e2) && e2 < thr2) {
                inliers.push_back(all[k]);
                if (filterById) takeIds(corr);
            }
        }
        // The pose is the one refined over out, which the score belongs to, also
        // where the set stops growing: the pass before fitted fewer points.
        pose = w;
        if (inliers.size() <= out.size()) return PREC_L(refiner.refiner.finalError);
        swapLists(inliers, out);
    }
}

template <class PREC_L, class PREC_H, class CORRESPONDENCE>
bool ThreePointPose<PREC_L, PREC_H, CORRESPONDENCE>::ransacInternal(const CORRESPONDENCE* corrs,
                                                                 Math::SE3<PREC_H>& pose, uint32_t pool) {
    const uint32_t n = sortedIndices.size();
    // A pool below 3 draws no sample and would never end; one above n has no entries.
    if (n < 3 || pool < 3 || pool > n) return false;
    const PREC_L thr2 = PREC_L(inlierThreshold) * PREC_L(inlierThreshold);
    // The three sample points are not tested. The early return above keeps n - 3 from wrapping;
    // with n = 3 the test set is empty.
    const uint32_t testSize = std::min(testSetSize, n - 3);
    const PREC_L minDist2 = PREC_L(minSampleDistance) * PREC_L(minSampleDistance);
    start(confidence, minIterations, maxIterations, outlierRate);
    bestTestInliers.clear();
    bestInliers.clear();
    if (filterById) clearBits();
    // Entries to repeat at the end of the list so that the last sample also finds a full test set.
    // With n = 100, pool = 100 and testSize = 40 this is 40: the sample at k = 96 tests positions
    // 99 to 138 of 140.
    const uint32_t ext = std::max(testSize + pool, n) - n;
    PREC_L bestTestSum = PREC_L(1000000);
    // The bar for the first expansion. With the defaults it is 4, and since the sum beside it
    // starts very high, exactly 4 test inliers already pass.
    uint32_t lastExpandedCount = std::min(minTestInliers, minInliers);
    PREC_L lastExpandedSum = PREC_L(1000000);
    uint32_t stall = 0;
    PREC_L bestScore = 0;
    Math::SE3<PREC_H> bestPose;
    Math::SE3<PREC_H> bestTestPose;
    Math::SE3<PREC_H> batchPose;
    ThreePointPoseHelper::PoseVector<PREC_L> candidates;

    while (!done()) {
        shuffledIndices = sortedIndices;
        // Only the first pool entries are mixed; the rest keep their sorted order and serve as
        // test points. Each shuffle is then cut into disjoint triples, 33 of them for a pool of
        // 100.
        Common::random_shuffle(&shuffledIndices[0], &shuffledIndices[0] + pool, randomEngine);
        for (uint32_t i = 0; i < ext; ++i) shuffledIndices.push_back(shuffledIndices[i]);
        for (uint32_t k = 0; k + 2 < pool; k += 3) {
            // Checked for each sample too, since an expansion inside this loop can change
            // requiredIterations.
            if (done()) break;
            const CORRESPONDENCE* s[3] = {&corrs[shuffledIndices[k]], &corrs[shuffledIndices[k + 1]],
                                          &corrs[shuffledIndices[k + 2]]};
            const CORRESPONDENCE sample[3] = {*s[0], *s[1], *s[2]};
            candidates.clear();
            // The cheap triangle test comes first and spares the solver degenerate samples. A
            // sample failing here still counts as an iteration but leaves stall alone.
            if (checkCollinearity<PREC_L>(sample[0].obs(), sample[1].obs(), sample[2].obs(), PREC_L(collinearityCos),
                                          minDist2) &&
                ThreePointPoseHelper::direct<PREC_L, CORRESPONDENCE>(sample, candidates)) {
                batchInliers.clear();
                PREC_L batchSum = PREC_L(1000000);
                for (uint32_t h = 0; h < candidates.size(); ++h) {
                    const Math::SE3<PREC_L>& P = candidates[h];
                    if (filterById) {
                        // Each candidate pose starts with only the sample's ids claimed, so claims
                        // made while testing the previous candidate cannot block its matches.
                        clearBits();
                        for (const CORRESPONDENCE& c : sample) takeIds(c);
                    }
                    Math::Vector<float, 3> cs[3];
                    bool front = true;
                    for (int i = 0; i < 3; ++i) {
                        cs[i] = P * sample[i].obj();
                        if (cs[i].getItem(2) <= 0.0f) front = false;
                    }
                    if (!front) continue;
                    const float wc = (cs[1].getItem(0) - cs[0].getItem(0)) * (cs[2].getItem(1) - cs[0].getItem(1)) -
                                     (cs[1].getItem(1) - cs[0].getItem(1)) * (cs[2].getItem(0) - cs[0].getItem(0));
                    const auto& o0 = sample[0].obs();
                    const auto& o1 = sample[1].obs();
                    const auto& o2 = sample[2].obs();
                    const float wo = (o1.getItem(0) - o0.getItem(0)) * (o2.getItem(1) - o0.getItem(1)) -
                                     (o1.getItem(1) - o0.getItem(1)) * (o2.getItem(0) - o0.getItem(0));
                    // The triangle must turn the same way in camera x, y as in the observations.
                    // Opposite signs, a zero area or a not-a-number value all drop the candidate.
                    if (!(wc * wo > 0.0f)) continue;
                    bool viewOk = true;
                    for (int i = 0; i < 3; ++i)
                        if (sample[i].meta().hasViewDir && viewCos(cs[i], P, sample[i]) < viewDirCos) viewOk = false;
                    if (!viewOk) continue;
                    testInliers.clear();
                    PREC_L sum = 0;
                    uint32_t scored = 0;
                    // Testing starts right after the sample. Matches skipped for their ids do not
                    // count towards testSize, so the list may run out before enough are scored.
                    for (uint32_t q = k + 3; testSize > 0 && scored < testSize && q < shuffledIndices.size(); ++q) {
                        const uint32_t idx = shuffledIndices[q];
                        const CORRESPONDENCE& corr = corrs[idx];
                        if (filterById && idsTaken(corr)) continue;
                        // Counted before the depth and error tests, so a failing match uses up its
                        // place in the test set.
                        ++scored;
                        const Math::Vector<float, 3> c = P * corr.obj();
                        if (c.getItem(2) < 0.0001f) continue;
                        const float ex = corr.obs().getItem(0) - c.getItem(0) / c.getItem(2);
                        const float ey = corr.obs().getItem(1) - c.getItem(1) / c.getItem(2);
                        const PREC_L e2 = ex * ex + ey * ey;
                        if (!(e2 < thr2)) continue;
                        if (corr.meta().hasViewDir && !(viewCos(c, P, corr) > viewDirCos)) continue;
                        testInliers.push_back(idx);
                        sum += e2;
                        if (filterById) takeIds(corr);
                    }
                    // More inliers win and equal counts go to the smaller error sum; an empty list
                    // never wins.
                    if (testInliers.size() > batchInliers.size() ||
                        (testInliers.size() == batchInliers.size() && testInliers.size() > 0 && batchSum > sum)) {
                        swapLists(testInliers, batchInliers);
                        batchPose = P;
                        batchSum = sum;
                    }
                }
                const uint32_t b = batchInliers.size();
                const uint32_t B = bestTestInliers.size();
                if (b > B || (b == B && B > 0 && bestTestSum > batchSum)) {
                    swapLists(batchInliers, bestTestInliers);
                    bestTestPose = batchPose;
                    bestTestSum = batchSum;
                    stall = 0;
                } else if (stall + 1 <= 9) {
                    // Nine samples in a row that fail to win are only counted; the tenth reaches
                    // the expansion test below.
                    ++stall;
                } else if (B > lastExpandedCount || (B == lastExpandedCount && lastExpandedSum > bestTestSum)) {
                    // Works on a copy, as the expanded pose may still lose to bestPose.
                    Math::SE3<PREC_H> p = bestTestPose;
                    const PREC_L score = expandInlierSet(corrs, sortedIndices, bestTestInliers, p, expandedInliers, thr2);
                    // At equal size the score must improve by more than 0.1 percent: against
                    // 0.0100 it has to be below 0.00999.
                    if (expandedInliers.size() > bestInliers.size() ||
                        (expandedInliers.size() == bestInliers.size() && PREC_L(0.999) * bestScore > score)) {
                        swapLists(expandedInliers, bestInliers);
                        bestPose = p;
                        bestScore = score;
                        // The inlier share over all n points replaces the assumed outlier rate: 60
                        // inliers of 100 give a ratio of about 0.4.
                        update(1.0f - float(bestInliers.size()) / float(n));
                    }
                    stall = 0;
                    // The bar moves up even when the expansion lost, so the same test hypothesis
                    // is not expanded again.
                    lastExpandedSum = bestTestSum;
                    lastExpandedCount = B;
                    // The list keeps its count; its content is used up.
                    bestTestInliers.resize(B);
                } else {
                    // The best test hypothesis has had its expansion; sampling goes on until a
                    // better one resets the count.
                    ++stall;
                }
            }
            // Counts rejected samples as well, so the loop still ends when no triple is usable.
            ++iterationCount;
        }
    }
    if (bestTestInliers.size() > lastExpandedCount ||
        (bestTestInliers.size() == lastExpandedCount && lastExpandedSum > bestTestSum)) {
        expandInlierSet(corrs, sortedIndices, bestInliers, bestPose, expandedInliers, thr2);
        swapLists(expandedInliers, bestInliers);
    }
    // Written even when the result is false; without an accepted expansion it is a
    // default-constructed pose.
    pose = bestPose;
    if (bestInliers.size() > 0) std::sort(&bestInliers[0], &bestInliers[0] + bestInliers.size());
    // Drops the id bits of this run; clearBits has to build them again before ids are next tested
    // or claimed.
    pointBits = Common::BitField();
    camBits = Common::BitField();
    return bestInliers.size() >= minInliers;
}

}  // namespace CV
}  // namespace AR

#endif
