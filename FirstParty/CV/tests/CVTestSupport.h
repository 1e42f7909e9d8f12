// Test helpers of the vision primitives: the reference distortion models.
#ifndef AR_CV_TESTS_CVTESTSUPPORT_H
#define AR_CV_TESTS_CVTESTSUPPORT_H

#include <cmath>

namespace CVTest {

// The distortion models written out from their formulas, in double.
struct Coefficients {
    // Meaning depends on the model: d[0], d[1] and d[4] are radial terms, d[5] to d[7] the
    // rational denominator, d[2] and d[3] tangential. Model 1 reads only d[0], as an angle, and
    // model 8 reads d[0] to d[3] as powers of the ray angle.
    double d[8];
};

inline void referenceDistort(int model, const Coefficients& c, double x, double y, double& xd, double& yd) {
    const double* d = c.d;
    const double r2 = x * x + y * y;
    const double r4 = r2 * r2;
    const double r6 = r4 * r2;
    double s = 1.0;
    bool tangential = false;
    switch (model) {
        case 1: {
            const double r = std::sqrt(r2);
            // Since atan(z) approaches z, the second branch is the limit at the centre. For d[0] =
            // 0.9 it is about 1.07. d[0] must not be zero.
            s = r > 0 ? std::atan(2.0 * r * std::tan(d[0] / 2.0)) / (d[0] * r) : 2.0 * std::tan(d[0] / 2.0) / d[0];
            break;
        }
        case 2:
            s = 1 + d[0] * r2 + d[1] * r4;
            break;
        case 3:
            s = 1 + d[0] * r2 + d[1] * r4;
            tangential = true;
            break;
        case 4:
            s = 1 + d[0] * r2 + d[1] * r4 + d[4] * r6;
            break;
        case 5:
            s = 1 + d[0] * r2 + d[1] * r4 + d[4] * r6;
            tangential = true;
            break;
        case 6:
        case 7:
            s = (1 + d[0] * r2 + d[1] * r4 + d[4] * r6) / (1 + d[5] * r2 + d[6] * r4 + d[7] * r6);
            tangential = model == 7;
            break;
        case 8: {
            const double r = std::sqrt(r2);
            // Keeps s at 1 near the centre and avoids dividing zero by zero.
            if (r2 < 1e-16) break;
            const double t = std::atan(r);
            const double t2 = t * t;
            s = (t * (1 + d[0] * t2 + d[1] * t2 * t2 + d[2] * t2 * t2 * t2 + d[3] * t2 * t2 * t2 * t2)) / r;
            break;
        }
        default:
            break;
    }
    xd = s * x;
    yd = s * y;
    if (tangential) {
        // Uses the undistorted x and y, so updating xd first does not affect yd.
        xd += 2 * d[2] * x * y + d[3] * (r2 + 2 * x * x);
        yd += d[2] * (r2 + 2 * y * y) + 2 * d[3] * x * y;
    }
}

}  // namespace CVTest

#endif
