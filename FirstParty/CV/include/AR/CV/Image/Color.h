// The colour map of the debug output.
#ifndef AR_CV_IMAGE_COLOR_H
#define AR_CV_IMAGE_COLOR_H

#include "AR/Math/Vector.h"

namespace AR {
namespace CV {
namespace Color {

// (red, green, blue) in [0, 1]: red at 0 through yellow, green and cyan to blue
// at 1. Values are clamped to [0, 1]; NaN counts as 1.
Math::Vec3F jet(float value);

}  // namespace Color
}  // namespace CV
}  // namespace AR

#endif
