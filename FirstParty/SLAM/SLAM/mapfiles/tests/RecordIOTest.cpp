/*
 * Checks the text and binary forms of the tracking records by writing values, comparing the exact
 * characters or byte counts, and reading the result back. The templates at the top turn a record
 * into text, into a framed binary record or into its bare body, and the tests compare the output
 * with sizes worked out by hand. One filled TrackingResults is the sample for both round trips.
 * Further tests cut or inflate that sample and expect the stream to fail while the target record
 * stays as it was.
 */
#include "SLAM/mapfiles/RecordIO.h"

#include "MapFilesTestSupport.h"

#include "VkTest/LogCapture.h"

#include "AR/Common/IO.h"
#include "AR/Math/SO3.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

using AR::Common::IO;
using SLAM::TrackingResults;

namespace {

// The qualified operator call is looked up in SLAM, without argument-dependent lookup, so a record
// pointer or an enum passed here gets the SLAM text form and not some other stream operator.
template <class T>
std::string text(const T& value) {
    std::ostringstream out;
    SLAM::operator<<(out, value);
    return out.str();
}

// Gives the record with its check codes: two bytes before the body and two after it, so a framed
// MapPointCandidate has 113 bytes where body() gives 109.
template <class T>
std::string framed(const T& record) {
    std::ostringstream out;
    IO<T>::write(out, record);
    return out.str();
}

// readWrite serves both directions, and the non-null pair of arguments picks one: output stream
// and source record here, input stream and target record in the round-trip test. The record itself
// gets no check codes, but framed items inside its lists keep theirs.
template <class T>
std::string body(const T& record) {
    std::ostringstream out;
    AR::Common::IOHelpers::readWrite<T>(nullptr, &out, nullptr, &record);
    return out.str();
}

// Holds two matched points and one entry in each of the other four lists. Scalars such as 2.5,
// 0.125 and 0.75 are short exact binary fractions, so they survive the text form and can be
// compared with EXPECT_EQ. The list sizes enter the byte sum in ResultsRoundTripAndRefusals, so a
// new entry here changes that sum.
TrackingResults::Ptr filledResults() {
    TrackingResults::Ptr r = TrackingResults::makeTrackingResults();
    // Clearing first means the list holds exactly the one point pushed at the end, whatever the
    // factory put there. The empty samples below clear it for the same reason.
    r->currentImagePointsPixelCoordinates.clear();
    r->camera = SlamMapTest::pinholeCamera();
    r->index = 12;
    r->pose = SLAM::Pose(AR::Math::SO3<float>::exp(AR::Math::Vec3F(0.1f, -0.2f, 0.3f)), AR::Math::Vec3F(1, 2, 3));
    r->numTrackedMapPoints = 2;
    r->meanDepthTrackedMapPoints = 2.5f;
    r->numMapPointCandidates = 1;
    r->meanDepthMapPointCandidates = 3.5f;
    SLAM::ObservedMapPoint p;
    p.mapPointId = 7;
    p.posPix = AR::Math::Vec2F(10.5f, 20.25f);
    p.posCam = AR::Math::Vec2F(0.125f, -0.25f);
    p.status = 6;
    p.score = 0.75f;
    r->matchedMapPoints.push_back(p);
    // p is reused, so the two matched points differ in their id alone, 7 and 9.
    p.mapPointId = 9;
    r->matchedMapPoints.push_back(p);
    r->projectedPixelCoordsOfUntestedMapPoints.push_back(AR::Math::Vec2F(1.5f, 2.5f));
    r->untestedVisibleMapPoints.push_back(SLAM::MapPointId::UniqueId(11));
    SLAM::MapPointCandidate c;
    c.posPix = AR::Math::Vec2F(3, 4);
    c.matrix.getItem(1, 2) = 0.5f;
    c.flag = 3;
    c.otherKeyframeId = SLAM::KeyframeId::UniqueId(5);
    c.positionKnown = true;
    c.requestedId = 41;
    r->mapPointCandidates.push_back(c);
    r->currentImagePointsPixelCoordinates.push_back(AR::Math::Vec2F(7, 8));
    return r;
}

// The tolerance applies to the translation of the pose; the rotation is not compared. A failed
// ASSERT returns from this helper but not from the calling test, which then carries on.
void expectSameResults(const TrackingResults& a, const TrackingResults& b, float tolerance) {
    EXPECT_EQ(a.index, b.index);
    EXPECT_EQ(a.camera.focalLength, b.camera.focalLength);
    EXPECT_EQ(a.numTrackedMapPoints, b.numTrackedMapPoints);
    EXPECT_EQ(a.meanDepthTrackedMapPoints, b.meanDepthTrackedMapPoints);
    SlamMapTest::expectNear(a.pose.translation(), b.pose.translation(), tolerance, "pose");
    // The size checks are fatal because the lines after them index into the lists. Equal sizes are
    // not enough: both records need at least two matched points and one entry in the other indexed
    // lists, as filledResults() provides.
    ASSERT_EQ(a.matchedMapPoints.size(), b.matchedMapPoints.size());
    EXPECT_EQ(a.matchedMapPoints[1].mapPointId, b.matchedMapPoints[1].mapPointId);
    EXPECT_EQ(a.matchedMapPoints[1].status, b.matchedMapPoints[1].status);
    EXPECT_EQ(a.matchedMapPoints[1].posPix, b.matchedMapPoints[1].posPix);
    ASSERT_EQ(a.untestedVisibleMapPoints.size(), b.untestedVisibleMapPoints.size());
    EXPECT_EQ(a.untestedVisibleMapPoints[0], b.untestedVisibleMapPoints[0]);
    ASSERT_EQ(a.mapPointCandidates.size(), b.mapPointCandidates.size());
    EXPECT_EQ(a.mapPointCandidates[0].requestedId, b.mapPointCandidates[0].requestedId);
    EXPECT_EQ(a.mapPointCandidates[0].otherKeyframeId, b.mapPointCandidates[0].otherKeyframeId);
    EXPECT_EQ(a.mapPointCandidates[0].matrix.getItem(1, 2), b.mapPointCandidates[0].matrix.getItem(1, 2));
    EXPECT_TRUE(b.mapPointCandidates[0].positionKnown);
    // For the projected coordinates the length alone is compared.
    ASSERT_EQ(a.projectedPixelCoordsOfUntestedMapPoints.size(), b.projectedPixelCoordsOfUntestedMapPoints.size());
    ASSERT_EQ(a.currentImagePointsPixelCoordinates.size(), b.currentImagePointsPixelCoordinates.size());
    EXPECT_EQ(a.currentImagePointsPixelCoordinates[0], b.currentImagePointsPixelCoordinates[0]);
}

}  // namespace

