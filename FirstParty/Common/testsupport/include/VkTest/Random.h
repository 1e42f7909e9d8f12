// Test support: a seeded source of random test values that gives the same
// sequence on every platform (the standard distributions do not promise that).
#ifndef VKTEST_RANDOM_H
#define VKTEST_RANDOM_H

#include <cmath>
#include <cstdint>
#include <random>

namespace VkTest {

class Random {
public:
    explicit Random(uint64_t seed) : engine_(seed) {}

    // Uniform in [lo, hi).
    double uniform(double lo, double hi) { return lo + (hi - lo) * double(engine_() >> 11) * 0x1p-53; }
    // Standard normal (Box-Muller).
    double gauss() {
        const double u = uniform(0x1p-53, 1.0);
        const double v = uniform(0.0, 1.0);
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }
    // Uniform integer in [lo, hi].
    int integer(int lo, int hi) { return lo + int(engine_() % uint64_t(hi - lo + 1)); }

private:
    std::mt19937_64 engine_;
};

}  // namespace VkTest

#endif
