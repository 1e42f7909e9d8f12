// The library's 32-bit pseudo-random generator, the Mersenne Twister MT19937.
// Randomised algorithms own one each, seeded with a fixed number so that runs
// repeat exactly; random_shuffle permutes a range with it.
#ifndef AR_COMMON_RANDENGINE32_H
#define AR_COMMON_RANDENGINE32_H

#include "AR/Common/LogError.h"

#include <iterator>
#include <utility>

namespace AR {
namespace Common {

class RandEngine32_PrivateTwister;

class RandEngine32 {
public:
    explicit RandEngine32(unsigned int s);
    // Seeded from the clock: results differ from run to run.
    RandEngine32();
    virtual ~RandEngine32();

    RandEngine32(const RandEngine32&) = delete;
    RandEngine32& operator=(const RandEngine32&) = delete;

    // Restarts the sequence of seed s.
    virtual void seed(unsigned int s);
    // Seeds from the clock and returns the seed used.
    virtual unsigned int seed();
    // The next output.
    virtual unsigned int operator()();
    virtual unsigned int maxValue();

private:
    RandEngine32_PrivateTwister* twister;
};

// Forward Fisher-Yates over a random-access range: position p swaps with p + r,
// r drawn uniformly from [0, last - p).
template <class ITER>
void random_shuffle(ITER first, ITER last, RandEngine32& engine) {
    typedef typename std::iterator_traits<ITER>::difference_type Difference;
    const double scale = 1.0 / (static_cast<double>(engine.maxValue()) + 1.0);
    for (ITER p = first; p != last; ++p) {
        const Difference mMaxValue = last - p;
        Difference res =
            static_cast<Difference>(scale * static_cast<double>(mMaxValue) * static_cast<double>(engine()));
        AR_ASSERT(res<=mMaxValue);
        AR_ASSERT(res<mMaxValue);
        if (res >= mMaxValue) res = mMaxValue - 1;
        using std::swap;
        swap(*p, *(p + res));
    }
}

}  // namespace Common
}  // namespace AR

#endif
