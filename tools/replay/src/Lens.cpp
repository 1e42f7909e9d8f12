/*
 * Converts between pixels and ideal image coordinates through the library's camera model, which
 * takes float coordinates with the principal point removed and the focal lengths divided out; that
 * scaling is done here in double.
 */
#include "Lens.h"

namespace Replay {

namespace {
using V2 = AR::CV::Camera<float>::Vec2;
}

Lens::Lens(const CameraCalibration& c) : fu_(c.fu), fv_(c.fv), cu_(c.cu), cv_(c.cv) {
    AR::CV::Camera<float>::Vec8 eight;
    // Four coefficients are read from the calibration; the model's other four are set to zero.
    for (size_t i = 0; i < 8; ++i) eight.getItem(i) = i < 4 ? float(c.coefficients[i]) : 0.0f;
    camera_.set(V2(float(c.width), float(c.height)), V2(float(c.fu), float(c.fv)), V2(float(c.cu), float(c.cv)), eight,
                c.equidistant);
}

void Lens::idealOf(double u, double v, double& x, double& y) const {
    const V2 ideal = camera_.undistort(V2(float((u - cu_) / fu_), float((v - cv_) / fv_)));
    x = ideal.getItem(0);
    y = ideal.getItem(1);
}

void Lens::pixelOf(double x, double y, double& u, double& v) const {
    const V2 d = camera_.distort(V2(float(x), float(y)));
    u = cu_ + fu_ * double(d.getItem(0));
    v = cv_ + fv_ * double(d.getItem(1));
}

}  // namespace Replay