TEST(RecordText, MapIdsPosesAndPointers) {
    EXPECT_EQ("_INVALID_", text(SLAM::MapId()));
    SLAM::MapId m1;
    // Extraction into the id takes the word up to the space, so the generation has to be set by
    // hand.
    std::istringstream("M1 3") >> m1.id;
    m1.generation = 3;
    EXPECT_EQ("M1 3", text(m1));
    SLAM::MapId back = m1;
    // The odd value 9 shows that reading _INVALID_ empties the id but leaves the generation as it
    // was.
    back.generation = 9;
    std::istringstream invalid("_INVALID_");
    SLAM::operator>>(invalid, back);
    EXPECT_EQ(0u, back.id.getId().length());
    EXPECT_EQ(9, back.generation);
    std::istringstream named("M2 5");
    SLAM::operator>>(named, back);
    EXPECT_STREQ("M2", back.id.getId().c_str());
    EXPECT_EQ(5, back.generation);

    // The pose is written as three rows of four numbers, with the translation component at the end
    // of each row.
    EXPECT_EQ("1 0 0 0 0 1 0 0 0 0 1 0", text(SLAM::Pose()));
    // The last diagonal element is off by 2e-5, twice the tolerance of 1e-5 used below, so the
    // check passes only if reading corrects the rotation. The translation 4, 5, 6 must come
    // through exactly.
    std::istringstream pose("1 0 0 4 0 1 0 5 0 0 1.00002 6");
    SLAM::Pose p;
    SLAM::operator>>(pose, p);
    EXPECT_NEAR(1.0f, p.rotation().getItem(2, 2), 1e-5f);
    EXPECT_EQ(AR::Math::Vec3F(4, 5, 6), p.translation());

    // A pointer is written as a flag, 0 for null, followed by the record if there is one. Reading
    // a 0 therefore leaves the target alone and does not reset it: the index 12 and the two
    // matched points stay.
    EXPECT_EQ("0", text(TrackingResults::Ptr()));
    TrackingResults::Ptr results = filledResults();
    std::istringstream zero("0 junk");
    SLAM::operator>>(zero, *results);
    EXPECT_EQ(12, results->index);
    EXPECT_EQ(2u, results->matchedMapPoints.size());

    SLAM::FrameInfo frame;
    // This time stamp does not fit in 32 bits (the limit is 4294967295), so a narrowed field would
    // show up as a different number.
    frame.timeStamp = 123456789012ull;
    frame.frameIndex = 4;
    EXPECT_EQ("123456789012 4 -1", text(frame));
    EXPECT_EQ("-2", text(static_cast<SLAM::TRACKING_STATE>(-2)));
}

