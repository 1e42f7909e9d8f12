/*
 * Checks the XML export of camera calibrations, first as exact text and then by loading an
 * exported rig back. The text tests pin attribute order, the space after each number and rounding
 * to eight significant digits; the last test measures what that rounding costs after a trip
 * through the loader. The export functions hand over raw elements, which the tests put into a
 * unique_ptr or link into a parent that then owns them. A log capture set up before the calls
 * counts failed assertions.
 */
#include "VIO/rig/CalibrationXML.h"

#include "AR/Common/ConfigNode.h"
#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VkTest/LogCapture.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

using AR::Math::Vec3F;
using VIO::FullCamera;
using VIO::IntrinsicCamera;
using VIO::SE3Pose;

namespace {

// Stream printing drops indentation and line breaks, so the result can be compared with a one-line
// string.
std::string print(const TiXmlElement& element) {
    TiXmlPrinter printer;
    printer.SetStreamPrinting();
    element.Accept(&printer);
    return printer.CStr();
}

// The vector's length is set at run time and has to be given before the elements are written. An
// empty list gives length 0.
AR::Math::Vector<float, -1> vec(std::initializer_list<float> values) {
    AR::Math::Vector<float, -1> v;
    v.resize(values.size());
    size_t i = 0;
    for (float x : values) v.getItem(i++) = x;
    return v;
}

}  // namespace

TEST(CalibrationXML, TestCameraElements) {
    VkTest::LogCapture log;
    const FullCamera camera = FullCamera::makeEmptyInitCameraForTesting();
    std::unique_ptr<TiXmlElement> calibration(VIO::intrinsicsToXMLNode(camera.getIntrinsics()));
    EXPECT_EQ(
        "<Calibration size=\"100 100 \" principal_point=\"50 50 \" focal_length=\"99 99 \" fish_eye=\"false\" "
        "radial_distortion_8=\"0 0 0 0 0 0 0 0 \" />",
        print(*calibration));

    // The camera element nests the same calibration text and adds the pose as six numbers, all 0
    // for the identity.
    std::unique_ptr<TiXmlElement> element(VIO::camToXMLNode(camera));
    EXPECT_EQ(
        "<Camera id=\"0\" name=\"left\"><Calibration size=\"100 100 \" principal_point=\"50 50 \" "
        "focal_length=\"99 99 \" fish_eye=\"false\" radial_distortion_8=\"0 0 0 0 0 0 0 0 \" />"
        "<Rig stereo_rig=\"0 0 0 0 0 0 \" /></Camera>",
        print(*element));
    EXPECT_EQ(0, log.allAsserts());
}

TEST(CalibrationXML, RigTextOfTranslationsFisheyeAndUnknownIndex) {
    VkTest::LogCapture log;
    IntrinsicCamera model;
    model.set(IntrinsicCamera::Vec2(640, 480), IntrinsicCamera::Vec2(300, 300), IntrinsicCamera::Vec2(320, 240),
              IntrinsicCamera::Vec8(0.01f, 0.001f, 0, 0, 0, 0, 0, 0), true);
    ASSERT_TRUE(model.initialize());
    SE3Pose shift;
    shift.translation().set(0.5f, -0.25f, 2.0f);
    std::unique_ptr<TiXmlElement> right(VIO::camToXMLNode(FullCamera(model, shift, 1)));
    EXPECT_STREQ("right", right->Attribute("name"));
    EXPECT_STREQ("0.5 -0.25 2 0 0 0 ", right->FirstChildElement("Rig")->Attribute("stereo_rig"));
    EXPECT_STREQ("true", right->FirstChildElement("Calibration")->Attribute("fish_eye"));
    // 0.01f is really 0.00999999978, which at eight significant digits prints as 0.0099999998;
    // 0.001f rounds back to 0.001.
    EXPECT_STREQ("0.0099999998 0.001 0 0 0 0 0 0 ",
                 right->FirstChildElement("Calibration")->Attribute("radial_distortion_8"));
    EXPECT_EQ(0, log.allAsserts());

    // Only the indices 0 and 1 have names. Index 2 still yields a complete element, but with a
    // placeholder name and one assertion.
    std::unique_ptr<TiXmlElement> third(VIO::camToXMLNode(FullCamera(model, shift, 2)));
    EXPECT_STREQ("2", third->Attribute("id"));
    EXPECT_STREQ("Unhandled enum", third->Attribute("name"));
    EXPECT_EQ(1, log.allAsserts());
}

