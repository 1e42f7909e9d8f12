// The similarity (scale s, rotation R, translation t) that maps one 3-D point
// set onto another, B ~ s R A + t, in closed form (Umeyama: centroids, cross
// covariance, SVD, reflection correction), and a robust version that scores
// three-point hypotheses by reprojection into a camera.
#ifndef AR_CV_GEOMETRY_ABSOLUTEORIENTATION_H
#define AR_CV_GEOMETRY_ABSOLUTEORIENTATION_H

#include "AR/CV/Geometry/RANSAC.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Vector.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/SE3.h"
#include "AR/Math/SVD.h"
#include "AR/Math/Vector.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace AR {
namespace CV {

template <class PREC>
class AbsoluteOrientation {
public:
    typedef Math::Vector<PREC, 3> Vec3;
    typedef Math::Vector<PREC, 2> Vec2;
    typedef Math::SE3<PREC> Pose;
    typedef Common::Vector<uint32_t> IndexList;

    Common::Vector<Vec3> dx;
    Common::Vector<Vec3> dy;
    Common::Vector<Vec2> obs2d;
    Vec3 centroidA;
    Vec3 centroidB;
    RANSAC ransac;
    float inlierThreshold = 1.0f;
    float confidence = 0.995f;
    float outlierRate = 0.7f;
    uint32_t minIterations = 20;
    uint32_t maxIterations = 1000;
    IndexList indexList, testInliers, bestTestInliers, expandedInliers, bestInliers;

    AbsoluteOrientation() {
        ransac.iterationFloor = 20;
        ransac.iterationCap = 0;
    }

    // False for n < 3 or a degenerate fit; scale 1 without estimateScale.
    bool getSimilarity(const Vec3* A, const Vec3* B, const uint32_t* idx, uint32_t n, Pose& pose, PREC& scale,
                       bool estimateScale);
    bool getSimilarityInternal(Pose& pose, PREC& scale, bool estimateScale);
    static bool getCovariance(const Vec3* dxs, const Vec3* dys, uint32_t n, Math::Matrix<PREC, 3, 3>& K, PREC& var);
    // Summed squared reprojection error of the final inliers (lower is better);
    // 1e9 when a fit fails.
    PREC expandInlierSet(const Vec3* A, const Vec3* B, const Vec2* obs, uint32_t n, const Pose& camPose,
                         IndexList& inliers, Pose& pose, PREC& scale, IndexList& work, PREC thr2);
    // True when an expansion was accepted; bestInliers then holds the inliers.
    bool getSimilarityRansac2D(const Vec3* A, const Vec3* B, const Vec2* obs, uint32_t n, const Pose& camPose,
                               Pose& pose, PREC& scale, uint32_t testArg);
    // Swaps each of the first count positions with a random one of them; factor
    // maps the generator's range onto [0, count).
    static void shuffle(uint32_t* indices, uint32_t count, double factor);

private:
    // Squared reprojection error of X = s R A + t seen through camPose; false
    // when the camera depth is exactly 0.
    static bool reprojectionError(const Vec3& a, const Vec2& o, const Pose& P, PREC s, const Pose& camPose, PREC& e2);
    static void swapLists(IndexList& a, IndexList& b) {
        IndexList tmp(a);
        a = b;
        b = tmp;
    }
};

template <class PREC>
bool AbsoluteOrientation<PREC>::getSimilarity(const Vec3* A, const Vec3* B, const uint32_t* idx, uint32_t n,
                                              Pose& pose, PREC& scale, bool estimateScale) {
    if (n < 3) return false;
    Vec3 sa(0, 0, 0), sb(0, 0, 0);
    for (uint32_t i = 0; i < n; ++i) {
        sa = sa + A[idx[i]];
        sb = sb + B[idx[i]];
    }
    centroidA = sa / PREC(n);
    centroidB = sb / PREC(n);
    dx.resize(n);
    dy.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        dx[i] = A[idx[i]] - centroidA;
        dy[i] = B[idx[i]] - centroidB;
    }
    return getSimilarityInternal(pose, scale, estimateScale);
}

template <class PREC>
bool AbsoluteOrientation<PREC>::getCovariance(const Vec3* dxs, const Vec3* dys, uint32_t n,
                                              Math::Matrix<PREC, 3, 3>& K, PREC& var) {
    if (n == 0) return false;
    PREC sum[3][3] = {};
    PREC sq = 0;
    for (uint32_t i = 0; i < n; ++i) {
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) sum[r][c] += dys[i].getItem(r) * dxs[i].getItem(c);
        sq += dot(dxs[i], dxs[i]);
    }
    const PREC inv = PREC(1) / PREC(n);
    bool allZero = true;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            K.getItem(r, c) = sum[r][c] * inv;
            allZero = allZero && K.getItem(r, c) == PREC(0);
        }
    if (allZero) return false;
    var = sq / PREC(n);
    return true;
}

