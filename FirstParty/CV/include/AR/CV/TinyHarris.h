// Fixed-point Harris (or minimum-eigenvalue) response over an 11 x 11 patch, with
// the maximum searched in the central 5 x 5 positions. A reusable workspace.
#ifndef AR_CV_TINYHARRIS_H
#define AR_CV_TINYHARRIS_H

#include "AR/CV/Image/Image.h"
#include "AR/Math/Vector.h"

#include <cstdint>

namespace AR {
namespace CV {

class TinyHarris {
public:
    // Copies the 11 x 11 patch whose top-left pixel is corner.
    void extractPatch(const Image8& image, const Math::Vec2I& corner);
    void calcGradients();
    void weightGradients();
    // Position (column, row) within the central 5 x 5; false when no response is
    // above -1 (outputs untouched).
    bool findMax(bool minEigen, Math::Vec2I& position, int& score);
    // The whole chain; position in image coordinates.
    bool getMax(const Image8& image, const Math::Vec2I& corner, bool minEigen, Math::Vec2I& position, int& score);

    uint8_t patch[11][11];
    int32_t gradXX[9][9];
    int32_t gradXY[9][9];
    int32_t gradYY[9][9];
    int32_t vertXX[5][9];
    int32_t vertYY[5][9];
    int32_t vertXY[5][9];
    int32_t sumXX[5][5];
    int32_t sumYY[5][5];
    int32_t sumXY[5][5];

private:
    bool searchMax(bool minEigen, int& column, int& row, int& score) const;
};

}  // namespace CV
}  // namespace AR

#endif
