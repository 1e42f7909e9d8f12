#include "AR/Common/X3DWriter.h"

#include "AR/Math/Matrix.h"
#include "VkTest/TempDir.h"
#include "VkTest/KalLogCapture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using AR::Common::String;
using AR::Common::Vector;
using AR::Common::X3DWriter;
using V2 = X3DWriter::Vector2;
using V3 = X3DWriter::Vector3;
using V4 = X3DWriter::Vector4;

namespace {

template <class T>
Vector<T> list(std::initializer_list<T> items) {
    Vector<T> out;
    for (const T& item : items) out.push_back(item);
    return out;
}

std::string saved(X3DWriter& writer) {
    VkTest::TempDir folder;
    const std::string file = folder.path("scene.x3d");
    EXPECT_TRUE(writer.write(String(file.c_str())));
    return VkTest::TempDir::read(file);
}

const char* const kHead =
    "<?xml version=\"1.0\" ?>\n"
    "<X3D profile=\"Interchange\" version=\"3.2\">\n"
    "    <!--Generated with the Norvane X3DWriter-->\n";

const char* const kPoints = "1.000 2.000 3.000 4.000 5.000 6.000 ";

}  // namespace

TEST(X3DWriter, FreshDocument) {
    X3DWriter writer;
    writer.init(false);
    EXPECT_EQ(std::string(kHead) + "    <Scene />\n</X3D>\n", saved(writer));
}

TEST(X3DWriter, ScreenAlignedPrototype) {
    X3DWriter writer;
    writer.init(true);
    {
        X3DWriter::ScopedElement group = writer.addScreenAlignedGroup();
        X3DWriter::ScopedElement child = writer.addScreenAlignedChild(V3(0.1f, 0.2f, -1.f));
        X3DWriter::ScopedElement sphere = writer.addSphere(0.25f);
    }
    writer.addSphere(1.f);
    const std::string url =
        "&quot;HeadsUpDisplayPrototype.x3d#HeadsUpDisplay&quot; "
        "&quot;https://savage.nps.edu/Savage/Tools/HeadsUpDisplays/HeadsUpDisplayPrototype.x3d#HeadsUpDisplay&quot; "
        "&quot;HeadsUpDisplayPrototype.wrl#HeadsUpDisplay&quot; "
        "&quot;https://savage.nps.edu/Savage/Tools/HeadsUpDisplays/HeadsUpDisplayPrototype.wrl#HeadsUpDisplay&quot;";
    const std::string expected = std::string(kHead) +
                                 "    <Scene>\n"
                                 "        <ExternProtoDeclare name=\"ScreenAligned\" url='" +
                                 url +
                                 "'>\n"
                                 "            <field name=\"children\" type=\"MFNode\" accessType=\"inputOutput\" />\n"
                                 "            <field name=\"screenOffset\" type=\"SFVec3f\" accessType=\"inputOutput\" />\n"
                                 "            <field name=\"position_changed\" type=\"SFVec3f\" accessType=\"outputOnly\" />\n"
                                 "            <field name=\"orientation_changed\" type=\"SFRotation\" "
                                 "accessType=\"outputOnly\" />\n"
                                 "        </ExternProtoDeclare>\n"
                                 "        <ProtoInstance name=\"ScreenAligned\">\n"
                                 "            <fieldValue name=\"screenOffset\" value=\"0.100000 0.200000 -1.000000\" />\n"
                                 "            <fieldValue name=\"children\">\n"
                                 "                <Sphere radius=\"0.250000\" />\n"
                                 "            </fieldValue>\n"
                                 "        </ProtoInstance>\n"
                                 "        <Sphere radius=\"1.000000\" />\n"
                                 "    </Scene>\n"
                                 "</X3D>\n";
    EXPECT_EQ(expected, saved(writer));
}