TEST(CalibrationXML, NumberLists) {
    struct Case {
        AR::Math::Vector<float, -1> values;
        const char* text;
    };
    // The expected texts show the nearest float, not the literal: 123456789 is stored as 123456792
    // and prints as 1.2345679e+08. Negative zero keeps its sign, and an empty vector gives an
    // empty string.
    const Case cases[] = {
        {vec({1.0f, 0.5f, -2.0f}), "1 0.5 -2 "},
        {vec({1.0f / 3.0f}), "0.33333334 "},
        {vec({1e-9f}), "9.9999997e-10 "},
        {vec({123456789.0f, -0.0f}), "1.2345679e+08 -0 "},
        {vec({}), ""},
    };
    for (const Case& c : cases) EXPECT_STREQ(c.text, VIO::vecToXMLString(c.values).c_str());

    AR::Math::Matrix<float, -1, -1> m(AR::Math::ZeroMatrix(2, 3));
    // Fills the rows with 1 2 3 and 4 5 6, so a column-wise export would read 1 4 2 5 3 6 and
    // fail.
    for (size_t r = 0; r < 2; ++r)
        for (size_t col = 0; col < 3; ++col) m.getItem(r, col) = float(3 * r + col + 1);
    EXPECT_STREQ("1 2 3 4 5 6 ", VIO::matrixToRowNormalXMLString(m).c_str());
    EXPECT_STREQ("", VIO::matrixToRowNormalXMLString(AR::Math::Matrix<float, -1, -1>()).c_str());
}

TEST(CalibrationXML, ExportedRigLoadsBack) {
    VkTest::LogCapture log;
    IntrinsicCamera leftModel;
    // Long decimals make the rounding matter here, while the right camera covers the fisheye flag.
    leftModel.set(IntrinsicCamera::Vec2(640, 480), IntrinsicCamera::Vec2(412.34567f, 411.98765f),
                  IntrinsicCamera::Vec2(321.123f, 238.765f),
                  IntrinsicCamera::Vec8(-0.21f, 0.043f, 0.0011f, -0.0007f, -0.0021f, 0, 0, 0), false);
    ASSERT_TRUE(leftModel.initialize());
    IntrinsicCamera rightModel;
    rightModel.set(IntrinsicCamera::Vec2(640, 480), IntrinsicCamera::Vec2(409.5f, 410.25f),
                   IntrinsicCamera::Vec2(318.0f, 241.5f), IntrinsicCamera::Vec8(0.012f, -0.003f, 0.0004f, 0.0001f, 0, 0, 0, 0),
                   true);
    ASSERT_TRUE(rightModel.initialize());
    const SE3Pose extrinsics(AR::Math::SO3<float>::exp(Vec3F(0.01f, -0.03f, 0.002f)), Vec3F(-0.0641f, 0.0003f, 0.0012f));
    const FullCamera cameras[2] = {FullCamera(leftModel, SE3Pose(), 0), FullCamera(rightModel, extrinsics, 1)};

    TiXmlElement root("DeviceConfiguration");
    // The root takes ownership of each linked element and deletes it, so no unique_ptr is used.
    for (const FullCamera& c : cameras) root.LinkEndChild(VIO::camToXMLNode(c));
    AR::Common::ConfigNode node;
    ASSERT_TRUE(node.setFromXMLString(print(root).c_str()));
    VIO::FullStereoCameraCalibration rig;
    // Stereo has to be on, or the loader would keep only the left camera. The identity transform
    // leaves the poses as exported.
    ASSERT_TRUE(VIO::FullStereoCameraCalibration::loadCameraCalibFromDeviceConfig(node, true, SE3Pose(), rig));
    ASSERT_EQ(2u, rig.size());
    for (uint32_t i = 0; i < 2; ++i) {
        const IntrinsicCamera& a = cameras[i].getIntrinsics();
        const IntrinsicCamera& b = rig[i].getIntrinsics();
        EXPECT_EQ(a.getDistortionMode(), b.getDistortionMode());
        for (size_t k = 0; k < 2; ++k) {
            EXPECT_EQ(a.imageSize.getItem(k), b.imageSize.getItem(k));
            // The tolerance is relative, since rounding to eight digits costs in proportion to the
            // value. The coefficients below follow the same rule, so a zero coefficient gets
            // tolerance 0 and must come back exactly.
            EXPECT_NEAR(a.focalLength.getItem(k), b.focalLength.getItem(k), 1e-7 * a.focalLength.getItem(k));
            EXPECT_NEAR(a.principalPoint.getItem(k), b.principalPoint.getItem(k), 1e-7 * a.principalPoint.getItem(k));
        }
        // Eight significant digits: within one part in 10^7 of the value.
        for (size_t k = 0; k < 8; ++k)
            EXPECT_NEAR(a.distortion.getItem(k), b.distortion.getItem(k), 1e-7 * std::fabs(a.distortion.getItem(k)))
                << i << k;
        const SE3Pose& ta = cameras[i].getCamReferenceToLocal();
        const SE3Pose& tb = rig[i].getCamReferenceToLocal();
        for (size_t r = 0; r < 3; ++r) {
            EXPECT_NEAR(ta.translation().getItem(r), tb.translation().getItem(r), 1e-7);
            // Rotations get a wider tolerance than translations: nine matrix entries are stored as
            // a three-number rotation vector and rebuilt from it.
            for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(ta.rotation().getItem(r, c), tb.rotation().getItem(r, c), 1e-6);
        }
    }
    // The reference flag needs an exact identity, so the six zeros must load back without any
    // rounding.
    EXPECT_TRUE(rig[0].isReferenceCamera());
    EXPECT_EQ(0, log.allAsserts());
}
