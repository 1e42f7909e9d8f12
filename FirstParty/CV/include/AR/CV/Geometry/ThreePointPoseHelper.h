// The perspective-three-point solver: every camera pose consistent with three
// world points and their normalized observations, by Grunert's quartic in the
// ratio of two point distances, solved in closed form, then a rigid alignment
// of the camera-frame points with the world points. All in PREC (float).
#ifndef AR_CV_GEOMETRY_THREEPOINTPOSEHELPER_H
#define AR_CV_GEOMETRY_THREEPOINTPOSEHELPER_H

#include "AR/Common/SmallVector.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"

#include <cmath>

namespace AR {
namespace CV {

class ThreePointPoseHelper {
public:
    template <class PREC>
    using PoseVector = Common::SmallVector<Math::SE3<PREC>, 4>;

    // Appends the poses (world to camera) of the surviving quartic roots; true
    // when at least one was appended.
    template <class PREC, class CORRESPONDENCE>
    static bool direct(const CORRESPONDENCE* corrs, PoseVector<PREC>& poses);

    // The real roots of x^4 + a x^3 + b x^2 + c x + d: 0, 2 or 4 (a double root twice).
    template <class PREC>
    static int find_quartic_real_roots(const PREC& a, const PREC& b, const PREC& c, const PREC& d, PREC roots[4]);
};

namespace ThreePointDetail {

template <class P>
struct V3 {
    P x, y, z;
    V3 operator-(const V3& o) const { return {x - o.x, y - o.y, z - o.z}; }
    V3 operator+(const V3& o) const { return {x + o.x, y + o.y, z + o.z}; }
    V3 operator*(P s) const { return {x * s, y * s, z * s}; }
    P dot(const V3& o) const { return x * o.x + y * o.y + z * o.z; }
    V3 cross(const V3& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
    V3 normalized() const { return *this * (P(1) / std::sqrt(dot(*this))); }
    P get(int i) const { return i == 0 ? x : (i == 1 ? y : z); }
};

template <class P, class V>
V3<P> toV3(const V& v) {
    return {P(v.getItem(0)), P(v.getItem(1)), P(v.getItem(2))};
}

}  // namespace ThreePointDetail

template <class PREC>
int ThreePointPoseHelper::find_quartic_real_roots(const PREC& a, const PREC& b, const PREC& c, const PREC& d,
                                                  PREC roots[4]) {
    const PREC a4 = a / PREC(4);
    const PREC p = b - PREC(3) * a * a / PREC(8);
    const PREC q = c + (a / PREC(2)) * ((a / PREC(2)) * (a / PREC(2)) - b);
    const PREC R4 = PREC(4) * d + a * (a4 * (b - PREC(3) * a * a / PREC(16)) - c);
    int n = 0;
    if (q * q < PREC(1e-18)) {
        const PREC disc = p * p - R4;
        if (disc < PREC(0)) return 0;
        const PREC s = std::sqrt(disc);
        if (s - p >= PREC(0)) {
            const PREC z1 = std::sqrt((s - p) / PREC(2));
            roots[n++] = -a4 - z1;
            roots[n++] = z1 - a4;
            if (-p - s >= PREC(0)) {
                const PREC z2 = std::sqrt((-p - s) / PREC(2));
                roots[n++] = -a4 - z2;
                roots[n++] = z2 - a4;
            }
        }
        return n;
    }
    const PREC p3 = p / PREC(3);
    const PREC P = -(p * p3 + R4) / PREC(4);
    const PREC Q = p3 * ((R4 - p3 * p3) / PREC(4)) - q * q / PREC(8);
    PREC t;
    if (P == PREC(0) && Q == PREC(0)) {
        // Triple root of the depressed resolvent.
        t = PREC(0);
    } else if (P == PREC(0)) {
        // t^3 = -Q.
        t = std::cbrt(-Q);
    } else if (Q == PREC(0)) {
        // t (t^2 + P) = 0: the largest real root.
        t = P < PREC(0) ? std::sqrt(-P) : PREC(0);
    } else {
        const PREC D = Q * Q + PREC(4) * (P / PREC(3)) * (P / PREC(3)) * (P / PREC(3));
        if (D >= PREC(0)) {
            const PREC sigma = Q < PREC(0) ? PREC(-1) : PREC(1);
            const PREC h = -(Q + sigma * std::sqrt(D)) / PREC(2);
            PREC u = std::pow(std::fabs(h), PREC(0.33333334f));
            if (h < PREC(0)) u = -u;
            if (u == PREC(0)) return 0;
            t = u - (P / PREC(3)) / u;
        } else {
            const PREC theta = std::atan2(std::sqrt(-D) / PREC(2), -Q / PREC(2));
            const PREC m = std::sqrt(-P / PREC(3));
            const PREC t1 = PREC(2) * m * std::cos(theta / PREC(3));
            t = t1 > PREC(0) ? t1 : (std::sqrt(-PREC(3) * t1 * t1 - PREC(4) * P) - t1) / PREC(2);
        }
    }
    PREC z = t - p3;
    if (PREC(2) * z == PREC(0) || !(PREC(2) * z > PREC(0))) {
        // The resolvent root must give a real S; with P or Q 0 another root may.
        return 0;
    }
    const PREC S = std::sqrt(PREC(2) * z);
    const PREC K = PREC(2) * p + PREC(2) * z;
    const PREC G = PREC(2) * q / S;
    if (K + G <= PREC(0)) {
        const PREC D1 = std::sqrt(-K - G);
        roots[n++] = (S - D1) / PREC(2) - a4;
        roots[n++] = (S + D1) / PREC(2) - a4;
    }
    if (K - G <= PREC(0)) {
        const PREC D2 = std::sqrt(G - K);
        roots[n++] = -a4 - (S + D2) / PREC(2);
        roots[n++] = -a4 - (S - D2) / PREC(2);
    }
    return n;
}

template <class PREC, class CORRESPONDENCE>
bool ThreePointPoseHelper::direct(const CORRESPONDENCE* corrs, PoseVector<PREC>& poses) {
    using V = ThreePointDetail::V3<PREC>;
    using ThreePointDetail::toV3;
    const V X0 = toV3<PREC>(corrs[0].obj());
    const V X1 = toV3<PREC>(corrs[1].obj());
    const V X2 = toV3<PREC>(corrs[2].obj());
    const V e1 = (X1 - X0).normalized();
    const V nrm = e1.cross((X2 - X0).normalized()).normalized();
    const V e2 = nrm.cross(e1).normalized();
    const V d1 = X1 - X0;
    const V d2 = X2 - X0;
    const V P0{0, 0, 0};
    const V P1{d1.dot(e1), d1.dot(e2), d1.dot(nrm)};
    const V P2{d2.dot(e1), d2.dot(e2), d2.dot(nrm)};

    PREC o[3][2];
    for (int i = 0; i < 3; ++i) {
        o[i][0] = PREC(corrs[i].obs().getItem(0));
        o[i][1] = PREC(corrs[i].obs().getItem(1));
    }
    const PREC w = (o[1][0] - o[0][0]) * (o[2][1] - o[0][1]) - (o[1][1] - o[0][1]) * (o[2][0] - o[0][0]);
    if (w * w < PREC(1e-9)) return false;

    const PREC a2 = (P1 - P2).dot(P1 - P2);
    const PREC b2 = (P0 - P2).dot(P0 - P2);
    const PREC c2 = (P0 - P1).dot(P0 - P1);
    V f[3];
    for (int i = 0; i < 3; ++i) f[i] = V{o[i][0], o[i][1], PREC(1)}.normalized();
    const PREC cosA = f[1].dot(f[2]);
    const PREC cosB = f[0].dot(f[2]);
    const PREC cosG = f[0].dot(f[1]);

    const PREC K1 = (a2 - c2) / b2;
    const PREC K2 = (a2 + c2) / b2;
    const PREC cb = c2 / b2;
    const PREC ab = a2 / b2;
    const PREC A4 = (K1 - 1) * (K1 - 1) - 4 * cb * cosA * cosA;
    const PREC A3 = 4 * (K1 * (1 - K1) * cosB - (1 - K2) * cosA * cosG + 2 * cb * cosA * cosA * cosB);
    const PREC A2 = 2 * (K1 * K1 * (1 + 2 * cosB * cosB) - 1 + 2 * ((b2 - c2) / b2) * cosA * cosA -
                         4 * K2 * cosA * cosB * cosG + 2 * ((b2 - a2) / b2) * cosG * cosG);
    const PREC A1 = 4 * (-K1 * (1 + K1) * cosB + 2 * ab * cosG * cosG * cosB - (1 - K2) * cosA * cosG);
    const PREC A0 = (1 + K1) * (1 + K1) - 4 * ab * cosG * cosG;
    if (A4 == PREC(0)) return false;
    PREC roots[4];
    const int numRoots = find_quartic_real_roots<PREC>(A3 / A4, A2 / A4, A1 / A4, A0 / A4, roots);

    // Inverse of N = [[x0 x1 x2] [y0 y1 y2] [1 1 1]] by cofactors.
    const PREC x0 = P0.x, x1 = P1.x, x2 = P2.x, y0 = P0.y, y1 = P1.y, y2 = P2.y;
    const PREC detN = x0 * y1 - x0 * y2 - x1 * y0 + x1 * y2 + x2 * y0 - x2 * y1;
    const PREC Ni[3][3] = {{(y1 - y2) / detN, (x2 - x1) / detN, (x1 * y2 - x2 * y1) / detN},
                           {(y2 - y0) / detN, (x0 - x2) / detN, (x2 * y0 - x0 * y2) / detN},
                           {(y0 - y1) / detN, (x1 - x0) / detN, (x0 * y1 - x1 * y0) / detN}};

    for (int r = 0; r < numRoots && poses.size() < 4; ++r) {
        const PREC v = roots[r];
        const PREC d = 2 * (cosG - v * cosA);
        if (std::fabs(d) < PREC(1e-9)) continue;
        const PREC u = ((K1 - 1) * v * v - 2 * K1 * cosB * v + 1 + K1) / d;
        if (u <= PREC(0)) continue;
        const PREC s0 = std::sqrt(b2 / (v * v - 2 * v * cosB + 1));
        const V Q[3] = {f[0] * s0, f[1] * (u * s0), f[2] * (v * s0)};
        // M = [Q0 Q1 Q2] * N^-1: columns 1, 2 map the local axes, column 3 is t_l.
        V M[3];
        for (int col = 0; col < 3; ++col) M[col] = Q[0] * Ni[0][col] + Q[1] * Ni[1][col] + Q[2] * Ni[2][col];
        const V c3 = M[0].cross(M[1]);
        const PREC Rl[3][3] = {{M[0].x, M[1].x, c3.x}, {M[0].y, M[1].y, c3.y}, {M[0].z, M[1].z, c3.z}};
        // [e1 e2 n]^T has the frame axes as rows.
        const V rows[3] = {e1, e2, nrm};
        PREC Rp[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                Rp[i][j] = Rl[i][0] * rows[0].get(j) + Rl[i][1] * rows[1].get(j) + Rl[i][2] * rows[2].get(j);
        const V tl = M[2];
        const V RX0{Rp[0][0] * X0.x + Rp[0][1] * X0.y + Rp[0][2] * X0.z,
                    Rp[1][0] * X0.x + Rp[1][1] * X0.y + Rp[1][2] * X0.z,
                    Rp[2][0] * X0.x + Rp[2][1] * X0.y + Rp[2][2] * X0.z};
        const V t = tl - RX0;
        // One orthonormalisation step: R = 1.5 R' - 0.5 R' R'^T R'.
        PREC RRt[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) RRt[i][j] = Rp[i][0] * Rp[j][0] + Rp[i][1] * Rp[j][1] + Rp[i][2] * Rp[j][2];
        Math::SE3<PREC> pose;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                const PREC m = RRt[i][0] * Rp[0][j] + RRt[i][1] * Rp[1][j] + RRt[i][2] * Rp[2][j];
                pose.rotation().getItem(i, j) = PREC(1.5) * Rp[i][j] - PREC(0.5) * m;
            }
        pose.translation().getItem(0) = t.x;
        pose.translation().getItem(1) = t.y;
        pose.translation().getItem(2) = t.z;
        poses.push_back(pose);
    }
    return poses.size() != 0;
}

}  // namespace CV
}  // namespace AR

#endif