TEST(X3DWriter, SmallScene) {
    const Vector<V3> points = list({V3(1.f, 2.f, 3.f), V3(4.f, 5.f, 6.f)});
    const Vector<V3> colors = list({V3(1.f, 0.f, 0.f), V3(0.f, 1.f, 0.f)});
    const Vector<int> six = list({0, 1, 2, 3, 4, 5});

    X3DWriter writer;
    writer.init(false);
    writer.addViewpoint(String("top"), V3(0.f, 0.f, 10.f), V4(1.f, 0.f, 0.f, -1.5f), V3(0.f, 0.f, 0.f));
    writer.addDirectionalLight(V3(0.f, -1.f, 0.f));
    {
        // A quarter turn about z.
        const AR::Math::SE3<float> pose(AR::Math::Matrix<float, 3, 3>(0.f, -1.f, 0.f, 1.f, 0.f, 0.f, 0.f, 0.f, 1.f),
                                        V3(1.f, 2.f, 3.f));
        X3DWriter::ScopedElement transform = writer.addTransform(pose);
        X3DWriter::ScopedElement shape = writer.create("Shape");
        writer.addMaterial(V3(1.f, 0.f, 0.f), V3(0.f, 1.f, 0.f));
        writer.addBox(V3(1.f, 2.f, 3.f));
    }
    {
        X3DWriter::ScopedElement transform = writer.addTranslationOnlyTransform(V3(0.5f, 0.f, 0.f));
        X3DWriter::ScopedElement shape = writer.create("Shape");
        writer.addTextureMaterial(String("\"tex.png\""));
        writer.addCone(0.5f, 2.f);
    }
    writer.addPointSet(colors, points);
    writer.addPointSet(V3(0.f, 0.f, 1.f), points);
    {
        X3DWriter::ScopedElement shape = writer.create("Shape");
        writer.addIndexedLineSet(points, six, 2);
        writer.addIndexedLineSet(points, 4);
    }
    writer.addIndexedLineSet(points, colors, six, 4);
    writer.addIndexedFaceSet(points, six, 3);
    writer.addIndexedFaceSet(points, list({0u, 1u, 2u}), colors, 0);
    writer.addIndexedFaceSet(points, V3(0.5f, 0.5f, 0.5f), 3);
    {
        X3DWriter::ScopedElement faces = writer.addIndexedFaceSet(points, list<uint16_t>({1, 0}), 0);
        writer.addNormal(list({V3(0.f, 0.f, 1.f)}));
        writer.addTextureCoordinate(list({V2(0.25f, 0.75f)}));
        writer.addColor(colors);
    }
    {
        X3DWriter::ScopedElement shape = writer.create("Shape");
        writer.addText(String("Hello world"));
    }
    writer.addBackground(V3(0.1f, 0.2f, 0.3f));
    writer.addComment(String("done"));

    const std::string expected =
        std::string(kHead) +
        "    <Scene>\n"
        "        <Viewpoint description=\"top\" position=\"0.000000 0.000000 10.000000\" "
        "orientation=\"1.000000 0.000000 0.000000 -1.500000\" centerOfRotation=\"0.000000 0.000000 0.000000\" />\n"
        "        <DirectionalLight direction=\"0.000000 -1.000000 0.000000\" />\n"
        "        <Transform translation=\"1.000000 2.000000 3.000000\" rotation=\"0.000000 0.000000 1.000000 "
        "1.570796\">\n"
        "            <Shape>\n"
        "                <Appearance>\n"
        "                    <Material emissiveColor=\"1.000000 0.000000 0.000000\" "
        "diffuseColor=\"0.000000 1.000000 0.000000\" />\n"
        "                </Appearance>\n"
        "                <Box size=\"1.000000 2.000000 3.000000\" />\n"
        "            </Shape>\n"
        "        </Transform>\n"
        "        <Transform translation=\"0.500000 0.000000 0.000000\">\n"
        "            <Shape>\n"
        "                <Appearance>\n"
        "                    <ImageTexture url='&quot;tex.png&quot;' />\n"
        "                </Appearance>\n"
        "                <Cone bottomRadius=\"0.500000\" height=\"2.000000\" />\n"
        "            </Shape>\n"
        "        </Transform>\n"
        "        <Shape>\n"
        "            <PointSet>\n"
        "                <Color color=\"1.000 0.000 0.000 0.000 1.000 0.000 \" />\n"
        "                <Coordinate DEF=\"PointSet0\" point=\"" +
        kPoints +
        "\" />\n"
        "            </PointSet>\n"
        "        </Shape>\n"
        "        <Shape>\n"
        "            <PointSet>\n"
        "                <Color color=\"0.000000 0.000000 1.000000\" />\n"
        "                <Coordinate DEF=\"PointSet1\" point=\"" +
        kPoints +
        "\" />\n"
        "            </PointSet>\n"
        "        </Shape>\n"
        "        <Shape>\n"
        "            <IndexedLineSet DEF=\"IndexedLineSet0\" coordIndex=\"0 1 -1 2 3 -1 4 5 -1 \">\n"
        "                <Coordinate point=\"" +
        kPoints +
        "\" />\n"
        "            </IndexedLineSet>\n"
        "            <IndexedLineSet DEF=\"IndexedLineSet1\" coordIndex=\"0 1 \">\n"
        "                <Coordinate point=\"" +
        kPoints +
        "\" />\n"
        "            </IndexedLineSet>\n"
        "        </Shape>\n"
        "        <IndexedLineSet DEF=\"IndexedLineSet2\" coordIndex=\"0 1 2 3 -1 4 5 \">\n"
        "            <Coordinate point=\"" +
        kPoints +
        "\" />\n"
        "            <Color color=\"1.000 0.000 0.000 0.000 1.000 0.000 \" />\n"
        "        </IndexedLineSet>\n"
        "        <IndexedFaceSet DEF=\"IndexedFaceSet0\" coordIndex=\"0 1 2 -1 3 4 5 -1 \" solid=\"false\">\n"
        "            <Coordinate point=\"" +
        kPoints +
        "\" />\n"
        "        </IndexedFaceSet>\n"
        "        <IndexedFaceSet DEF=\"IndexedFaceSet1\" coordIndex=\"0 1 2 \" solid=\"true\" "
        "colorPerVertex=\"true\">\n"
        "            <Coordinate point=\"" +
        kPoints +
        "\" />\n"
        "            <Color color=\"1.000 0.000 0.000 0.000 1.000 0.000 \" />\n"
        "        </IndexedFaceSet>\n"
        "        <IndexedFaceSet DEF=\"IndexedFaceSet2\" coordIndex=\"0 1 \" colorPerVertex=\"FALSE\" "
        "colorIndex=\"0\" solid=\"FALSE\">\n"
        "            <Coordinate point=\"" +
        kPoints +
        "\" />\n"
        "            <Color color=\"0.500000 0.500000 0.500000\" />\n"
        "        </IndexedFaceSet>\n"
        "        <IndexedFaceSet DEF=\"IndexedFaceSet3\" coordIndex=\"1 0 \">\n"
        "            <Coordinate point=\"" +
        kPoints +
        "\" />\n"
        "            <Normal vector=\"0.000 0.000 1.000 \" />\n"
        "            <TextureCoordinate point=\"0.250 0.750 \" />\n"
        "            <Color color=\"1.000 0.000 0.000 0.000 1.000 0.000 \" />\n"
        "        </IndexedFaceSet>\n"
        "        <Shape>\n"
        "            <Text string=\"Hello world\" />\n"
        "        </Shape>\n"
        "        <Background skyColor=\"0.100000 0.200000 0.300000\" />\n"
        "    </Scene>\n"
        "    <!--done-->\n"
        "</X3D>\n";
    EXPECT_EQ(expected, saved(writer));
    // Each save writes the whole document again.
    EXPECT_EQ(expected, saved(writer));
}

