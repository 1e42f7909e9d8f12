/*
 * Builds small maps with the shared fixture, exports them with SourceMapX3DExport into a temporary
 * directory, and checks the result by parsing the written XML. The exporter collects scene content
 * in memory across calls, so the tests add content first, call write, and then load the file
 * through Scene. Colours and coordinates are compared as text, which makes the exporter's number
 * formatting part of what is tested. The last test needs neither map nor file and checks the cone
 * rotation directly.
 */
#include "SLAM/mapfiles/SourceMapX3DExport.h"

#include "SourceMapTestSupport.h"

#include "VkTest/LogCapture.h"
#include "VkTest/TempDir.h"

#include "SLAM/map/ICPFeatures.h"

#include "AR/CV/Image/Color.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdio>
#include <string>
#include <vector>

using SLAM::SourceMapX3DExport;
using SlamMapTest::keyframeUid;

namespace {

// Six decimals absorb float rounding, so 0.7f becomes "0.700000" and can be compared exactly with
// an attribute's text.
std::string colorText(const AR::Math::Vec3F& c) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%f %f %f", c.getItem(0), c.getItem(1), c.getItem(2));
    return buffer;
}

// Null in gives null out, so calls can be nested along a path and a missing element anywhere on it
// ends as null.
const TiXmlElement* child(const TiXmlElement* parent, const char* name) {
    return parent ? parent->FirstChildElement(name) : nullptr;
}

// A missing element and a missing DEF both give an empty string, which avoids building a
// std::string from null.
std::string def(const TiXmlElement* e) {
    const char* value = e ? e->Attribute("DEF") : nullptr;
    return value ? value : "";
}

// The revision groups of the scene, each with the DEF names of its children.
class Scene {
public:
    explicit Scene(const std::string& file) : loaded(document.LoadFile(file.c_str())) {}

    // The returned elements belong to document and are valid only while this Scene lives.
    const TiXmlElement* revisions() const {
        return child(child(document.RootElement(), "Scene"), "Switch");
    }
    const TiXmlElement* revision(const std::string& name) const {
        for (const TiXmlElement* g = child(revisions(), "Group"); g; g = g->NextSiblingElement("Group")) {
            if (def(g) == name) return g;
        }
        return nullptr;
    }
    // A reference is listed as "USE name" and a definition by its bare DEF name, so tests can tell
    // them apart. An element with neither still takes its place as an empty string.
    static std::vector<std::string> children(const TiXmlElement* group) {
        std::vector<std::string> names;
        for (const TiXmlElement* e = group ? group->FirstChildElement() : nullptr; e; e = e->NextSiblingElement()) {
            const char* use = e->Attribute("USE");
            names.push_back(use ? std::string("USE ") + use : def(e));
        }
        return names;
    }

    // Must stay declared before loaded: members are initialised in declaration order, and loaded's
    // initialiser calls LoadFile on this document.
    TiXmlDocument document;
    bool loaded;
};

class X3DExportTest : public ::testing::Test, protected SlamMapTest::SourceMapFixture {
protected:
    X3DExportTest() : quiet(AR::Common::Logger::LEVEL_WARNING), cwd(dir.dir()) {}

    VkTest::LogCapture quiet;
    // Declared before cwd, which is built from its path and is destroyed before it.
    VkTest::TempDir dir;
    VkTest::ScopedWorkingDir cwd;
};

}  // namespace

