// The value types and fixed limits of the filter: single-precision scalars,
// 3-vectors and 3x3 matrices, the 148 x 148 matrices whose rows every work
// matrix shares, and views into them.
#ifndef VIO_SENSORFUSIONTYPES_H
#define VIO_SENSORFUSIONTYPES_H

#include <cstddef>
#include <cstdint>

#include "AR/Common/Vector.h"
#include "AR/Math/Matrix.h"
#include "AR/Math/SE3.h"
#include "AR/Math/SO3.h"
#include "AR/Math/Vector.h"

namespace VIO {

// Size of the navigation block that is always present.
constexpr int MIN_STATE_SIZE = 15;
// Largest navigation block: 15 plus every optional calibration block.
constexpr int MAX_NAV_STATE_SIZE = 40;
// Largest error state; dimension and row pitch of the covariance.
constexpr int MAX_STATE_SIZE = 148;

constexpr int MAX_FEATURES_TO_TRACK = 400;
constexpr int MAX_INSTATE_FEAT = 20;
constexpr int MAX_SLIDING_WINDOW_LENGTH = 8;
// Measurements an out-of-state feature's trajectory holds.
constexpr int MAX_FEATURE_TRAJECTORY_LENGTH = 32;
constexpr int MAX_TRACKING_LEVELS = 3;

typedef float SFType;
// Seconds.
typedef double TimeReal;
typedef AR::Math::Vector<SFType, 2> V2;
typedef AR::Math::Vector<SFType, 3> V3;
typedef AR::Math::Matrix<SFType, 2, 2> M2x2;
// A growable list of 2-D points (pixels or normalised coordinates).
typedef AR::Common::Vector<V2> Vec2FVector;
typedef AR::Math::Matrix<SFType, 3, 3> M3x3;
// Run-time length; growing replaces the storage by one of exactly the new length.
typedef AR::Math::Vector<SFType, -1> Vn;
typedef Vn SFTypeVector;
typedef AR::Math::SE3<SFType> SE3Pose;
typedef AR::Math::SO3<SFType> SO3Pose;

// One value per error-state entry (a correction, a diagonal).
typedef AR::Math::Vector<SFType, MAX_STATE_SIZE> ErrorStateVector;
// The discrete transition of the navigation block over one interval.
typedef AR::Math::Matrix<SFType, MAX_NAV_STATE_SIZE, MAX_NAV_STATE_SIZE> NavTransitionMatrix;

// A run-time-sized view whose rows lie MAX_STATE_SIZE floats apart.
typedef AR::Math::Matrix<SFType, -1, -1, AR::Math::MatrixSlice<MAX_STATE_SIZE, 1>, AR::Math::MatrixReference>
    MxnxSlice;

// The covariance diagonal read in place (entry i is P(i, i)): the whole of it,
// and its first entries (the navigation states).
typedef AR::Math::Vector<SFType, MAX_STATE_SIZE, AR::Math::VectorSlice<MAX_STATE_SIZE + 1>, AR::Math::VectorReference>
    CovDiagonalView;
typedef AR::Math::Vector<SFType, -1, AR::Math::VectorSlice<MAX_STATE_SIZE + 1>, AR::Math::VectorReference>
    NavCovDiagonalView;

// A row-major MAX_STATE_SIZE square float matrix: the covariance and the work
// matrices of the update. Hot loops work on the rows directly.
struct Mnxn {
    alignas(64) SFType data[MAX_STATE_SIZE][MAX_STATE_SIZE];

    SFType* operator[](size_t row) { return data[row]; }
    const SFType* operator[](size_t row) const { return data[row]; }

    MxnxSlice view(size_t row, size_t col, size_t rows, size_t cols) {
        return MxnxSlice(&data[row][col], rows, cols);
    }
    const MxnxSlice view(size_t row, size_t col, size_t rows, size_t cols) const {
        return MxnxSlice(const_cast<SFType*>(&data[row][col]), rows, cols);
    }
    const CovDiagonalView diagonal() const {
        CovDiagonalView d;
        d.bind(const_cast<SFType*>(&data[0][0]), MAX_STATE_SIZE);
        return d;
    }
    // The first n diagonal entries.
    const NavCovDiagonalView diagonal(size_t n) const {
        NavCovDiagonalView d;
        d.bind(const_cast<SFType*>(&data[0][0]), n);
        return d;
    }
};

}  // namespace VIO

#endif
