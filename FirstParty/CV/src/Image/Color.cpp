/*
 * Maps a number from 0 to 1 onto red, yellow, green, cyan and blue, with one channel moving
 * linearly in each quarter.
 */
#include "AR/CV/Image/Color.h"

namespace AR {
namespace CV {
namespace Color {

Math::Vec3F jet(float value) {
    float v = value;
    // The negated comparison also catches NaN, which becomes 1 and so gives blue.
    if (!(v <= 1.0f)) v = 1.0f;
    if (v < 0.0f) v = 0.0f;
    if (v < 0.25f) return Math::Vec3F(1.0f, 4.0f * v, 0.0f);
    if (v < 0.5f) return Math::Vec3F(1.0f - 4.0f * (v - 0.25f), 1.0f, 0.0f);
    if (v < 0.75f) return Math::Vec3F(0.0f, 1.0f, 4.0f * (v - 0.5f));
    return Math::Vec3F(0.0f, 1.0f - 4.0f * (v - 0.75f), 1.0f);
}

}  // namespace Color
}  // namespace CV
}  // namespace AR
