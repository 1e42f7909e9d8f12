// Small helpers shared by the target model and the detector's stages.
#ifndef VIOCALIB_SRC_DOTPIXELS_H
#define VIOCALIB_SRC_DOTPIXELS_H

#include "AR/CV/Image/Image.h"
#include "VIO/common/SensorFusionTypes.h"

namespace VIOCalib {
namespace DotPixels {

// Pi as the calibration's float arithmetic takes it.
const float kPi = 3.1415927f;

// The pixel of a position, each coordinate truncated toward zero.
inline AR::CV::PixelPos pixelOf(const VIO::V2& p) { return AR::CV::PixelPos(int(p.getItem(0)), int(p.getItem(1))); }

}  // namespace DotPixels
}  // namespace VIOCalib

#endif
