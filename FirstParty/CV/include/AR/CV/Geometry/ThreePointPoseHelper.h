// The perspective-three-point solver: every camera pose consistent with three
// world points and their normalized observations, by Grunert's quartic in the
// ratio of two point distances, solved in closed form, then a rigid alignment
// of the camera-frame points with the world points. Inputs and poses are in
// PREC (float); the work in between is done in double, because the quartic's
// coefficients cancel heavily and single-precision roots lose whole solutions.
#ifndef AR_CV_GEOMETRY_THREEPOINTPOSEHELPER_H
#define AR_CV_GEOMETRY_THREEPOINTPOSEHELPER_H

#include "AR/Common/SmallVector.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"

#include <algorithm>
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

private:
    // The roots of find_quartic_real_roots; a pair whose discriminant is
    // positive by at most pairTolerance of its terms counts as a double root
    // (rounding can turn a pair of close real roots complex).
    template <class PREC>
    static int quarticRealRoots(const PREC& a, const PREC& b, const PREC& c, const PREC& d, PREC roots[4],
                                PREC pairTolerance);
    // Newton steps on the monic polynomial x^N + k[0] x^(N-1) + ... + k[N-1]
    // from a closed-form root; a step is kept only while it lowers the
    // residual (a double root has no slope).
    template <class P, int N>
    static P polishMonicRoot(const P (&k)[N], P x);
    // Newton steps on the two distance equations in the ratios u = s1/s0 and
    // v = s2/s0 (s0 eliminated), from the closed-form pair: u from its formula
    // is ill-conditioned when its denominator is small (thin triangles), and
    // the alignment magnifies any misfit of the three distances. False when the
    // equations do not hold afterwards: a complex pair of roots that rounding
    // showed as real, which no pose fits.
    template <class P>
    static bool polishRatios(P a2, P b2, P c2, P cosA, P cosB, P cosG, P& u, P& v);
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

// |x|^(1/3) for x >= 0: single precision keeps powf with the exponent rounded
// to float; wider types need the exact cube root, as the rounded exponent
// alone is off by 3e-8.
inline float cubeRoot(float x) { return std::pow(x, 0.33333334f); }
inline double cubeRoot(double x) { return std::cbrt(x); }
inline long double cubeRoot(long double x) { return std::cbrt(x); }

// Whether the odd term q of the depressed quartic y^4 + p y^2 + q y + R4/4 is
// negligible, so that it is solved as a quadratic in y^2. Single precision
// keeps its absolute bound; wider types compare q with the quartic's own scale
// (q grows as the cube of the roots' spread, p as its square), since the
// roots that matter can lie within 1e-4 of each other.
inline bool negligibleOddTerm(float q, float, float) { return q * q < 1e-18f; }
template <class P>
bool negligibleOddTerm(P q, P p, P R4) {
    const P scale = std::max(p * p, std::fabs(R4));
    return q * q < P(1e-30) * scale * std::sqrt(scale);
}

template <class P, class V>
V3<P> toV3(const V& v) {
    return {P(v.getItem(0)), P(v.getItem(1)), P(v.getItem(2))};
}

}  // namespace ThreePointDetail

template <class PREC>
int ThreePointPoseHelper::find_quartic_real_roots(const PREC& a, const PREC& b, const PREC& c, const PREC& d,
                                                  PREC roots[4]) {
    return quarticRealRoots(a, b, c, d, roots, PREC(0));
}

