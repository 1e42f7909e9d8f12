// Fixtures of the feature-set, matching and voting tests: a feature set with
// the built-in vocabulary, keyframes of random descriptors, pinhole cameras.
#ifndef RELOCATOR_TESTS_FEATURESETTESTSUPPORT_H
#define RELOCATOR_TESTS_FEATURESETTESTSUPPORT_H

#include "Relocator/ConfigDefault.h"
#include "Relocator/Config_Vesko.h"
#include "Relocator/FeatureSet.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>

namespace RelocatorTest {

// A descriptor of random bytes (never all zero) with its inverse norm.
inline void randomDescriptor(std::mt19937& rng, Relocator::Descriptor& d) {
    int32_t sum = 0;
    do {
        sum = 0;
        for (int j = 0; j < 36; ++j) {
            d.data[j] = int8_t(int(rng() % 255) - 127);
            sum += int32_t(d.data[j]) * d.data[j];
        }
    } while (sum == 0);
    d.invNorm = 1.0f / std::sqrt(float(sum));
}

// A copy of d with a few bytes nudged: a near neighbour.
inline void nudgedDescriptor(std::mt19937& rng, const Relocator::Descriptor& from, Relocator::Descriptor& d,
                             int amount) {
    int32_t sum = 0;
    for (int j = 0; j < 36; ++j) {
        int v = from.data[j] + int(rng() % unsigned(2 * amount + 1)) - amount;
        v = v < -127 ? -127 : (v > 127 ? 127 : v);
        d.data[j] = int8_t(v);
        sum += v * v;
    }
    d.invNorm = 1.0f / std::sqrt(float(sum));
}

inline AR::CV::Camera<float> pinhole(float fx = 500.0f) {
    AR::CV::Camera<float> c;
    c.set(AR::Math::Vec2F(640, 480), AR::Math::Vec2F(fx, fx), AR::Math::Vec2F(320.0f, 240.0f),
          AR::CV::Camera<float>::Vec8(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f), false);
    return c;
}

// A keyframe record of n features with random descriptors, map points
// firstPoint.., positions and orientations from the generator, scale 1.
inline Relocator::Keyframe* randomKeyframe(std::mt19937& rng, uint16_t id, uint32_t n, uint32_t firstPoint = 0) {
    Relocator::Keyframe* k = new Relocator::Keyframe();
    k->keyframeId = id;
    k->camera = pinhole();
    k->features.resize(n);
    for (uint32_t i = 0; i < n; ++i) {
        Relocator::FeatureDB& f = k->features[i];
        randomDescriptor(rng, f.descriptor);
        f.pos = AR::Math::Vector<uint16_t, 2>(uint16_t(rng() % 640), uint16_t(rng() % 480));
        f.orientation = uint16_t(rng() % 1024);
        f.mapPointId = firstPoint + i;
        f.inlier = 1;
        f.scale = 1.0f;
        k->mapPointIndices[firstPoint + i][0] = i;
    }
    return k;
}

// The relocator's default configuration, kept alive for the detector.
struct ConfiguredFeatureSet {
    ConfiguredFeatureSet() {
        Relocator::ConfigDefault().set(config);
        set.reset(new Relocator::FeatureSet(config));
    }
    Relocator::Config_Vesko config;
    std::unique_ptr<Relocator::FeatureSet> set;
};

// Identifiers stored in all leaves of the tree.
inline uint64_t storedInLeaves(const Relocator::UnivKMeansTree& tree) {
    uint64_t n = 0;
    for (const Relocator::UnivKMeansTree::LNode& leaf : tree.getLNodes()) n += leaf.numItemsStored;
    return n;
}

}  // namespace RelocatorTest

#endif