TEST(X3DWriter, FaceSetAttributesPerIndexType) {
    const Vector<V3> points = list({V3(0.f, 0.f, 0.f)});
    struct Case {
        const char* name;
        const char* attributes;
    };
    X3DWriter writer;
    writer.init(false);
    const V3 red(1.f, 0.f, 0.f);
    const auto attributes = [](const TiXmlElement* element) {
        std::string text;
        for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next()) {
            text += std::string(a->Name()) + "=" + a->Value() + ";";
        }
        return text;
    };
    const Case cases[] = {
        {"int", "DEF=IndexedFaceSet0;coordIndex=7 8 ;solid=false;"},
        {"unsigned", "DEF=IndexedFaceSet1;coordIndex=4000000000 8 ;solid=false;"},
        {"uint16", "DEF=IndexedFaceSet2;coordIndex=65535 8 ;"},
        {"generated", "DEF=IndexedFaceSet3;coordIndex=0 -1 ;"},
        {"int colour", "DEF=IndexedFaceSet4;coordIndex=7 8 ;solid=FALSE;colorPerVertex=FALSE;colorIndex=0;"},
        {"unsigned colour",
         "DEF=IndexedFaceSet5;coordIndex=4000000000 8 ;solid=FALSE;colorPerVertex=FALSE;colorIndex=0;"},
        {"uint16 colour", "DEF=IndexedFaceSet6;coordIndex=65535 8 ;colorPerVertex=FALSE;colorIndex=0;solid=FALSE;"},
        {"generated colour", "DEF=IndexedFaceSet7;coordIndex=0 ;colorPerVertex=FALSE;colorIndex=0;solid=FALSE;"},
        {"grouped unsigned", "DEF=IndexedFaceSet8;coordIndex=-294967296 -1 8 -1 ;solid=false;"},
    };
    const Vector<int> ints = list({7, 8});
    const Vector<unsigned int> unsigneds = list({4000000000u, 8u});
    const Vector<uint16_t> shorts = list<uint16_t>({65535, 8});
    // One statement per set: each handle is released before the next set starts.
    std::vector<const TiXmlElement*> made;
    made.push_back(writer.addIndexedFaceSet(points, ints, 0).get());
    made.push_back(writer.addIndexedFaceSet(points, unsigneds, 0).get());
    made.push_back(writer.addIndexedFaceSet(points, shorts, 0).get());
    made.push_back(writer.addIndexedFaceSet(points, 1).get());
    made.push_back(writer.addIndexedFaceSet(points, ints, red, 0).get());
    made.push_back(writer.addIndexedFaceSet(points, unsigneds, red, 0).get());
    made.push_back(writer.addIndexedFaceSet(points, shorts, red, 0).get());
    made.push_back(writer.addIndexedFaceSet(points, red, 0).get());
    made.push_back(writer.addIndexedFaceSet(points, unsigneds, 1).get());
    ASSERT_EQ(sizeof(cases) / sizeof(cases[0]), made.size());
    for (size_t i = 0; i < made.size(); ++i) {
        ASSERT_NE(nullptr, made[i]) << cases[i].name;
        EXPECT_EQ(cases[i].attributes, attributes(made[i])) << cases[i].name;
    }
    // The colour forms end with Coordinate then Color.
    const TiXmlElement* coloured = made[6];
    ASSERT_NE(nullptr, coloured->FirstChildElement());
    EXPECT_STREQ("Coordinate", coloured->FirstChildElement()->Value());
    EXPECT_STREQ("Color", coloured->FirstChildElement()->NextSiblingElement()->Value());
    EXPECT_EQ(nullptr, coloured->FirstChildElement()->NextSiblingElement()->NextSiblingElement());
}

