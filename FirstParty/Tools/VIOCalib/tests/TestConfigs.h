// Calibration configurations made by the tests from a few XML attributes.
#ifndef VIOCALIB_TESTS_TESTCONFIGS_H
#define VIOCALIB_TESTS_TESTCONFIGS_H

#include "VIOCalib/CalibParameters.h"

#include "AR/Common/ConfigNode.h"

#include <gtest/gtest.h>

#include <string>

namespace VIOCalibTest {

// The configuration of <Config><VIOCalib>inner</VIOCalib></Config>.
inline VIOCalib::CalibConfig makeConfig(const std::string& inner = "") {
    AR::Common::ConfigNode root;
    EXPECT_TRUE(root.setFromXMLString(("<Config><VIOCalib>" + inner + "</VIOCalib></Config>").c_str()));
    VIOCalib::CalibConfig config(root);
    EXPECT_TRUE(config.isInit) << inner;
    return config;
}

// A target of dotsX x dotsY dots with the apex at (ax, ay).
inline std::string patternXml(int dotsX, int dotsY, int ax, int ay, const std::string& extra = "") {
    return "<DotPattern dotsX=\"" + std::to_string(dotsX) + "\" dotsY=\"" + std::to_string(dotsY) +
           "\" apexDotIndexX=\"" + std::to_string(ax) + "\" apexDotIndexY=\"" + std::to_string(ay) + "\" " + extra +
           "/>";
}

}  // namespace VIOCalibTest

#endif
