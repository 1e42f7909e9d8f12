#include "MapPointFinderTestSupport.h"

#include "SLAM/trackermap/Keyframe.h"

#include "VkTest/LogCapture.h"

#include "AR/CV/Image/ImageOps.h"
#include "AR/CV/Image/ImagePyramid.h"
#include "AR/CV/Image/SmallImage.h"
#include "AR/CV/Match/PatchMatch8x8.h"
#include "AR/CV/Raster/RasterCircleLegacy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

using namespace FinderTestSupport;
using SLAM::ObservedMapPoint;

// Points at the textured whole pixels of a grid over the new view (flat places
// give no match by design: the variance check). The NCC searches refine integer
// scores by a quadratic fit and the default ESM aligns eight parameters on
// 12 x 12 pixels: a single point may miss by some tenths, three in four lie
// within 0.2 pixels and none is a pixel off.
TEST_F(FinderTest, FindsPointsOfTheMapInANewViewByEveryMethod) {
    std::vector<SLAM::SourceMapPoint*> points;
    std::vector<Vec2F> truth;
    for (const Vec2F& pixel : texturedPixels(30)) {
        points.push_back(pointAtViewPixel(pixel.getItem(0), pixel.getItem(1)));
        truth.push_back(scene.project(view, points.back()->getPosition()));
    }
    ASSERT_GE(points.size(), 40u);
    scene.copyMap();
    MapPointFinder finder(scene.config);
    struct Search {
        bool tracker;
        Methods::METHOD method;
    };
    const Search searches[] = {{false, Methods::NEW_METHOD},
                               {false, Methods::OLD_METHOD},
                               {false, Methods::NEW_METHOD_CENTRAL_DIFFERENCE},
                               {false, Methods::NEW_METHOD_RADIAL_DIST},
                               {false, Methods::ESM_METHOD},
                               {true, Methods::NEW_METHOD},
                               {true, Methods::OLD_METHOD},
                               {true, Methods::ESM_METHOD}};
    for (const Search& search : searches) {
        SCOPED_TRACE(testing::Message() << (search.tracker ? "tracker" : "mapper") << ", method "
                                        << int(search.method));
        const bool esm = search.tracker && search.method == Methods::ESM_METHOD;
        std::vector<float> errors;
        for (size_t i = 0; i < points.size(); ++i) {
            Vec2F out;
            Vec3F cameraPoint;
            float score = -1.0f;
            STATUS status;
            if (search.tracker) {
                const SLAM::MapPoint* trackerPoint = scene.trackerPoint(points[i]);
                ASSERT_NE(nullptr, trackerPoint);
                status = finder.locatePointTracker(view, scene.camera, viewImage, 0, *trackerPoint, scene.copy, nullptr,
                                                   5, out, &cameraPoint, score, search.method);
            } else {
                status = finder.locatePointMapper(view, scene.camera, viewImage, 0, *points[i], *scene.map, 5, out,
                                                  &cameraPoint, score, search.method);
            }
            EXPECT_EQ(view * points[i]->getPosition(), cameraPoint);
            if (esm) {
                // An alignment that does not settle below the RMS limit is not a
                // match (score 0); a template within 7 pixels of the keyframe's
                // border is not cut (score untouched).
                if (status != ObservedMapPoint::STATUS_FOUND) {
                    if (status == ObservedMapPoint::STATUS_OUTSIDE_IMAGE) {
                        EXPECT_EQ(-1.0f, score);
                    } else {
                        EXPECT_EQ(int(ObservedMapPoint::STATUS_LOW_SCORE), int(status));
                        EXPECT_EQ(0.0f, score);
                    }
                    continue;
                }
                EXPECT_EQ(120.0f, score);
            } else {
                ASSERT_EQ(int(ObservedMapPoint::STATUS_FOUND), int(status)) << "point " << i;
                EXPECT_GE(score, float(scene.config.Tracker.MapPoint.nccScoreMinimum));
            }
            errors.push_back(distance(truth[i], out));
            EXPECT_LT(errors.back(), 1.0f) << "point " << i;
        }
        ASSERT_GE(errors.size(), points.size() * 9 / 10);
        std::sort(errors.begin(), errors.end());
        EXPECT_LT(errors[errors.size() / 2], 0.2f) << "the median";
        EXPECT_LT(errors[errors.size() * 3 / 4], 0.2f) << "three in four";
    }
    EXPECT_EQ(0, quiet.allAsserts());
}

