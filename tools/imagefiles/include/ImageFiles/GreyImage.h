// The host programs' image reader: a user's PNG or JPEG, grey, RGB or RGBA (a
// colour image taken to its luminance by the library's converting reader), a
// 16-bit grey PNG (its high byte, as PNG scales every sample depth to the
// full range) or a grey PGM, as an 8-bit grey image.
#ifndef IMAGEFILES_GREYIMAGE_H
#define IMAGEFILES_GREYIMAGE_H

#include "AR/CV/Image/Image.h"

#include <string>

namespace ImageFiles {

// False when the file is none of these forms (the image is then undefined).
bool readGreyImage(const std::string& path, AR::CV::Image8& image);

// What readGreyImage takes, for the callers' error messages.
extern const char* const kGreyImageForms;

}  // namespace ImageFiles

#endif
