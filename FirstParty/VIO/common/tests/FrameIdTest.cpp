/*
 * Pins the text form and equality of a frame id, which pairs a timestamp with a camera index, and
 * the compact text of small vectors. Either half of an id can be unset without the other, and the
 * text then shows a question mark in its place.
 */
#include "VIO/common/FrameId.h"
#include "VIO/common/SensorFusionTypes.h"
#include "VIO/common/VIOUtil.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using AR::Common::TimeStamp;

TEST(FrameIdTest, TextEqualityAndAccessors) {
    struct Case {
        VIO::FrameId id;
        std::string text;
    };
    // 12345600000 ns is 12.3456 s, which rounds up to 12.346 at three decimals. Camera -1 prints
    // as unset even beside a valid time. The trailing blank is part of the expected text.
    const Case cases[] = {
        {VIO::FrameId(), "Time? Cam ? "},
        {VIO::FrameId(TimeStamp::fromNanoSeconds(12345600000ull), 0), "Time=12.346s Cam 0 "},
        {VIO::FrameId(TimeStamp::fromNanoSeconds(1000000000ull), -1), "Time=1.000s Cam ? "},
        {VIO::FrameId(AR::Common::UNINIT_TIMESTAMP, 1), "Time? Cam 1 "},
    };
    for (const Case& c : cases) EXPECT_EQ(c.text, c.id.toARString().c_str());
    const VIO::FrameId a(TimeStamp::fromNanoSeconds(5), 1);
    EXPECT_EQ(a, VIO::FrameId(TimeStamp::fromNanoSeconds(5), 1));
    EXPECT_NE(a, VIO::FrameId(TimeStamp::fromNanoSeconds(5), 0));
    EXPECT_NE(a, VIO::FrameId(TimeStamp::fromNanoSeconds(6), 1));
    EXPECT_EQ(1, a.getCamIdx());
    EXPECT_EQ(5u, a.getTimestamp().getAsNanoSeconds());
    EXPECT_EQ(-1, VIO::FrameId().getCamIdx());
    EXPECT_EQ(AR::Common::UNINIT_TIMESTAMP, VIO::FrameId().getTimestamp());
}

TEST(FrameIdTest, VectorTextHasNoBlanks) {
    EXPECT_STREQ("(1,2.5,-0.001)", VIO::vecToString(VIO::V3(1.f, 2.5f, -0.001f)).c_str());
    EXPECT_STREQ("(0.5,3)", VIO::vecToString(VIO::V2(0.5f, 3.f)).c_str());
}

}  // namespace
