// Relocalisation of one 640 x 480 frame of a rendered room against maps of 50
// and 200 keyframes (up to 200 observations each, described on 3 levels), and
// a loop test of a keyframe of 100 and 300 observations against such a map.
#include "Relocator/ConfigDefault.h"
#include "Relocator/LoopDetector.h"
#include "Relocator/Relocator.h"

#include "AR/CV/Image/ImageStack.h"
#include "VkSequence/Scene.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <set>
#include <utility>

namespace {

using Relocator::TargetIdentifier;
typedef AR::Math::SE3<float> SE3F;

constexpr double kPi = 3.14159265358979323846;

VkSequence::Pose cameraPose(double x, double y, double yawDeg) {
    const double yaw = yawDeg * kPi / 180.0;
    VkSequence::Mat3 R;
    // Camera z forward along the yawed +x, x to the right, y down.
    const double r[3][3] = {{std::sin(yaw), 0, std::cos(yaw)}, {-std::cos(yaw), 0, std::sin(yaw)}, {0, -1, 0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) R.getItem(i, j) = r[i][j];
    return VkSequence::Pose(R, VkSequence::Vec3(x, y, 0.0));
}

struct RoomMap {
    explicit RoomMap(int keyframes, uint32_t maxObservations) {
        Relocator::Config_Vesko config;
        Relocator::ConfigDefault().set(config);
        relocator.init(config);
        camera.set(AR::Math::Vec2F(640, 480), AR::Math::Vec2F(450, 450), AR::Math::Vec2F(319.5f, 239.5f),
                   AR::CV::Camera<float>::Vec8(0, 0, 0, 0, 0, 0, 0, 0), false);
        relocator.getCamera() = camera;
        target = relocator.getFeatureSet()->addTarget(TargetIdentifier(1, 0), "room");
        relocator.getFeatureSet()->linkMapIdTotarget(TargetIdentifier(1, 0), "room");
        relocator.getFeatureSet()->activateTarget(TargetIdentifier(1, 0));
        for (int k = 0; k < keyframes; ++k) {
            // Positions on a 1 m square, yaw within +-20 degrees.
            const double x = -0.5 + double(k % 10) / 9.0, y = -0.5 + double((k / 10) % 10) / 9.0;
            addKeyframe(uint16_t(k + 1), cameraPose(x, y, -20.0 + 40.0 * double((k * 7) % 13) / 12.0),
                        maxObservations);
        }
    }
    void render(const VkSequence::Pose& T_WC, AR::CV::Image8& image) {
        image.allocPixels(AR::CV::PixelPos(640, 480), AR::Common::MEMORY_ALIGNMENT_16);
        scene.render(pinhole, T_WC, 1, image);
    }
    void addKeyframe(uint16_t id, const VkSequence::Pose& T_WC, uint32_t maxObservations) {
        AR::CV::Image8 image;
        render(T_WC, image);
        AR::CV::ImagePyramid<unsigned char, 8> pyramid;
        pyramid.setNumLevels(3);
        pyramid.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16);
        Relocator::FeatureCamVector features;
        relocator.getFeatureSet()->getFeaturesCam(pyramid, camera, false, features);
        Relocator::IFeatureDatabase::MsgObsNewVector observations;
        std::set<std::pair<int, int> > seen;
        for (uint32_t i = 0; i < features.size() && observations.size() < maxObservations; ++i) {
            const int u = int(std::lround(features[i].pos.getItem(0)));
            const int v = int(std::lround(features[i].pos.getItem(1)));
            if (!seen.insert(std::make_pair(u, v)).second) continue;
            const VkSequence::Vec3 ray((u - pinhole.cx) / pinhole.fx, (v - pinhole.cy) / pinhole.fy, 1.0);
            VkSequence::Vec3 hit;
            double value = 0;
            if (!scene.castRay(T_WC.translation(), T_WC.rotation() * ray, hit, value)) continue;
            Relocator::IFeatureDatabase::MsgObsNew obs;
            obs.pointId = nextPoint++;
            obs.keyframeId = id;
            obs.inlier = 1;
            obs.pos = AR::Math::Vector<uint16_t, 2>(uint16_t(u), uint16_t(v));
            target->points.setPos(obs.pointId, AR::Math::Vec3F(float(hit.getItem(0)), float(hit.getItem(1)),
                                                               float(hit.getItem(2))));
            observations.push_back(obs);
        }
        Relocator::CameraImagePtr stack = AR::CV::ImageStack::createWithOwnership(image, 4);
        target->addKeyframe(id, SE3F(T_WC), camera, stack);
        if (observations.size())
            relocator.getFeatureSet()->addToKeyframe(
                target, id, Relocator::IFeatureDatabase::MsgObsNewArrayView(&observations[0], observations.size()),
                false);
    }

    VkSequence::Scene scene = VkSequence::Scene::makeRoom(17);
    VkSequence::PinholeCamera pinhole;
    AR::CV::Camera<float> camera;
    Relocator::Relocator relocator;
    Relocator::Target* target = nullptr;
    uint32_t nextPoint = 1;
};

void BM_Relocate(benchmark::State& state) {
    RoomMap map(int(state.range(0)), 200);
    AR::CV::Image8 image;
    map.render(cameraPose(0.15, 0.1, 5.0), image);
    AR::CV::ImagePyramid<unsigned char, 8> pyramid;
    pyramid.setNumLevels(3);
    pyramid.setImage(image, false, AR::Common::MEMORY_ALIGNMENT_16);
    uint64_t ok = 0;
    for (auto _ : state) ok += map.relocator.relocate(pyramid) ? 1 : 0;
    state.counters["relocated"] = double(ok) / double(state.iterations());
    state.counters["features"] = double(map.relocator.getFeatureSet()->getNumFeatures());
}
BENCHMARK(BM_Relocate)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_TestKeyframe(benchmark::State& state) {
    RoomMap map(50, 200);
    // The tested keyframe revisits the first keyframe's place.
    map.addKeyframe(500, cameraPose(-0.45, -0.45, -15.0), uint32_t(state.range(0)));
    Relocator::LoopDetector detector;
    Relocator::ILoopDetector::Report report;
    AR::Common::FlatSet<unsigned short> ignored;
    uint64_t found = 0;
    for (auto _ : state) {
        report.inliers.clear();
        report.correspondences.clear();
        detector.testKeyframe("room", 500, ignored, *map.relocator.getFeatureSet(), map.camera, report);
        found += report.status == Relocator::ILoopDetector::Report::LOOP_FOUND ? 1 : 0;
    }
    state.counters["loops"] = double(found) / double(state.iterations());
}
BENCHMARK(BM_TestKeyframe)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