TEST_F(X3DExportTest, RevisionsGroupsAndAxes) {
    for (uint16_t uid = 0; uid < 4; ++uid) {
        addKeyframeAt(uid, AR::Math::Vec3F(0.1f * uid, 0, 0), uid % 2 == 0);
    }
    for (int i = 0; i < 3; ++i) addPoint(AR::Math::Vec3F(0.1f * i, 0.2f, 2));
    map->updateTrajectoryRecord();
    SourceMapX3DExport exporter(config);
    const std::string file = dir.path("scene.x3d");
    EXPECT_TRUE(exporter.exportMap(*map, 1, "first", file.c_str()));
    EXPECT_TRUE(exporter.exportMap(*map, 3, nullptr, file.c_str()));
    // The earlier exports used this same path, so the file must go before its absence can show
    // that revision 2 wrote nothing.
    std::remove(file.c_str());
    // Revision 2 comes after 3: the call still returns true, but the last exported revision stays
    // at 3.
    EXPECT_TRUE(exporter.exportMap(*map, 2, nullptr, file.c_str()));
    EXPECT_FALSE(VkTest::TempDir::exists(file));  // revision 2 is not written
    EXPECT_EQ(3u, exporter.getLastExportedRevision());
    // Writes the scene collected so far, which brings the removed file back with both revisions 1
    // and 3.
    exporter.write(file.c_str());

    Scene scene(file);
    ASSERT_TRUE(scene.loaded);
    EXPECT_EQ("All Map Revisions", def(scene.revisions()));
    // In X3D, whichChoice is the zero-based index of the child a Switch shows, so 0 selects the
    // first revision.
    EXPECT_STREQ("0", scene.revisions()->Attribute("whichChoice"));
    EXPECT_EQ((std::vector<std::string>{"Map Revision 1", "Map Revision 3"}), Scene::children(scene.revisions()));
    const std::vector<std::string> first = Scene::children(scene.revision("Map Revision 1"));
    EXPECT_EQ((std::vector<std::string>{"Keyframes", "KeyframesPath", "KeyframesPath", "MapPoints", "Billboards",
                                        "Axes"}),
              first);
    // The axes are defined once, in the first revision, and later referred to by USE.
    EXPECT_EQ("USE Axes", Scene::children(scene.revision("Map Revision 3")).back());
    const TiXmlElement* billboards = child(scene.revision("Map Revision 1"), "Group");
    while (billboards && def(billboards) != "Billboards") billboards = billboards->NextSiblingElement("Group");
    ASSERT_NE(nullptr, billboards);
    const TiXmlElement* text = child(child(child(child(billboards, "Transform"), "Transform"), "Shape"), "Text");
    ASSERT_NE(nullptr, text);
    // An X3D Text takes a list of quoted strings, one per line of text; the third is the name
    // passed to exportMap.
    EXPECT_STREQ("\"Map Revision: 1\" \"GBA Revision: 0\" \"first\"", text->Attribute("string"));
    EXPECT_STREQ("0.200000", child(text, "FontStyle")->Attribute("size"));

    // The configured path when no file is named.
    SourceMapX3DExport other(config);
    // A new exporter has no last revision of 3 behind it, so revision 1 is written.
    other.exportMap(*map, 1, nullptr);
    EXPECT_TRUE(VkTest::TempDir::exists(dir.path("MapRevisions.x3d")));
}

TEST_F(X3DExportTest, TrajectoryColours) {
    for (uint16_t uid = 0; uid < 10; ++uid) addKeyframeAt(uid, AR::Math::Vec3F(0.1f * uid, 0, 0));
    // Recorded once with all ten keyframes and again after the removals, so the trajectory can
    // still show keyframes 4 and 5.
    map->updateTrajectoryRecord();
    map->removeKeyframe(keyframeUid(4));
    map->removeKeyframe(keyframeUid(5));
    map->updateTrajectoryRecord();
    ASSERT_EQ(2u, map->getCameras().size());
    SourceMapX3DExport exporter(config);
    exporter.addKeyframesTrajectory(*map);
    const std::string file = dir.path("t.x3d");
    exporter.write(file.c_str());
    Scene scene(file);
    ASSERT_TRUE(scene.loaded);
    // Content added without exportMap sits directly under the Switch, with no revision group
    // around it.
    const TiXmlElement* group = child(scene.revisions(), "Group");
    ASSERT_EQ("Keyframes", def(group));
    const std::string red = colorText(AR::CV::Color::jet(0.0f));
    const std::string blue = colorText(AR::CV::Color::jet(1.0f));
    const std::string active = colorText(AR::Math::Vec3F(0.7f, 0.7f, 0.7f));
    const std::string removed = colorText(AR::Math::Vec3F(0.2f, 0.2f, 0.2f));
    // Indexed by position in the file, which follows the uids: entries 4 and 5 are the removed
    // keyframes.
    const std::string expected[] = {red, red, active, active, removed, removed, active, active, blue, blue};
    int id = 0;
    for (const TiXmlElement* t = child(group, "Transform"); t; t = t->NextSiblingElement("Transform"), ++id) {
        const TiXmlElement* material = child(child(child(t, "Shape"), "Appearance"), "Material");
        ASSERT_NE(nullptr, material);
        EXPECT_EQ(expected[id], material->Attribute("emissiveColor")) << id;
        EXPECT_EQ(expected[id], material->Attribute("diffuseColor")) << id;
        EXPECT_NE(nullptr, child(child(t, "Shape"), "Cone"));
    }
    // Shows that removed keyframes keep their cones, and fails if the loop found no Transform at
    // all.
    EXPECT_EQ(10, id);
}