template <class PREC>
bool AbsoluteOrientation<PREC>::getSimilarityInternal(Pose& pose, PREC& scale, bool estimateScale) {
    AR_ASSERT(dx.size()==dy.size());
    const uint32_t n = dx.size() <= dy.size() ? dx.size() : dy.size();
    Math::Matrix<PREC, 3, 3> K;
    PREC var = 0;
    if (n == 0 || !getCovariance(&dx[0], &dy[0], n, K, var)) return false;
    // The decomposition works on rows: K^T = Vj^T diag(w) Aj, so the left
    // factor U of K has the rows of Aj as columns and V the rows of Vj.
    Math::Matrix<PREC, 3, 3> Aj = K.T();
    Math::Vector<PREC, 3> w;
    Math::Matrix<PREC, 3, 3> Vj;
    Math::SVD<PREC, 3, 3>::jacobi(Aj, w, Vj, 3);
    if (std::fabs(w.getItem(1)) < PREC(1e-9)) return false;
    // A (near) zero third singular value leaves the third left vector as noise:
    // rebuild it orthogonal to the first two, with the sign that K v3 has.
    const Vec3 u1(Aj.getItem(0, 0), Aj.getItem(0, 1), Aj.getItem(0, 2));
    const Vec3 u2(Aj.getItem(1, 0), Aj.getItem(1, 1), Aj.getItem(1, 2));
    const Vec3 v3(Vj.getItem(2, 0), Vj.getItem(2, 1), Vj.getItem(2, 2));
    const Vec3 u3 = cross(u1, u2);
    const PREC sign = dot(u3, K * v3) < PREC(0) ? PREC(-1) : PREC(1);
    for (int c = 0; c < 3; ++c) Aj.getItem(2, c) = sign * u3.getItem(c);
    auto det3 = [](const Math::Matrix<PREC, 3, 3>& m) {
        return m.getItem(0, 0) * (m.getItem(1, 1) * m.getItem(2, 2) - m.getItem(1, 2) * m.getItem(2, 1)) -
               m.getItem(0, 1) * (m.getItem(1, 0) * m.getItem(2, 2) - m.getItem(1, 2) * m.getItem(2, 0)) +
               m.getItem(0, 2) * (m.getItem(1, 0) * m.getItem(2, 1) - m.getItem(1, 1) * m.getItem(2, 0));
    };
    const PREC d = det3(Aj) * det3(Vj) < PREC(0) ? PREC(-1) : PREC(1);
    Math::Matrix<PREC, 3, 3> Rp;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            PREC v = 0;
            for (int i = 0; i < 3; ++i) v += (i == 2 ? d : PREC(1)) * Aj.getItem(i, r) * Vj.getItem(i, c);
            Rp.getItem(r, c) = v;
        }
    const PREC s = estimateScale ? (w.getItem(0) + w.getItem(1) + d * w.getItem(2)) / var : PREC(1);
    const Vec3 t = centroidB - s * (Rp * centroidA);
    const Math::Matrix<PREC, 3, 3> RRtR = Rp * Rp.T() * Rp;
    Math::Matrix<PREC, 3, 3> R;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) R.getItem(r, c) = PREC(1.5) * Rp.getItem(r, c) - PREC(0.5) * RRtR.getItem(r, c);
    pose = Pose(R, t);
    scale = s;
    return true;
}

template <class PREC>
bool AbsoluteOrientation<PREC>::reprojectionError(const Vec3& a, const Vec2& o, const Pose& P, PREC s,
                                                  const Pose& camPose, PREC& e2) {
    const Vec3 X = s * (P.rotation() * a) + P.translation();
    const Vec3 c = camPose * X;
    if (c.getItem(2) == PREC(0)) return false;
    const PREC ex = c.getItem(0) / c.getItem(2) - o.getItem(0);
    const PREC ey = c.getItem(1) / c.getItem(2) - o.getItem(1);
    e2 = ex * ex + ey * ey;
    return true;
}

template <class PREC>
PREC AbsoluteOrientation<PREC>::expandInlierSet(const Vec3* A, const Vec3* B, const Vec2* obs, uint32_t n,
                                                const Pose& camPose, IndexList& inliers, Pose& pose, PREC& scale,
                                                IndexList& work, PREC thr2) {
    swapLists(work, inliers);
    for (;;) {
        Pose P;
        PREC s = 0;
        if (!getSimilarity(A, B, work.size() ? &work[0] : nullptr, work.size(), P, s, true)) return PREC(1e9);
        inliers.clear();
        PREC sum = 0;
        for (uint32_t i = 0; i < n; ++i) {
            PREC e2;
            if (!reprojectionError(A[i], obs[i], P, s, camPose, e2)) continue;
            if (e2 < thr2) {
                inliers.push_back(i);
                sum += e2;
            }
        }
        pose = P;
        scale = s;
        if (work.size() >= inliers.size()) return sum;
        swapLists(inliers, work);
    }
}