TEST(X3DWriter, DefCountersPerKind) {
    const Vector<V3> points = list({V3(0.f, 0.f, 0.f)});
    X3DWriter writer;
    writer.init(false);
    const auto def = [](const X3DWriter::ScopedElement& handle) { return std::string(handle.get()->Attribute("DEF")); };
    EXPECT_EQ("PointSet0", def(writer.addPointSet(points)));
    EXPECT_EQ("PointSet1", def(writer.addPointSet(points)));
    EXPECT_EQ("IndexedLineSet0", def(writer.addIndexedLineSet(points, 0)));
    EXPECT_EQ("IndexedFaceSet0", def(writer.addIndexedFaceSet(points, 0)));
    EXPECT_EQ("IndexedFaceSet1", def(writer.addIndexedFaceSet(points, V3(1.f, 1.f, 1.f), 0)));
    EXPECT_EQ("IndexedLineSet1", def(writer.addIndexedLineSet(points, list({0}), 0)));
    EXPECT_EQ("IndexedFaceSet2", def(writer.addIndexedFaceSet(points, 0)));
    // A second document on the same writer keeps counting.
    writer.init(false);
    EXPECT_EQ("PointSet2", def(writer.addPointSet(points)));
}

TEST(X3DWriter, HandlesKeepTheirNodeCurrent) {
    X3DWriter writer;
    writer.init(false);
    X3DWriter::ScopedElement shape = writer.create("Shape");
    {
        X3DWriter::ScopedElement material = writer.addMaterial(0.f, 0.f, 1.f);
        EXPECT_STREQ("Material", material.get()->Value());
        // Right after the call the Appearance is current.
        X3DWriter::ScopedElement inside = writer.create("Inside");
        EXPECT_STREQ("Appearance", inside.get()->Parent()->Value());
    }
    X3DWriter::ScopedElement after = writer.create("After");
    EXPECT_STREQ("Shape", after.get()->Parent()->Value());

    // Moving a handle moves the one release with it.
    X3DWriter::ScopedElement moved = writer.create("Outer");
    {
        X3DWriter::ScopedElement taken(std::move(moved));
        EXPECT_EQ(nullptr, moved.get());
        X3DWriter::ScopedElement child = writer.create("Child");
        EXPECT_STREQ("Outer", child.get()->Parent()->Value());
    }
    X3DWriter::ScopedElement sibling = writer.create("Sibling");
    EXPECT_STREQ("After", sibling.get()->Parent()->Value());
}

