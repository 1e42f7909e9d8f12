// Shared pieces of the point-observation constraints: the per-correspondence
// record, the Tukey weighting with its adaptive cut-off and the normal-equation
// accumulation.
#ifndef AR_CV_POSE_POSECONSTRAINTSHELPER_H
#define AR_CV_POSE_POSECONSTRAINTSHELPER_H

#include "AR/Common/Vector.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/Vector.h"

#include <algorithm>
#include <cmath>

namespace AR {
namespace CV {

struct CorrespondenceInfo {
    Math::Vector<float, 3> cameraPoint;
    Math::Vector<float, 2> projection;
    float inverseDepth;
    Math::Vector<float, 2> residual;
    float squaredError;
    float weight;
};

class PoseConstraintsHelper {
public:
    // H(i, j) += w (J0i J0j + J1i J1j) for i <= j; g(i) += w (J0i r0 + J1i r1).
    template <class PREC_L, class PREC_H>
    static void accumulateJacobian(const Math::Matrix<PREC_L, 2, 6>& J, const Math::Vector<PREC_L, 2>& r, PREC_L w,
                                   Math::Matrix<PREC_H, 6, 6>& H, Math::Vector<PREC_H, 6>& g) {
        for (size_t i = 0; i < 6; ++i) {
            for (size_t j = i; j < 6; ++j)
                H.getItem(i, j) += PREC_H(w * (J.getItem(0, i) * J.getItem(0, j) + J.getItem(1, i) * J.getItem(1, j)));
            g.getItem(i) += PREC_H(w * (J.getItem(0, i) * r.getItem(0) + J.getItem(1, i) * r.getItem(1)));
        }
    }

    // Fills one record from its camera-frame point and observation.
    template <class OBS>
    static void fillRecord(CorrespondenceInfo& info, const Math::Vector<float, 3>& p, const OBS& obs) {
        info.cameraPoint = p;
        info.inverseDepth = 1.0f / p.getItem(2);
        info.projection = Math::Vector<float, 2>(p.getItem(0) / p.getItem(2), p.getItem(1) / p.getItem(2));
        info.residual = Math::Vector<float, 2>(float(obs.getItem(0)) - info.projection.getItem(0),
                                               float(obs.getItem(1)) - info.projection.getItem(1));
        info.squaredError = info.residual.getItem(0) * info.residual.getItem(0) +
                            info.residual.getItem(1) * info.residual.getItem(1);
    }

    // The squared cut-off: threshold^2, or from the median squared error (rank
    // n/2, reordering the list), or 1e30 for three records or fewer.
    static float cutoffSquared(Common::Vector<float>& squaredErrors, float threshold) {
        if (threshold != 0.0f) return threshold * threshold;
        const uint32_t n = squaredErrors.size();
        if (n <= 3) return 1e30f;
        float* begin = &squaredErrors[0];
        std::nth_element(begin, begin + n / 2, begin + n);
        const float m = begin[n / 2];
        const float sigma = 1.4826f * (1.0f + 5.0f / float(2 * n - 6)) * std::sqrt(m);
        const float c = 4.6851f * sigma;
        return c * c;
    }

    static float tukeyWeight(float r2, float c2) {
        if (!(r2 <= c2)) return 0.0f;
        const float f = c2 == 0.0f ? 1.0f - r2 : 1.0f - r2 / c2;
        return f * f;
    }

    // Weights every record; returns the weighted or plain root mean square.
    static float weightAndError(Common::Vector<CorrespondenceInfo>& infos, Common::Vector<float>& squaredErrors,
                                float threshold, float& cutoff, bool weighted) {
        cutoff = cutoffSquared(squaredErrors, threshold);
        float sumW = 0.0f, sumWR = 0.0f, sumR = 0.0f;
        for (uint32_t i = 0; i < infos.size(); ++i) {
            CorrespondenceInfo& info = infos[i];
            info.weight = tukeyWeight(info.squaredError, cutoff);
            sumW += info.weight;
            sumWR += info.weight * info.squaredError;
            sumR += info.squaredError;
        }
        return weighted ? std::sqrt(sumWR / sumW) : std::sqrt(sumR / float(infos.size()));
    }

    static void monoJacobian(const CorrespondenceInfo& info, Math::Matrix<float, 2, 6>& J) {
        const float u = info.projection.getItem(0), v = info.projection.getItem(1), i = info.inverseDepth;
        const float row0[6] = {i, 0.0f, -i * u, -u * v, 1.0f + u * u, -v};
        const float row1[6] = {0.0f, i, -i * v, -(1.0f + v * v), u * v, u};
        for (size_t k = 0; k < 6; ++k) {
            J.getItem(0, k) = row0[k];
            J.getItem(1, k) = row1[k];
        }
    }
};

}  // namespace CV
}  // namespace AR

#endif
