// Running mean and spread of a stream of samples (Welford's update). The
// standard deviation divides by the weight n, corrected by N / (N - 1) for
// more than one sample.
#ifndef AR_MATH_MEANVARIANCE_H
#define AR_MATH_MEANVARIANCE_H

#include <cmath>
#include <cstdint>

namespace AR {
namespace Math {

template <class T>
struct MeanVariance {
    T n = T(0);
    T mean = T(0);
    T M2 = T(0);
    uint32_t N = 0;

    void add(T e) {
        n += T(1);
        const T d = e - mean;
        mean += d / n;
        M2 += d * (e - mean);
        N += 1;
    }

    T getStdDev() const {
        if (n == T(0)) return T(0);
        T variance = M2 / n;
        if (N > 1) variance *= T(N) / T(N - 1);
        return std::sqrt(variance);
    }
};

}  // namespace Math
}  // namespace AR

#endif