TEST(RecordText, TrackingResultsAndPoints) {
    TrackingResults::Ptr empty = TrackingResults::makeTrackingResults();
    empty->init();
    empty->currentImagePointsPixelCoordinates.clear();
    const std::string emptyText = text(*empty);
    // An empty list still writes its label and a count of 0.
    for (const char* label : {"matchedMapPoints 0", "projectedPixelCoordsOfUntestedMapPoints 0",
                              "untestedVisibleMapPoints 0", "mapPointCandidates 0",
                              "currentImagePointsPixelCoordinates 0"}) {
        EXPECT_NE(std::string::npos, emptyText.find(label)) << label;
    }
    EXPECT_EQ(' ', emptyText[emptyText.size() - 2]);

    TrackingResults::Ptr full = filledResults();
    // Passing the pointer, not the record, puts the flag "1 " in front, which the reading operator
    // expects.
    const std::string written = text(full);
    EXPECT_EQ("1 ", written.substr(0, 2));
    TrackingResults::Ptr back = TrackingResults::makeTrackingResults();
    std::istringstream in(written);
    SLAM::operator>>(in, *back);
    ASSERT_FALSE(in.fail());
    expectSameResults(*full, *back, 1e-5f);

    // Cut short or with a count the text cannot hold: nothing changes.
    const std::string cuts[] = {written.substr(0, written.size() - 3),
                                "1 " + text(*full).substr(0, text(*full).find("matchedMapPoints ")) +
                                    "matchedMapPoints 2000000000 1 2"};
    for (const std::string& cut : cuts) {
        TrackingResults::Ptr untouched = TrackingResults::makeTrackingResults();
        // 99 marks the target: if the index were stored before the lists had been read, it would
        // turn into 12.
        untouched->index = 99;
        VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_ERROR);
        std::istringstream bad(cut);
        SLAM::operator>>(bad, *untouched);
        EXPECT_TRUE(bad.fail());
        EXPECT_EQ(99, untouched->index);
        EXPECT_EQ(0u, untouched->matchedMapPoints.size());
    }

    SLAM::InitTrackerPoint point;
    point.pointId = 7;
    point.score = 0.5f;
    const std::string pointText = text(point);
    EXPECT_EQ("[7] ", pointText.substr(0, 4));
    // The id appears twice in the text, in brackets at the start and again after the score.
    EXPECT_NE(std::string::npos, pointText.find(" 0.5 7 "));
    SLAM::InitTrackerPoint pointBack;
    std::istringstream pointIn(pointText);
    SLAM::operator>>(pointIn, pointBack);
    EXPECT_EQ(7u, pointBack.pointId);
    EXPECT_EQ(0.5f, pointBack.score);

    SLAM::MapPoint::Sighting sighting{5, AR::Math::Vec3F(0, 0.5f, 1)};
    EXPECT_EQ("5 0 0.5 1", text(sighting));

    SLAM::Camera fisheye;
    fisheye.set(SLAM::Camera::Vec2(640, 480), SLAM::Camera::Vec2(300, 300), SLAM::Camera::Vec2(320, 240),
                SLAM::Camera::Vec8(0.1f, 0.01f, 0.001f, 0.0001f, 0, 0, 0, 0), true);
    std::ostringstream cameraText;
    AR::CV::operator<<(cameraText, fisheye);
    // Fifteen numbers: three pairs, eight distortion coefficients and a closing number, which is 8
    // here and 2 in the pinhole text below.
    EXPECT_EQ("640 480 300 300 320 240 0.1 0.01 0.001 0.0001 0 0 0 0 8", cameraText.str());
    SLAM::Camera cameraBack;
    std::istringstream cameraIn(cameraText.str());
    AR::CV::operator>>(cameraIn, cameraBack);
    EXPECT_TRUE(cameraBack.isFisheye());
    // Read into the camera that was a fisheye a moment ago, so the old flag must be cleared and
    // not merely left unset.
    std::istringstream pinholeIn("640 480 300 300 320 240 0.1 0.01 0 0 0 0 0 0 2");
    AR::CV::operator>>(pinholeIn, cameraBack);
    EXPECT_FALSE(cameraBack.isFisheye());
}

