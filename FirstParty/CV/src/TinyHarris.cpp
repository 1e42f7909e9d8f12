/*
 * Finds the strongest corner in a small neighbourhood using integer arithmetic. An 11x11 patch
 * gives 9x9 gradient products, which a 5x5 binomial window reduces to 5x5 sums, one per candidate
 * position. The stages pass data through member arrays, so they must run in that order, as getMax
 * does.
 */
#include "AR/CV/TinyHarris.h"

#include <cmath>
#include <cstring>

namespace AR {
namespace CV {

void TinyHarris::extractPatch(const Image8& image, const Math::Vec2I& corner) {
    const int x = corner.getItem(0);
    const int y = corner.getItem(1);
    // Both corners go through the checked accessor, so a patch leaving the image
    // is reported and nothing outside it is read.
    const uint8_t* first = image.pixels(x, y);
    const uint8_t* last = image.pixels(x + 10, y + 10);
    if (first == nullptr || last != first + 10 * image.bufferSize().getItem(0) + 10 || x < 0 || y < 0 ||
        x + 10 >= image.size().getItem(0) || y + 10 >= image.size().getItem(1)) {
        // A zero patch makes the responses zero, so getMax then reports the first candidate with
        // score 0.
        std::memset(patch, 0, sizeof(patch));
        return;
    }
    const int pitch = image.bufferSize().getItem(0);
    for (int r = 0; r < 11; ++r) std::memcpy(patch[r], first + r * pitch, 11);
}

// The outer ring of the patch only serves as neighbours. A halved difference is at least -128, so
// a product is at most 16384 and its weighted sum, at most 4194304, fits 32 bits.
void TinyHarris::calcGradients() {
    for (int r = 1; r <= 9; ++r) {
        for (int c = 1; c <= 9; ++c) {
            // Arithmetic shift of the signed difference: floor halving.
            const int gx = (int(patch[r][c - 1]) - int(patch[r][c + 1])) >> 1;
            const int gy = (int(patch[r - 1][c]) - int(patch[r + 1][c])) >> 1;
            gradXX[r - 1][c - 1] = gx * gx;
            gradXY[r - 1][c - 1] = gx * gy;
            gradYY[r - 1][c - 1] = gy * gy;
        }
    }
}

namespace {

// Applies 1 4 6 4 1 down the columns, then along the rows. The weights total 256, which the shift
// by 8 in searchMax divides out.
void weigh(const int32_t (&g)[9][9], int32_t (&vert)[5][9], int32_t (&sum)[5][5]) {
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 9; ++j)
            vert[i][j] = g[i][j] + 4 * g[i + 1][j] + 6 * g[i + 2][j] + 4 * g[i + 3][j] + g[i + 4][j];
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
            sum[i][j] = vert[i][j] + 4 * vert[i][j + 1] + 6 * vert[i][j + 2] + 4 * vert[i][j + 3] + vert[i][j + 4];
}

}  // namespace

void TinyHarris::weightGradients() {
    weigh(gradXX, vertXX, sumXX);
    weigh(gradYY, vertYY, sumYY);
    weigh(gradXY, vertXY, sumXY);
}

bool TinyHarris::searchMax(bool minEigen, int& column, int& row, int& score) const {
    int best = -1;
    int bestK = -1;
    for (int k = 0; k < 25; ++k) {
        const int i = k / 5;
        const int j = k % 5;
        const int sxx = sumXX[i][j] >> 8;
        const int syy = sumYY[i][j] >> 8;
        const int sxy = sumXY[i][j] >> 8;
        const int trace = sxx + syy;
        int response;
        if (minEigen) {
            const int disc = trace * trace - 4 * (sxx * syy - sxy * sxy);
            // Twice the smaller eigenvalue: sums 100 and 40 with no cross term give 140 - 60 = 80.
            response = trace - int(sqrtf(float(disc)));
        } else {
            response = sxx * syy - sxy * sxy - ((trace * trace) >> 4);
        }
        // Ties keep the earlier candidate, and negative responses never win, so false means no
        // response reached zero.
        if (response > best) {
            best = response;
            bestK = k;
        }
    }
    if (bestK < 0) return false;
    column = bestK % 5;
    row = bestK / 5;
    score = best;
    return true;
}

// Searches sums already computed and reports grid coordinates from 0 to 4, not image coordinates.
bool TinyHarris::findMax(bool minEigen, Math::Vec2I& position, int& score) {
    int column = 0, row = 0, s = 0;
    if (!searchMax(minEigen, column, row, s)) return false;
    position.set(column, row);
    score = s;
    return true;
}

bool TinyHarris::getMax(const Image8& image, const Math::Vec2I& corner, bool minEigen, Math::Vec2I& position,
                        int& score) {
    extractPatch(image, corner);
    calcGradients();
    weightGradients();
    int column = 0, row = 0, s = 0;
    if (!searchMax(minEigen, column, row, s)) return false;
    // Candidate 0 is centred on patch pixel 3: one pixel for the gradient border and two for half
    // the window.
    position.set(corner.getItem(0) + column + 3, corner.getItem(1) + row + 3);
    score = s;
    return true;
}

}  // namespace CV
}  // namespace AR
