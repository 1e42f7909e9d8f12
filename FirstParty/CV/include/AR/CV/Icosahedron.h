// A geodesic sphere: the regular icosahedron with every face split level times
// into four, the new corners pushed out onto the unit sphere. Corners shared by
// neighbouring faces are merged into one vertex by a linear search, which is
// meant for the small levels (0 to 4) where distinct vertices stay well apart.
#ifndef AR_CV_ICOSAHEDRON_H
#define AR_CV_ICOSAHEDRON_H

#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"
#include "AR/Math/VectorFunctions.h"

#include <cmath>
#include <cstdint>

namespace AR {
namespace CV {

template <class F>
class Icosahedron {
public:
    typedef Math::Vector<F, 3> Vec3;

    struct Face {
        Vec3 a;
        Vec3 b;
        Vec3 c;
    };

    // A negative level is taken as 0.
    explicit Icosahedron(int level);

    // Appends the 4^level sub-triangles of face to out, in the order of the
    // recursion (a, ab, ac), (b, bc, ab), (c, ac, bc), (ab, bc, ac).
    static void divideFace(const Face& face, Common::Vector<Face>& out, unsigned int level);

    // Unit vectors; at level 0 in the order of the base table.
    Common::Vector<Vec3> vertices;
    // Per triangle (b - a) x (c - a), not normalised.
    Common::Vector<Vec3> faceNormals;
    // Three vertex indices (a, b, c) per triangle.
    Common::Vector<uint32_t> triangles;
    // Six indices per triangle: a, b, b, c, c, a.
    Common::Vector<uint32_t> edges;

private:
    static Vec3 unit(const Vec3& v) { return v / std::sqrt(Math::dot(v, v)); }
    static Vec3 midpoint(const Vec3& a, const Vec3& b) { return unit(a + b); }
    uint32_t vertexIndex(const Vec3& p) const;
};

template <class F>
Icosahedron<F>::Icosahedron(int level) {
    const F phi = F(1.618034f);
    const Vec3 base[12] = {
        unit(Vec3(F(-1), F(0), phi)), unit(Vec3(F(0), phi, F(1))),  unit(Vec3(F(1), F(0), phi)),
        unit(Vec3(-phi, F(1), F(0))), unit(Vec3(F(0), phi, F(-1))), unit(Vec3(phi, F(1), F(0))),
        unit(Vec3(phi, F(-1), F(0))), unit(Vec3(F(1), F(0), -phi)), unit(Vec3(F(-1), F(0), -phi)),
        unit(Vec3(F(0), -phi, F(-1))), unit(Vec3(F(0), -phi, F(1))), unit(Vec3(-phi, F(-1), F(0))),
    };
    static const uint32_t kBaseTriangles[20][3] = {
        {0, 1, 2},  {0, 3, 1},  {3, 4, 1},  {1, 4, 5},  {1, 5, 2},  {5, 6, 2},  {5, 4, 7},
        {5, 7, 6},  {4, 8, 7},  {8, 9, 7},  {9, 6, 7},  {9, 10, 6}, {9, 11, 10}, {11, 0, 10},
        {0, 2, 10}, {10, 2, 6}, {3, 0, 11}, {3, 11, 8}, {3, 8, 4},  {9, 8, 11},
    };
    const unsigned int levels = level > 0 ? unsigned(level) : 0u;

    Common::Vector<Face> faces;
    if (levels <= 10) faces.reserve(uint32_t(20u << (2u * levels)));
    for (const auto& t : kBaseTriangles) divideFace(Face{base[t[0]], base[t[1]], base[t[2]]}, faces, levels);

    vertices.clear();
    triangles.clear();
    edges.clear();
    triangles.reserve(faces.size() * 3);
    edges.reserve(faces.size() * 6);
    for (const Face& face : faces) {
        const Vec3* corners[3] = {&face.a, &face.b, &face.c};
        for (const Vec3* corner : corners) {
            if (vertexIndex(*corner) == vertices.size()) vertices.push_back(*corner);
        }
        const uint32_t a = vertexIndex(face.a), b = vertexIndex(face.b), c = vertexIndex(face.c);
        triangles.push_back(a);
        triangles.push_back(b);
        triangles.push_back(c);
        const uint32_t edge[6] = {a, b, b, c, c, a};
        for (uint32_t e : edge) edges.push_back(e);
    }

    faceNormals.clear();
    faceNormals.reserve(triangles.size() / 3);
    for (uint32_t t = 0; t + 2 < triangles.size(); t += 3) {
        const Vec3& a = vertices[triangles[t]];
        const Vec3& b = vertices[triangles[t + 1]];
        const Vec3& c = vertices[triangles[t + 2]];
        faceNormals.push_back(Math::cross(Vec3(b - a), Vec3(c - a)));
    }
}

template <class F>
void Icosahedron<F>::divideFace(const Face& face, Common::Vector<Face>& out, unsigned int level) {
    if (level == 0) {
        out.push_back(face);
        return;
    }
    const Vec3 ab = midpoint(face.a, face.b);
    const Vec3 ac = midpoint(face.a, face.c);
    const Vec3 bc = midpoint(face.b, face.c);
    divideFace(Face{face.a, ab, ac}, out, level - 1);
    divideFace(Face{face.b, bc, ab}, out, level - 1);
    divideFace(Face{face.c, ac, bc}, out, level - 1);
    divideFace(Face{ab, bc, ac}, out, level - 1);
}

// The first vertex within squared distance 0.001 of p, or the vertex count.
template <class F>
uint32_t Icosahedron<F>::vertexIndex(const Vec3& p) const {
    for (uint32_t i = 0; i < vertices.size(); ++i) {
        const Vec3 d = vertices[i] - p;
        if (double(Math::dot(d, d)) < 0.001) return i;
    }
    return vertices.size();
}

}  // namespace CV
}  // namespace AR

#endif