TEST(RecordBinary, SizesOfRecordsAndCommands) {
    TrackingResults::Ptr empty = TrackingResults::makeTrackingResults();
    empty->init();
    empty->currentImagePointsPixelCoordinates.clear();
    // Of these 153 bytes the last 20 are the five list counts, four bytes each, so the first count
    // stands at offset 133.
    EXPECT_EQ(153u, body(*empty).size());
    EXPECT_EQ(41u, framed(SLAM::ObservedMapPoint()).size());
    EXPECT_EQ(109u, body(SLAM::MapPointCandidate()).size());
    EXPECT_EQ(113u, framed(SLAM::MapPointCandidate()).size());
    EXPECT_EQ(130u, body(SLAM::InitTrackerPoint()).size());
    EXPECT_EQ(134u, framed(SLAM::InitTrackerPoint()).size());

    std::ostringstream initializer;
    // SLAM::IO is spelled out because the using-declaration above makes plain IO mean
    // AR::Common::IO. The return value must equal the number of bytes that reached the stream.
    EXPECT_EQ(80u, SLAM::IO::write(initializer, SLAM::KeyframeCreatorCommand_MapInitializer()));
    EXPECT_EQ(80u, initializer.str().size());
    std::ostringstream selector;
    EXPECT_EQ(74u, SLAM::IO::write(selector, SLAM::KeyframeCreatorCommand_Selector()));
    // Two closing check codes stand back to back, that of the last nested record and that of the
    // command.
    EXPECT_EQ(std::string("\x21\x30\x21\x30", 4), selector.str().substr(70, 4));

    // With results, correspondences and measured points.
    SLAM::ModelCorrespondenceVector corrs;
    corrs.resize(3);
    SLAM::InitTrackerPointVector points;
    points.resize(2);
    SLAM::KeyframeCreatorCommand_MapInitializer full;
    // The command stores the addresses of corrs and points, so both must live until its last use.
    full.modelCorrs = &corrs;
    full.measuredPoints = &points;
    full.trackingResults = empty;
    std::ostringstream fullOut;
    // Each part that is present adds four bytes and its content to the 80 of an empty command: 3 *
    // 24 for the correspondences, 153 for the empty results and 2 * 134 for the framed points, 585
    // in total.
    EXPECT_EQ(80u + 4 + 3 * 24 + 4 + 153 + 4 + 2 * 134, SLAM::IO::write(fullOut, full));
    const std::string fullText = text(full);
    EXPECT_EQ(0u, fullText.find("requestType 0 mapId _INVALID_ frameInfo 0 -1 -1 modelCorrs 3 0 0 0 0 0 0 "));
    EXPECT_NE(std::string::npos, fullText.find(" trackingResults 1 "));
    EXPECT_NE(std::string::npos, fullText.find(" measuredPoints 2 [0] "));
    EXPECT_EQ("mapId _INVALID_ trackingResults 0 frameInfo 0 -1 -1", text(SLAM::KeyframeCreatorCommand_Selector()));
}