template <class PREC>
int ThreePointPoseHelper::quarticRealRoots(const PREC& a, const PREC& b, const PREC& c, const PREC& d, PREC roots[4],
                                           PREC pairTolerance) {
    // Not below zero by more than the tolerance of its terms.
    auto atLeastZero = [pairTolerance](PREC value, PREC terms) { return value >= -pairTolerance * terms; };
    auto root = [](PREC value) { return std::sqrt(std::max(value, PREC(0))); };
    const PREC a4 = a / PREC(4);
    const PREC p = b - PREC(3) * a * a / PREC(8);
    const PREC q = c + (a / PREC(2)) * ((a / PREC(2)) * (a / PREC(2)) - b);
    const PREC R4 = PREC(4) * d + a * (a4 * (b - PREC(3) * a * a / PREC(16)) - c);
    int n = 0;
    if (ThreePointDetail::negligibleOddTerm(q, p, R4)) {
        const PREC disc = p * p - R4;
        if (!atLeastZero(disc, p * p + std::fabs(R4))) return 0;
        const PREC s = root(disc);
        if (atLeastZero(s - p, s + std::fabs(p))) {
            const PREC z1 = root((s - p) / PREC(2));
            roots[n++] = -a4 - z1;
            roots[n++] = z1 - a4;
            if (atLeastZero(-p - s, s + std::fabs(p))) {
                const PREC z2 = root((-p - s) / PREC(2));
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
            PREC u = ThreePointDetail::cubeRoot(std::fabs(h));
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
    // z = t - p/3 cancels where the resolvent root is small against p (q
    // near 0); Newton on the resolvent itself restores it.
    const PREC resolvent[3] = {p, p * p / PREC(4) - R4 / PREC(4), -q * q / PREC(8)};
    const PREC z = polishMonicRoot(resolvent, t - p3);
    if (PREC(2) * z == PREC(0) || !(PREC(2) * z > PREC(0))) {
        // The resolvent root must give a real S; with P or Q 0 another root may.
        return 0;
    }
    const PREC S = std::sqrt(PREC(2) * z);
    const PREC K = PREC(2) * p + PREC(2) * z;
    const PREC G = PREC(2) * q / S;
    const PREC terms = std::fabs(K) + std::fabs(G);
    if (atLeastZero(-K - G, terms)) {
        const PREC D1 = root(-K - G);
        roots[n++] = (S - D1) / PREC(2) - a4;
        roots[n++] = (S + D1) / PREC(2) - a4;
    }
    if (atLeastZero(G - K, terms)) {
        const PREC D2 = root(G - K);
        roots[n++] = -a4 - (S + D2) / PREC(2);
        roots[n++] = -a4 - (S - D2) / PREC(2);
    }
    return n;
}

template <class P, int N>
P ThreePointPoseHelper::polishMonicRoot(const P (&k)[N], P x) {
    auto value = [&](P v, P& slope) {
        P f = P(1);
        slope = P(0);
        for (int i = 0; i < N; ++i) {
            slope = slope * v + f;
            f = f * v + k[i];
        }
        return f;
    };
    P slope;
    P f = value(x, slope);
    for (int step = 0; step < 16 && f != P(0) && slope != P(0); ++step) {
        const P next = x - f / slope;
        P nextSlope;
        const P fNext = value(next, nextSlope);
        if (!(std::fabs(fNext) < std::fabs(f))) break;
        x = next;
        f = fNext;
        slope = nextSlope;
    }
    return x;
}

template <class P>
bool ThreePointPoseHelper::polishRatios(P a2, P b2, P c2, P cosA, P cosB, P cosG, P& u, P& v) {
    // F1 = b2 (u^2 + v^2 - 2 u v cosA) - a2 (1 + v^2 - 2 v cosB)
    // F2 = b2 (1 + u^2 - 2 u cosG) - c2 (1 + v^2 - 2 v cosB)
    // Each residual is weighed against the size of its terms.
    auto residual = [&](P uu, P vv, P& f1, P& f2) {
        const P side = P(1) + vv * vv - P(2) * vv * cosB;
        const P sideSize = P(1) + vv * vv + std::fabs(P(2) * vv * cosB);
        f1 = b2 * (uu * uu + vv * vv - P(2) * uu * vv * cosA) - a2 * side;
        f2 = b2 * (P(1) + uu * uu - P(2) * uu * cosG) - c2 * side;
        const P size1 = b2 * (uu * uu + vv * vv + std::fabs(P(2) * uu * vv * cosA)) + a2 * sideSize;
        const P size2 = b2 * (P(1) + uu * uu + std::fabs(P(2) * uu * cosG)) + c2 * sideSize;
        return std::max(std::fabs(f1) / size1, std::fabs(f2) / size2);
    };
    P f1, f2;
    P r = residual(u, v, f1, f2);
    for (int step = 0; step < 8 && r != P(0); ++step) {
        const P j11 = b2 * (P(2) * u - P(2) * v * cosA);
        const P j12 = b2 * (P(2) * v - P(2) * u * cosA) - a2 * (P(2) * v - P(2) * cosB);
        const P j21 = b2 * (P(2) * u - P(2) * cosG);
        const P j22 = -c2 * (P(2) * v - P(2) * cosB);
        const P det = j11 * j22 - j12 * j21;
        if (det == P(0)) break;
        const P nu = u - (j22 * f1 - j12 * f2) / det;
        const P nv = v - (j11 * f2 - j21 * f1) / det;
        P g1, g2;
        const P rNext = residual(nu, nv, g1, g2);
        if (!(rNext < r)) break;
        u = nu;
        v = nv;
        f1 = g1;
        f2 = g2;
        r = rNext;
    }
    return r <= P(1e-9);
}

template <class PREC, class CORRESPONDENCE>
bool ThreePointPoseHelper::direct(const CORRESPONDENCE* corrs, PoseVector<PREC>& poses) {
    // W: the working precision, at least double.
    typedef decltype(PREC() * double()) W;
    using V = ThreePointDetail::V3<W>;
    using ThreePointDetail::toV3;
    const V X0 = toV3<W>(corrs[0].obj());
    const V X1 = toV3<W>(corrs[1].obj());
    const V X2 = toV3<W>(corrs[2].obj());
    const V e1 = (X1 - X0).normalized();
    const V nrm = e1.cross((X2 - X0).normalized()).normalized();
    const V e2 = nrm.cross(e1).normalized();
    const V d1 = X1 - X0;
    const V d2 = X2 - X0;
    const V P0{0, 0, 0};
    const V P1{d1.dot(e1), d1.dot(e2), d1.dot(nrm)};
    const V P2{d2.dot(e1), d2.dot(e2), d2.dot(nrm)};

    W o[3][2];
    for (int i = 0; i < 3; ++i) {
        o[i][0] = W(corrs[i].obs().getItem(0));
        o[i][1] = W(corrs[i].obs().getItem(1));
    }
    const W w = (o[1][0] - o[0][0]) * (o[2][1] - o[0][1]) - (o[1][1] - o[0][1]) * (o[2][0] - o[0][0]);
    if (w * w < W(1e-9)) return false;

    const W a2 = (P1 - P2).dot(P1 - P2);
    const W b2 = (P0 - P2).dot(P0 - P2);
    const W c2 = (P0 - P1).dot(P0 - P1);
    V f[3];
    for (int i = 0; i < 3; ++i) f[i] = V{o[i][0], o[i][1], W(1)}.normalized();
    const W cosA = f[1].dot(f[2]);
    const W cosB = f[0].dot(f[2]);
    const W cosG = f[0].dot(f[1]);

    const W K1 = (a2 - c2) / b2;
    const W K2 = (a2 + c2) / b2;
    const W cb = c2 / b2;
    const W ab = a2 / b2;
    const W A4 = (K1 - 1) * (K1 - 1) - 4 * cb * cosA * cosA;
    const W A3 = 4 * (K1 * (1 - K1) * cosB - (1 - K2) * cosA * cosG + 2 * cb * cosA * cosA * cosB);
    const W A2 = 2 * (K1 * K1 * (1 + 2 * cosB * cosB) - 1 + 2 * ((b2 - c2) / b2) * cosA * cosA -
                      4 * K2 * cosA * cosB * cosG + 2 * ((b2 - a2) / b2) * cosG * cosG);
    const W A1 = 4 * (-K1 * (1 + K1) * cosB + 2 * ab * cosG * cosG * cosB - (1 - K2) * cosA * cosG);
    const W A0 = (1 + K1) * (1 + K1) - 4 * ab * cosG * cosG;
    if (A4 == W(0)) return false;
    const W qa = A3 / A4, qb = A2 / A4, qc = A1 / A4, qd = A0 / A4;
    W roots[4];
    // Close pairs are kept: the polishing below finds the solutions they stand
    // for and drops those that are none.
    const int numRoots = quarticRealRoots<W>(qa, qb, qc, qd, roots, W(1e-6));

    // Inverse of N = [[x0 x1 x2] [y0 y1 y2] [1 1 1]] by cofactors.
    const W x0 = P0.x, x1 = P1.x, x2 = P2.x, y0 = P0.y, y1 = P1.y, y2 = P2.y;
    const W detN = x0 * y1 - x0 * y2 - x1 * y0 + x1 * y2 + x2 * y0 - x2 * y1;
    const W Ni[3][3] = {{(y1 - y2) / detN, (x2 - x1) / detN, (x1 * y2 - x2 * y1) / detN},
                        {(y2 - y0) / detN, (x0 - x2) / detN, (x2 * y0 - x0 * y2) / detN},
                        {(y0 - y1) / detN, (x1 - x0) / detN, (x0 * y1 - x1 * y0) / detN}};

    // Appends the pose of the distance ratios (u, v).
    auto appendPose = [&](W u, W v) {
        const W s0 = std::sqrt(b2 / (v * v - 2 * v * cosB + 1));
        const V Q[3] = {f[0] * s0, f[1] * (u * s0), f[2] * (v * s0)};
        // M = [Q0 Q1 Q2] * N^-1: columns 1, 2 map the local axes, column 3 is t_l.
        V M[3];
        for (int col = 0; col < 3; ++col) M[col] = Q[0] * Ni[0][col] + Q[1] * Ni[1][col] + Q[2] * Ni[2][col];
        const V c3 = M[0].cross(M[1]);
        const W Rl[3][3] = {{M[0].x, M[1].x, c3.x}, {M[0].y, M[1].y, c3.y}, {M[0].z, M[1].z, c3.z}};
        // [e1 e2 n]^T has the frame axes as rows.
        const V rows[3] = {e1, e2, nrm};
        W Rp[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                Rp[i][j] = Rl[i][0] * rows[0].get(j) + Rl[i][1] * rows[1].get(j) + Rl[i][2] * rows[2].get(j);
        const V tl = M[2];
        const V RX0{Rp[0][0] * X0.x + Rp[0][1] * X0.y + Rp[0][2] * X0.z,
                    Rp[1][0] * X0.x + Rp[1][1] * X0.y + Rp[1][2] * X0.z,
                    Rp[2][0] * X0.x + Rp[2][1] * X0.y + Rp[2][2] * X0.z};
        const V t = tl - RX0;
        // One orthonormalisation step: R = 1.5 R' - 0.5 R' R'^T R'.
        W RRt[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) RRt[i][j] = Rp[i][0] * Rp[j][0] + Rp[i][1] * Rp[j][1] + Rp[i][2] * Rp[j][2];
        Math::SE3<PREC> pose;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                const W m = RRt[i][0] * Rp[0][j] + RRt[i][1] * Rp[1][j] + RRt[i][2] * Rp[2][j];
                pose.rotation().getItem(i, j) = PREC(W(1.5) * Rp[i][j] - W(0.5) * m);
            }
        pose.translation().getItem(0) = PREC(t.x);
        pose.translation().getItem(1) = PREC(t.y);
        pose.translation().getItem(2) = PREC(t.z);
        poses.push_back(pose);
    };

    const W quartic[4] = {qa, qb, qc, qd};
    // Solutions found through the fallback below, which must not repeat.
    W foundU[4], foundV[4];
    int found = 0;
    for (int r = 0; r < numRoots && poses.size() < 4; ++r) {
        const W v = polishMonicRoot(quartic, roots[r]);
        const W d = 2 * (cosG - v * cosA);
        if (std::fabs(d) < W(1e-9)) continue;
        W u = ((K1 - 1) * v * v - 2 * K1 * cosB * v + 1 + K1) / d;
        if (u <= W(0)) continue;
        W polishedV = v;
        if (polishRatios(a2, b2, c2, cosA, cosB, cosG, u, polishedV)) {
            appendPose(u, polishedV);
            continue;
        }
        // Two solutions that share v make a double root of the quartic, and
        // the formula then gives u halfway between theirs. Start from the two
        // u that solve the second distance equation for this v instead.
        const W disc = cosG * cosG - 1 + (c2 / b2) * (1 + v * v - 2 * v * cosB);
        if (disc < W(0)) continue;
        for (int sign = -1; sign <= 1 && poses.size() < 4; sign += 2) {
            W uu = cosG + W(sign) * std::sqrt(disc);
            W vv = v;
            if (uu <= W(0) || !polishRatios(a2, b2, c2, cosA, cosB, cosG, uu, vv)) continue;
            bool repeated = false;
            for (int k = 0; k < found; ++k) {
                repeated = repeated ||
                           (std::fabs(uu - foundU[k]) <= W(1e-9) * uu && std::fabs(vv - foundV[k]) <= W(1e-9) * vv);
            }
            if (repeated) continue;
            foundU[found] = uu;
            foundV[found] = vv;
            ++found;
            appendPose(uu, vv);
        }
    }
    return poses.size() != 0;
}

}  // namespace CV
}  // namespace AR

#endif
