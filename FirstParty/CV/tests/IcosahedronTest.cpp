// The geodesic sphere and the direction bins over its vertices.
#include "AR/CV/DirectionMap.h"
#include "AR/CV/Icosahedron.h"

#include "AR/Common/Vector.h"
#include "AR/Math/Vector.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using AR::CV::DirectionMap;
using AR::CV::Icosahedron;
using AR::Math::Vec2I;
using AR::Math::Vec3F;

// Checks a sphere made by subdividing an icosahedron, and the direction bins laid over its
// vertices. The sphere's index lists are flat: a triangle takes three entries in triangles, six in
// edges and one normal in faceNormals, all at the same triangle position. The tests fix the
// counts, the base order, the winding and the order of the recursion, since indices are meaningful
// to users of the bins. Bin i belongs to vertex i of the sphere of the same level.
double lengthOf(const Vec3F& v) {
    return std::sqrt(double(v.getItem(0)) * v.getItem(0) + double(v.getItem(1)) * v.getItem(1) +
                     double(v.getItem(2)) * v.getItem(2));
}

TEST(Icosahedron, CountsPerLevel) {
    struct Case {
        int level;
        unsigned vertices;
        unsigned triangles;
    };
    // Each level splits a triangle into four, and a midpoint shared by two triangles is stored
    // once: level 1 has 12 + 30 = 42 vertices and 20 * 4 = 80 triangles. A negative level counts
    // as 0.
    const Case cases[] = {{0, 12, 20}, {1, 42, 80}, {2, 162, 320}, {-3, 12, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        const Icosahedron<float> sphere(c.level);
        EXPECT_EQ(sphere.vertices.size(), c.vertices);
        EXPECT_EQ(sphere.triangles.size(), 3 * c.triangles);
        // Three index pairs per triangle, so an edge shared by two triangles is listed twice:
        // level 0 has 60 pairs for 30 edges.
        EXPECT_EQ(sphere.edges.size(), 6 * c.triangles);
        EXPECT_EQ(sphere.faceNormals.size(), c.triangles);
        // Midpoints of chords lie inside the sphere, so new vertices have to be pushed out to unit
        // length.
        for (const Vec3F& v : sphere.vertices) EXPECT_NEAR(lengthOf(v), 1.0, 1e-6);
    }
}

TEST(Icosahedron, LevelZeroKeepsTheBaseVertexOrder) {
    const double phi = 1.618034;
    const double base[12][3] = {{-1, 0, phi}, {0, phi, 1},  {1, 0, phi},   {-phi, 1, 0}, {0, phi, -1}, {phi, 1, 0},
                                {phi, -1, 0}, {1, 0, -phi}, {-1, 0, -phi}, {0, -phi, -1}, {0, -phi, 1}, {-phi, -1, 0}};
    const Icosahedron<float> sphere(0);
    ASSERT_EQ(sphere.vertices.size(), 12u);
    // The base coordinates have length sqrt(1 + phi * phi), about 1.902, so the stored components
    // are 0, 0.526 or 0.851 in size.
    const double norm = std::sqrt(1.0 + phi * phi);
    for (int i = 0; i < 12; ++i)
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(sphere.vertices[i].getItem(k), base[i][k] / norm, 1e-6) << i;
    // The starting corner and direction of each triangle matter as well as its corners: the edge
    // list follows them, and a swap of two corners would flip the face normal.
    const unsigned expected[20][3] = {{0, 1, 2},  {0, 3, 1},  {3, 4, 1},  {1, 4, 5},   {1, 5, 2},
                                      {5, 6, 2},  {5, 4, 7},  {5, 7, 6},  {4, 8, 7},   {8, 9, 7},
                                      {9, 6, 7},  {9, 10, 6}, {9, 11, 10}, {11, 0, 10}, {0, 2, 10},
                                      {10, 2, 6}, {3, 0, 11}, {3, 11, 8}, {3, 8, 4},   {9, 8, 11}};
    for (int t = 0; t < 20; ++t) {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(sphere.triangles[3 * t + k], expected[t][k]) << t;
        const unsigned a = expected[t][0], b = expected[t][1], c = expected[t][2];
        // The edges walk round the triangle, so {0, 1, 2} becomes 0 1, 1 2, 2 0.
        const unsigned edge[6] = {a, b, b, c, c, a};
        for (int k = 0; k < 6; ++k) EXPECT_EQ(sphere.edges[6 * t + k], edge[k]) << t;
    }
}

// The base triangles wind clockwise seen from outside, and the subdivision keeps
// the winding: every face normal points into the sphere.
TEST(Icosahedron, FaceNormalsAreTheUnnormalisedCrossProductsOfOneWinding) {
    for (int level : {0, 1}) {
        const Icosahedron<float> sphere(level);
        for (unsigned t = 0; t < sphere.faceNormals.size(); ++t) {
            const Vec3F& a = sphere.vertices[sphere.triangles[3 * t]];
            const Vec3F& b = sphere.vertices[sphere.triangles[3 * t + 1]];
            const Vec3F& c = sphere.vertices[sphere.triangles[3 * t + 2]];
            const double u[3] = {double(b.getItem(0)) - a.getItem(0), double(b.getItem(1)) - a.getItem(1),
                                 double(b.getItem(2)) - a.getItem(2)};
            const double v[3] = {double(c.getItem(0)) - a.getItem(0), double(c.getItem(1)) - a.getItem(1),
                                 double(c.getItem(2)) - a.getItem(2)};
            const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
            // The normals keep the length of the cross product, twice the triangle's area, so
            // callers who need a direction must normalise them.
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(sphere.faceNormals[t].getItem(k), n[k], 1e-6) << t;
            // The sum a + b + c points from the sphere's centre through the face, so a negative
            // dot product with it means an inward normal.
            const double inwards = -(n[0] * (a.getItem(0) + b.getItem(0) + c.getItem(0)) +
                                     n[1] * (a.getItem(1) + b.getItem(1) + c.getItem(1)) +
                                     n[2] * (a.getItem(2) + b.getItem(2) + c.getItem(2)));
            EXPECT_GT(inwards, 0.0) << t;
        }
    }
    // The first face lies about the direction (0, 0.356822, 0.934172).
    const Icosahedron<float> sphere(0);
    // Vertices 0, 1 and 2 add up to (0, 1.618, 4.236) before scaling, which normalises to that
    // direction; the inward normal is its negative.
    const Vec3F& n = sphere.faceNormals[0];
    const double len = lengthOf(n);
    EXPECT_NEAR(n.getItem(0) / len, 0.0, 1e-6);
    EXPECT_NEAR(n.getItem(1) / len, -0.356822, 1e-6);
    EXPECT_NEAR(n.getItem(2) / len, -0.934172, 1e-6);
}

TEST(Icosahedron, DivideFaceRecursesInItsOrder) {
    typedef Icosahedron<float>::Face Face;
    // The corners are perpendicular unit vectors, so each normalised midpoint simply has two
    // components of 1 / sqrt(2).
    const Face face{Vec3F(1, 0, 0), Vec3F(0, 1, 0), Vec3F(0, 0, 1)};
    AR::Common::Vector<Face> out;
    Icosahedron<float>::divideFace(face, out, 0);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].b, face.b);

    out.clear();
    Icosahedron<float>::divideFace(face, out, 1);
    ASSERT_EQ(out.size(), 4u);
    const float h = float(1.0 / std::sqrt(2.0));
    const Vec3F ab(h, h, 0), ac(h, 0, h), bc(0, h, h);
    // The three corner faces come first, each starting at its own parent corner, and the middle
    // face last. All four keep the parent's winding, on which the normals depend.
    const Face expected[4] = {{face.a, ab, ac}, {face.b, bc, ab}, {face.c, ac, bc}, {ab, bc, ac}};
    for (int i = 0; i < 4; ++i) {
        const Vec3F* got[3] = {&out[i].a, &out[i].b, &out[i].c};
        const Vec3F* want[3] = {&expected[i].a, &expected[i].b, &expected[i].c};
        for (int k = 0; k < 3; ++k)
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(got[k]->getItem(j), want[k]->getItem(j), 1e-7) << i << " " << k;
    }

    out.clear();
    Icosahedron<float>::divideFace(face, out, 3);
    // Three levels of splitting by four: 4 * 4 * 4 = 64 faces.
    EXPECT_EQ(out.size(), 64u);
}

TEST(DirectionMap, OneEmptyBinPerVertexAndCopiesOwnTheirLists) {
    typedef DirectionMap<AR::Common::Vector<Vec2I>, float> Map;
    Map map(0);
    const Icosahedron<float> sphere(0);
    ASSERT_EQ(map.bins.size(), 12u);
    for (unsigned i = 0; i < 12; ++i) {
        // Exact equality, as a bin's direction is the vertex itself at the same index.
        EXPECT_EQ(map.bins[i].first, sphere.vertices[i]);
        EXPECT_TRUE(map.bins[i].second.empty());
    }
    EXPECT_EQ(Map(1).bins.size(), 42u);

    map.bins[3].second.push_back(Vec2I(4, 5));
    Map copy = map;
    copy.bins[3].second.push_back(Vec2I(6, 7));
    // An append and an overwrite probe the copy in two ways: a shared list could show the first in
    // the original's size and the second in its first element.
    copy.bins[3].second[0] = Vec2I(8, 9);
    ASSERT_EQ(map.bins[3].second.size(), 1u);
    EXPECT_EQ(map.bins[3].second[0], Vec2I(4, 5));
    EXPECT_EQ(copy.bins[3].second.size(), 2u);
}

}  // namespace