TEST(RecordBinary, ResultsRoundTripAndRefusals) {
    TrackingResults::Ptr full = filledResults();
    const std::string bytes = body(*full);
    // The empty body, two framed points, one coordinate pair, one id, one framed candidate and one
    // more pair: 153 + 82 + 8 + 4 + 113 + 8 = 368.
    EXPECT_EQ(153u + 2 * 41 + 8 + 4 + 113 + 8, bytes.size());
    TrackingResults::Ptr back = TrackingResults::makeTrackingResults();
    std::istringstream in(bytes);
    EXPECT_EQ(bytes.size(), AR::Common::IOHelpers::readWrite<TrackingResults>(&in, nullptr, back.get(), nullptr));
    expectSameResults(*full, *back, 0.0f);

    // The cuts give an empty stream, one that ends among the fixed fields, one that ends inside
    // the first matched point (which starts at 137) and one that lacks just the last byte.
    for (size_t cut : {size_t(0), size_t(60), size_t(140), bytes.size() - 1}) {
        TrackingResults::Ptr untouched = TrackingResults::makeTrackingResults();
        untouched->index = 99;
        VkTest::LogCapture quiet(AR::Common::Logger::LEVEL_ERROR);
        std::istringstream bad(bytes.substr(0, cut));
        AR::Common::IOHelpers::readWrite<TrackingResults>(&bad, nullptr, untouched.get(), nullptr);
        EXPECT_TRUE(bad.fail()) << cut;
        EXPECT_EQ(99, untouched->index) << cut;
    }
    std::string huge = bytes;
    const int32_t many = 100000;
    // Overwrites the count of matched points at offset 133. At 41 bytes each, 100000 points need
    // 4100000 bytes, while 231 follow the count, so the list must be refused before it is filled.
    std::memcpy(&huge[133], &many, 4);
    TrackingResults::Ptr untouched = TrackingResults::makeTrackingResults();
    VkTest::LogCapture log(AR::Common::Logger::LEVEL_ERROR);
    std::istringstream bad(huge);
    AR::Common::IOHelpers::readWrite<TrackingResults>(&bad, nullptr, untouched.get(), nullptr);
    EXPECT_TRUE(bad.fail());
    EXPECT_EQ(0u, untouched->matchedMapPoints.size());
    EXPECT_EQ(1, log.count("SLAM::ObservedMapPoint: 100000 items need more than the"));

    std::string flipped = framed(SLAM::MapPointCandidate());
    // Byte 112 is the high byte of the closing code. Zeroing it turns 0x3021 (12321) into 0x0021
    // (33), so the log shows a good opening code and a bad closing one, and read returns 0
    // although the fields in between were intact.
    flipped[112] = 0;
    std::istringstream flippedIn(flipped);
    SLAM::MapPointCandidate candidate;
    EXPECT_EQ(0u, IO<SLAM::MapPointCandidate>::read(flippedIn, candidate));
    EXPECT_EQ(1, log.count("File corrupted or reading failed - SLAM::MapPointCandidate (read 12321,33 "));
}