template <class PREC>
void AbsoluteOrientation<PREC>::shuffle(uint32_t* indices, uint32_t count, double factor) {
    const uint32_t nNumIndices = count;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t idx = uint32_t(factor * double(std::rand()));
        AR_ASSERT(idx<nNumIndices);
        if (!(idx < nNumIndices)) continue;
        const uint32_t tmp = indices[i];
        indices[i] = indices[idx];
        indices[idx] = tmp;
    }
}

template <class PREC>
bool AbsoluteOrientation<PREC>::getSimilarityRansac2D(const Vec3* A, const Vec3* B, const Vec2* obs, uint32_t n,
                                                      const Pose& camPose, Pose& pose, PREC& scale,
                                                      uint32_t testArg) {
    if (n <= 4) return false;
    if (!obs) {
        obs2d.resize(n);
        for (uint32_t i = 0; i < n; ++i) {
            const Vec3 c = camPose * B[i];
            obs2d[i] = Vec2(c.getItem(0) / c.getItem(2), c.getItem(1) / c.getItem(2));
        }
        obs = &obs2d[0];
    }
    const PREC thr2 = PREC(inlierThreshold) * PREC(inlierThreshold);
    ransac.start(confidence, minIterations, maxIterations, outlierRate);
    const uint32_t testSize = (testArg == 0 || testArg > n - 4) ? n - 4 : testArg;
    testInliers.clear();
    bestTestInliers.clear();
    bestInliers.clear();
    uint32_t lastExpandedCount = 5;
    PREC lastExpandedSum = PREC(1000000);
    PREC bestTestSum = PREC(1000000);
    uint32_t stall = 0;
    PREC bestScore = 0;
    bool found = false;
    Pose bestPose;
    PREC bestScale = 0;
    // The generator's whole range maps below n.
    const double factor = (double(n) - 0.1) / (double(RAND_MAX) + 1.0);

    while (!ransac.done()) {
        indexList.resize(n + testSize);
        for (uint32_t i = 0; i < n; ++i) indexList[i] = i;
        for (uint32_t i = 0; i < testSize; ++i) indexList[n + i] = i;
        shuffle(&indexList[0], n, factor);
        for (uint32_t k = 0; k + 3 < n; k += 3) {
            if (ransac.done()) break;
            Pose P;
            PREC s = 0;
            if (getSimilarity(A, B, &indexList[k], 3, P, s, true)) {
                testInliers.clear();
                PREC sum = 0;
                for (uint32_t q = k + 3; q < k + 3 + testSize; ++q) {
                    const uint32_t j = indexList[q];
                    PREC e2;
                    if (!reprojectionError(A[j], obs[j], P, s, camPose, e2)) continue;
                    if (e2 < thr2) {
                        testInliers.push_back(j);
                        sum += e2;
                    }
                }
                if (testInliers.size() > bestTestInliers.size() ||
                    (testInliers.size() == bestTestInliers.size() && bestTestSum > sum)) {
                    swapLists(testInliers, bestTestInliers);
                    bestTestSum = sum;
                    stall = 0;
                } else if (stall + 1 <= 9) {
                    ++stall;
                } else {
                    const uint32_t T = bestTestInliers.size();
                    if (T > lastExpandedCount || (T == lastExpandedCount && lastExpandedSum > bestTestSum)) {
                        const bool grew = T > lastExpandedCount;
                        Pose Pe;
                        PREC se = 0;
                        IndexList start(bestTestInliers);
                        const PREC score =
                            expandInlierSet(A, B, obs, n, camPose, start, Pe, se, expandedInliers, thr2);
                        if (expandedInliers.size() > bestInliers.size() ||
                            (expandedInliers.size() == bestInliers.size() &&
                             (grew || PREC(0.999) * bestScore > score))) {
                            swapLists(expandedInliers, bestInliers);
                            bestPose = Pe;
                            bestScale = se;
                            ransac.update(1.0f - float(bestInliers.size()) / float(n));
                            bestScore = score;
                            found = true;
                        }
                        stall = 0;
                        lastExpandedSum = bestTestSum;
                        lastExpandedCount = T;
                    } else {
                        ++stall;
                    }
                }
            }
            ++ransac.iterationCount;
        }
    }
    if (bestTestInliers.size() > lastExpandedCount ||
        (bestTestInliers.size() == lastExpandedCount && lastExpandedSum > bestTestSum)) {
        expandInlierSet(A, B, obs, n, camPose, bestInliers, bestPose, bestScale, expandedInliers, thr2);
        swapLists(expandedInliers, bestInliers);
    }
    if (!found) return false;
    pose = bestPose;
    scale = bestScale;
    return true;
}

}  // namespace CV
}  // namespace AR

#endif