// Finders on several threads search the same map at once; each thread chooses
// its reference observations with its own scratch.
TEST_F(FinderTest, FindersOnTwoThreadsSearchTheSameMapAtOnce) {
    std::vector<SLAM::SourceMapPoint*> points;
    for (const Vec2F& pixel : texturedPixels(30))
        points.push_back(pointAtViewPixel(pixel.getItem(0), pixel.getItem(1)));
    scene.copyMap();
    struct Results {
        std::vector<Vec2F> mapper, tracker;
        std::vector<int> statuses;
    };
    auto searchAll = [&](Results& results) {
        MapPointFinder finder(scene.config);
        for (SLAM::SourceMapPoint* point : points) {
            Vec2F out;
            float score;
            results.statuses.push_back(finder.locatePointMapper(view, scene.camera, viewImage, 0, *point, *scene.map, 5,
                                                                out, nullptr, score, Methods::NEW_METHOD));
            results.mapper.push_back(out);
            results.statuses.push_back(finder.locatePointTracker(view, scene.camera, viewImage, 0,
                                                                 *scene.trackerPoint(point), scene.copy, nullptr, 5,
                                                                 out, nullptr, score, Methods::OLD_METHOD));
            results.tracker.push_back(out);
        }
    };
    Results alone, first, second;
    searchAll(alone);
    std::thread a([&] { searchAll(first); });
    std::thread b([&] { searchAll(second); });
    a.join();
    b.join();
    for (const Results* r : {&first, &second}) {
        EXPECT_EQ(alone.statuses, r->statuses);
        EXPECT_EQ(alone.mapper, r->mapper);
        EXPECT_EQ(alone.tracker, r->tracker);
    }
}

// A keyframe four times farther from the plane than the new view keeps its
// level 0 for a search on the view's level 2 (area about 1): the position found
// there comes back to full resolution as p 2^2 + 1.5. The texture is coarse
// enough for the far keyframe to resolve it.
TEST(FinderLevels, SearchOnACoarserLevelComesBackToFullResolution) {
    LogCapture quiet(AR::Common::Logger::LEVEL_WARNING);
    SearchScene scene(sceneCamera(), 0.03f);
    const Pose view = poseAt(Vec3F(0.03f, 0.02f, 0.08f), 0.01f, 0.015f, 0.03f);
    SLAM::ImagePyramid pyramid;
    AR::CV::Image8 image;
    scene.renderPyramid(view, 3, pyramid, image);
    const float viewDistance = SearchScene::PLANE_Z - 0.08f;
    SLAM::SourceKeyframe* far =
        scene.addKeyframe(1, poseAt(Vec3F(0.05f, 0.0f, SearchScene::PLANE_Z - 4.0f * viewDistance), 0.0f, 0.01f, 0.0f));
    MapPointFinder finder(scene.config);
    int found = 0;
    Vec2F sum(0.0f, 0.0f);
    for (float x : {121.5f, 161.5f, 201.5f}) {
        for (float y : {81.5f, 121.5f, 161.5f}) {
            SLAM::SourceMapPoint* point = scene.addPoint(scene.planePoint(view, Vec2F(x, y)), kTowardsCameras, {far});
            const Vec2F truth = scene.project(view, point->getPosition());
            Vec2F out;
            float score;
            const STATUS status = finder.locatePointMapper(view, scene.camera, pyramid.level(2), 2, *point, *scene.map,
                                                           2, out, nullptr, score, Methods::NEW_METHOD);
            if (status != ObservedMapPoint::STATUS_FOUND) continue;
            ++found;
            // Half a level-2 pixel at most, single points.
            EXPECT_LT(distance(truth, out), 2.5f) << x << "," << y;
            sum = sum + (out - truth);
        }
    }
    ASSERT_GE(found, 7);
    // On average the error vanishes; without the shift of the 2x2 averages it
    // would be (-1.5, -1.5).
    EXPECT_NEAR(0.0f, sum.getItem(0) / float(found), 0.5f);
    EXPECT_NEAR(0.0f, sum.getItem(1) / float(found), 0.5f);
}