TEST(X3DWriter, PopStopsAtScene) {
    X3DWriter writer;
    writer.init(false);
    {
        X3DWriter::ScopedElement a = writer.create("A");
        writer.pop();
        writer.pop();
        writer.pop();
    }
    writer.pop();
    X3DWriter::ScopedElement b = writer.create("B");
    EXPECT_STREQ("Scene", b.get()->Parent()->Value());
}

TEST(X3DWriter, UninitialisedWriterDoesNothing) {
    const Vector<V3> points = list({V3(0.f, 0.f, 0.f)});
    X3DWriter writer;
    EXPECT_FALSE(writer.create("A"));
    EXPECT_FALSE(writer.addPointSet(points));
    EXPECT_FALSE(writer.addMaterial(1.f, 1.f, 1.f));
    EXPECT_FALSE(writer.addTextureMaterial(String("x")));
    EXPECT_FALSE(writer.addIndexedFaceSet(points, list({0u}), points, 0));
    EXPECT_FALSE(writer.addIndexedFaceSet(points, V3(1.f, 1.f, 1.f), 0));
    EXPECT_FALSE(writer.addIndexedLineSet(points, points, list({0}), 0));
    EXPECT_FALSE(writer.addScreenAlignedChild(V3(0.f, 0.f, 0.f)));
    EXPECT_FALSE(writer.addTransform(AR::Math::SE3<float>()));
    writer.addComment(String("nothing"));
    writer.pop();
    VkTest::TempDir folder;
    const std::string file = folder.path("none.x3d");
    EXPECT_FALSE(writer.write(String(file.c_str())));
    EXPECT_EQ(nullptr, std::fopen(file.c_str(), "r"));
    // Counters did not move.
    writer.init(false);
    EXPECT_STREQ("PointSet0", writer.addPointSet(points).get()->Attribute("DEF"));
}

TEST(X3DWriter, WriteFailureIsReported) {
    X3DWriter writer;
    writer.init(false);
    VkTest::TempDir folder;
    EXPECT_FALSE(writer.write(String(folder.path("missing/scene.x3d").c_str())));
}

TEST(X3DWriter, SecondInitAddsASecondRoot) {
    X3DWriter writer;
    writer.init(false);
    writer.init(false);
    writer.addSphere(1.f);
    const std::string once = std::string(kHead) + "    <Scene />\n</X3D>\n";
    const std::string twice = std::string(kHead) + "    <Scene>\n        <Sphere radius=\"1.000000\" />\n    </Scene>\n</X3D>\n";
    EXPECT_EQ(once + twice, saved(writer));
}

