// The colours of the calibration's accuracy and debug images.
#ifndef VIOCALIB_SRC_DEBUGCOLOURS_H
#define VIOCALIB_SRC_DEBUGCOLOURS_H

#include "AR/CV/Image/Image.h"

namespace VIOCalib {
namespace DebugColours {

const AR::CV::Pixel24 WHITE = {255, 255, 255};
const AR::CV::Pixel24 BLACK = {0, 0, 0};
const AR::CV::Pixel24 GREY = {100, 100, 100};
const AR::CV::Pixel24 RED = {255, 0, 0};
const AR::CV::Pixel24 GREEN = {0, 255, 0};
const AR::CV::Pixel24 BLUE = {0, 0, 255};
const AR::CV::Pixel24 DARK_RED = {128, 0, 0};
const AR::CV::Pixel24 DARK_GREEN = {0, 128, 0};

}  // namespace DebugColours
}  // namespace VIOCalib

#endif
