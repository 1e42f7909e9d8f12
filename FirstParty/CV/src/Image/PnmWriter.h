// The one writer of binary PNM files: a header text, then rows of bytes at a
// pitch, through the platform's file layer. The debug images of the vision
// primitives, the image classes' PGM and the image-buffer layer's PGM and PPM
// differ only in the header and the rows they hand in.
#ifndef AR_CV_IMAGE_PNMWRITER_H
#define AR_CV_IMAGE_PNMWRITER_H

#include "AR/Common/Path.h"
#include "arFile.h"

#include <cstddef>
#include <cstdint>

namespace AR {
namespace CV {

// The grey PGM header of the vision primitives and the image classes, with
// width and height.
extern const char* const kPGMHeader;

enum class PnmWrite { WRITTEN, NOT_OPENED, FAILED };

// Writes the header and `rows` rows of `rowBytes` bytes, each `pitch` bytes
// after the one before, to a new or truncated file. FAILED when any byte does
// not reach the file (what was written stays).
PnmWrite writePnm(const ARFilePath& path, const char* header, const uint8_t* pixels, uint64_t rowBytes, int rows,
                  ptrdiff_t pitch);

// A grey PGM under kPGMHeader: `height` rows of `width` bytes; the header
// alone without pixels. False when the file does not open (a path kind the
// file system refuses included) or a write fails.
bool writeGreyPGM(const Common::Path& path, const uint8_t* pixels, int width, int height, ptrdiff_t pitch);

}  // namespace CV
}  // namespace AR

#endif