TEST(X3DWriter, AttributeFormats) {
    TiXmlElement element("E");
    struct Case {
        const char* name;
        std::string expected;
    };
    X3DWriter::set(&element, "f", 1.5f);
    X3DWriter::set(&element, "i", -42);
    X3DWriter::set(&element, "c", "text");
    X3DWriter::set(&element, "s", String("string"));
    X3DWriter::set(&element, "v2", V2(1.f, -2.f));
    X3DWriter::set(&element, "v3", V3(1.f, 2.f, 3.f));
    X3DWriter::set(&element, "v4", V4(0.f, 0.5f, 1.f, 2.f));
    X3DWriter::set(&element, "l3", list({V3(1.f, 2.f, 3.f), V3(4.f, 5.f, 6.f)}));
    X3DWriter::set(&element, "l2", list({V2(0.1234f, 5.f)}));
    X3DWriter::set(&element, "l2i", list({X3DWriter::Vector2I(3, -4), X3DWriter::Vector2I(0, 1)}));
    X3DWriter::set(&element, "li", list({-1, 0, 7}));
    X3DWriter::set(&element, "lu", list({4294967295u, 1u}));
    X3DWriter::set(&element, "lu16", list<uint16_t>({65535, 0}));
    X3DWriter::set(&element, "lf", list({0.5f, -1.f}));
    X3DWriter::set(&element, "empty", Vector<V3>());
    // Longer than the 32-byte number buffer: cut to 31 characters.
    char big[64];
    std::snprintf(big, sizeof(big), "%f", 1e30f);
    X3DWriter::set(&element, "big", 1e30f);
    const Case cases[] = {
        {"f", "1.500000"},
        {"i", "-42"},
        {"c", "text"},
        {"s", "string"},
        {"v2", "1.000000 -2.000000"},
        {"v3", "1.000000 2.000000 3.000000"},
        {"v4", "0.000000 0.500000 1.000000 2.000000"},
        {"l3", "1.000 2.000 3.000 4.000 5.000 6.000 "},
        {"l2", "0.123 5.000 "},
        {"l2i", "3 -4 0 1 "},
        {"li", "-1 0 7 "},
        {"lu", "4294967295 1 "},
        {"lu16", "65535 0 "},
        {"lf", "0.500000 -1.000000 "},
        {"empty", ""},
        {"big", std::string(big).substr(0, 31)},
    };
    for (const Case& c : cases) {
        ASSERT_NE(nullptr, element.Attribute(c.name)) << c.name;
        EXPECT_EQ(c.expected, element.Attribute(c.name)) << c.name;
    }
    // A new value replaces the old one in its place.
    X3DWriter::set(&element, "f", 2);
    EXPECT_STREQ("f", element.FirstAttribute()->Name());
    EXPECT_STREQ("2", element.FirstAttribute()->Value());
    X3DWriter::set(nullptr, "ignored", 1);
}

TEST(X3DWriter, GenerateIndexVector) {
    struct Case {
        int begin;
        int end;
        int groupSize;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {3, 7, 2, {3, 4, -1, 5, 6, -1}},
        {3, 7, 0, {3, 4, 5, 6}},
        {0, 5, 3, {0, 1, 2, -1, 3, 4}},
        {-2, 1, 1, {-2, -1, -1, -1, 0, -1}},
        {4, 4, 2, {}},
    };
    for (const Case& c : cases) {
        const Vector<int> indices = X3DWriter::generateIndexVector(c.begin, c.end, c.groupSize);
        EXPECT_EQ(c.expected, std::vector<int>(indices.begin(), indices.end())) << c.begin << " " << c.end;
    }
    // A begin past the end is a broken precondition: reported, nothing generated.
    VkTest::KalLogCapture capture;
    EXPECT_EQ(0u, X3DWriter::generateIndexVector(5, 3, 1).size());
    const auto texts = capture.texts();
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ(0u, texts[0].rfind("AR ERROR: AR_ASSERT begin<=end ", 0)) << texts[0];
}