TEST_F(X3DExportTest, IcpFeatureColoursAndFarPoints) {
    for (uint16_t uid = 0; uid < 13; ++uid) {
        SLAM::SourceKeyframe* k = addKeyframeAt(uid, AR::Math::Vec3F(1.0f * uid, 0, 0));
        SLAM::ICPFeatures::Ptr features(new SLAM::ICPFeatures());
        // The point comes first, then its normal.
        features->pointsNormals.push_back(AR::Math::Vector<float, 6>(0, 0, 1, 0, 0, -1));
        k->setICPFeatures(features);
    }
    for (int i = 0; i < 150; ++i) addPoint(AR::Math::Vec3F(0.01f * i, 0, 1));
    SLAM::SourceMapPoint* far = addPoint(AR::Math::Vec3F(0, 0, 100));
    (void)far;
    SourceMapX3DExport exporter(config);
    exporter.addICPFeatures(map->getKeyframeSet());
    exporter.addMapPoints(map->getMapPointSet());
    const std::string file = dir.path("icp.x3d");
    exporter.write(file.c_str());
    Scene scene(file);
    ASSERT_TRUE(scene.loaded);
    const TiXmlElement* pointSet = child(child(scene.revisions(), "Shape"), "PointSet");
    ASSERT_NE(nullptr, pointSet);
    const std::string colors = child(pointSet, "Color")->Attribute("color");
    // Hues 0, 30, ... 330 at full saturation, then hue 10 at 0.8.
    EXPECT_EQ(0u, colors.find("1.000 0.000 0.000 1.000 1.000 0.000 "));
    // The last triple is 18 characters long. Its largest component is 0.8 and its smallest 0.16 =
    // 0.8 * (1 - 0.8), so value and saturation are both 0.8.
    EXPECT_EQ(colors.size() - 18, colors.rfind("0.800 0.160 0.160 "));
    const std::string points = child(pointSet, "Coordinate")->Attribute("point");
    // Each feature is (0, 0, 1) in its own keyframe; the keyframe at x = 1 moves it to (1, 0, 1),
    // so the export is in world coordinates.
    EXPECT_EQ(0u, points.find("0.000 0.000 1.000 1.000 0.000 1.000 "));

    const TiXmlElement* mapPoints = child(scene.revisions(), "Group");
    ASSERT_EQ("MapPoints", def(mapPoints));
    const std::string inliers = child(child(mapPoints, "Shape"), "PointSet")->FirstChildElement("Coordinate")->Attribute("point");
    // The point at depth 100 is left out of the first point set, while the last near one, at x =
    // 0.01 * 149 = 1.49, is kept.
    EXPECT_EQ(std::string::npos, inliers.find("100.000"));
    EXPECT_NE(std::string::npos, inliers.find("1.490 0.000 1.000"));
    EXPECT_STREQ(colorText(AR::Math::Vec3F(242.0f / 255.0f, 235.0f / 255.0f, 199.0f / 255.0f)).c_str(),
                 child(child(child(mapPoints, "Shape"), "Appearance"), "Material")->Attribute("emissiveColor"));
}

TEST(X3DExport, ConeRotationOpensTheConeAlongTheViewingDirection) {
    // With the identity as input, the camera's axes are the world's axes and the result is the
    // cone's own turn.
    const AR::Math::SO3<float> R = SourceMapX3DExport::coneRotation(AR::Math::SO3<float>());
    // A cone's apex points along +y; turned, the apex points back along -z and
    // the base opens along the camera's viewing direction +z.
    const AR::Math::Vec3F axis = R * AR::Math::Vec3F(0, 1, 0);
    EXPECT_NEAR(0.0f, axis.getItem(0), 1e-6f);
    EXPECT_NEAR(0.0f, axis.getItem(1), 1e-6f);
    // The sign matters: of the two quarter turns about x, one takes +y to +z and the other to -z,
    // and both pass the checks above.
    EXPECT_NEAR(-1.0f, axis.getItem(2), 1e-6f);
}
