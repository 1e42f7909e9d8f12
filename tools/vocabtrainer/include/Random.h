// The trainer's random numbers: a 64-bit Mersenne twister (its output sequence
// is fixed by the C++ standard) with mappings of our own, so that a seed gives
// the same images on every standard library.
#ifndef VOCABTRAINER_RANDOM_H
#define VOCABTRAINER_RANDOM_H

#include <cmath>
#include <cstdint>
#include <random>

namespace VocabTrainer {

class Random {
public:
    explicit Random(uint64_t seed) : engine(seed) {}

    // A seed for the item-th stream derived from a base seed (splitmix64).
    static uint64_t derive(uint64_t base, uint64_t item) {
        uint64_t z = base + 0x9E3779B97F4A7C15ull * (item + 1);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    uint64_t next() { return engine(); }
    // [0, 1) with 53 random bits.
    double unit() { return double(engine() >> 11) * (1.0 / 9007199254740992.0); }
    double uniform(double lo, double hi) { return lo + (hi - lo) * unit(); }
    // 0 .. n - 1 (n > 0).
    uint32_t below(uint32_t n) { return uint32_t((engine() >> 32) * n >> 32); }
    // Standard normal by Box-Muller.
    double gauss() {
        const double u = 1.0 - unit();
        const double v = unit();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }

private:
    std::mt19937_64 engine;
};

}  // namespace VocabTrainer

#endif
