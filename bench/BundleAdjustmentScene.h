// The synthetic bundle adjustment of the optimisation benchmarks: P rigid-transform
// poses along a line (world to camera), N 3-D points each seen by a window of 5
// consecutive poses, reprojection costs with a Tukey weight, the first two poses
// held constant. The start is the truth perturbed; the random stream is fixed.
#ifndef BENCH_BUNDLE_ADJUSTMENT_SCENE_H
#define BENCH_BUNDLE_ADJUSTMENT_SCENE_H

#include "AR/Math/Optimization/System.h"
#include "AR/Math/Optimization/TukeyWeight.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"

#include <random>
#include <utility>
#include <vector>

namespace bench {

using AR::Math::SE3;
using AR::Math::Vector;
using AR::Math::Optimization::System;
using AR::Math::Optimization::TukeyWeight;

constexpr int kWindow = 5;

struct ProjectionCost {
    float u, v;
    template <class T>
    void operator()(Vector<T, 2>& r, const SE3<T>& pose, const Vector<T, 3>& point) const {
        const Vector<T, 3> q = pose * point;
        r.getItem(0) = q.getItem(0) / q.getItem(2) - u;
        r.getItem(1) = q.getItem(1) / q.getItem(2) - v;
    }
};

struct BundleAdjustmentScene {
    BundleAdjustmentScene(int numPoses, int numPoints) {
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
        for (int k = 0; k < numPoses; ++k) {
            // World-to-camera: the camera sits at x = 0.2 k and looks along z.
            const SE3<float> truth =
                SE3<float>::exp(Vector<float, 6>(-0.2f * k, 0.0f, 0.0f, 0.02f * unit(rng), 0.02f * unit(rng), 0.0f));
            const Vector<float, 6> noise(0.01f * unit(rng), 0.01f * unit(rng), 0.01f * unit(rng), 0.005f * unit(rng),
                                         0.005f * unit(rng), 0.005f * unit(rng));
            poses.push_back(k < 2 ? truth : SE3<float>::exp(noise) * truth);
            truePoses.push_back(truth);
        }
        for (int j = 0; j < numPoints; ++j) {
            const int first = int((long(j) * (numPoses - kWindow)) / numPoints);
            const Vector<float, 3> truth(0.2f * (first + 2) + 1.5f * unit(rng), 1.5f * unit(rng), 6.0f + 2.0f * unit(rng));
            points.push_back(truth + Vector<float, 3>(0.05f * unit(rng), 0.05f * unit(rng), 0.05f * unit(rng)));
            for (int s = 0; s < kWindow; ++s) {
                const Vector<float, 3> q = truePoses[first + s] * truth;
                costs.push_back({q.getItem(0) / q.getItem(2), q.getItem(1) / q.getItem(2)});
                observations.push_back({first + s, j});
            }
        }
        for (size_t i = 0; i < costs.size(); ++i) {
            system.addAD<2>(costs[i], poses[observations[i].first], points[observations[i].second], &weight);
        }
        system.setConstant(poses[0]);
        system.setConstant(poses[1]);
    }

    std::vector<SE3<float>> truePoses, poses;
    std::vector<Vector<float, 3>> points;
    std::vector<ProjectionCost> costs;
    std::vector<std::pair<int, int>> observations;
    TukeyWeight<float> weight;
    System<float> system;
};

}  // namespace bench

#endif
