/*
 * Measures and records the state of a map around a detected loop. One path projects inlier points
 * into the keyframes that observe them and logs the pixel errors, overall and per keyframe slot.
 * Another saves a loop report as plain text and draws bitmaps of keyframes and matched pairs; its
 * reading counterpart parses the same lines in the same order, so the two formats must change
 * together. A third merges two map points into one. Nothing is kept between calls: the functions
 * work on the map, report and file they are given.
 */
#include "SLAM/Mapper/LoopClosing/LoopCloserHelper.h"

#include "AR/CV/Draw.h"
#include "AR/CV/Image/ImageIO.h"
#include "AR/Common/FlatSet.h"
#include "AR/Common/Logger.h"
#include "AR/Common/Timing.h"
#include "AR/Math/MeanVariance.h"
#include "arFile.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace SLAM {
namespace Mapper {

namespace {

typedef AR::Math::MeanVariance<float> Stats;
// Both integers are unique ids of map points: object names the point on the far side of the loop,
// observation the point seen by the report's keyframe. The float is the score.
typedef AR::CV::Correspondence<unsigned int, unsigned int, float> ReportCorrespondence;

// The shortest correspondence line "%d %d %f\n" can be is "0 0 0\n".
const long MIN_CORRESPONDENCE_LINE = 6;

// Allocates out to the size of grey and converts pixel by pixel. False means the allocation failed
// and out holds no picture to draw on.
bool toRGB565(const AR::CV::Image8& grey, AR::CV::Image16& out) {
    if (!out.allocPixels(grey.size(), AR::Common::MEMORY_ALIGNMENT_4)) return false;
    const int w = grey.size().getItem(0), h = grey.size().getItem(1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) out.at(x, y) = LoopCloserHelper::greyToRGB565(grey.at(x, y));
    return true;
}

// Level 0 of the keyframe's camera image, or null once the images are released.
const AR::CV::Image8* cameraLevel0(const SourceKeyframe& kf) {
    // The pointer returned below is borrowed from this stack, so it may be used only while the
    // stack is alive.
    const SourceKeyframe::ImageStackPtr& stack = kf.getCameraImage();
    if (!stack || stack->size() == 0) return nullptr;
    const AR::CV::Image8& level = (*stack)[0];
    if (level.size().getItem(0) <= 0 || level.size().getItem(1) <= 0) return nullptr;
    return &level;
}

// Copies grey into canvas with its top row at row0. It is all or nothing: a picture too wide or
// too tall for the rest of the canvas is not drawn, so no write lands outside. A narrower one
// leaves the columns to its right as they were.
void copyRows(const AR::CV::Image8& grey, AR::CV::Image16& canvas, int row0) {
    const int w = grey.size().getItem(0), h = grey.size().getItem(1);
    if (w > canvas.size().getItem(0) || row0 + h > canvas.size().getItem(1)) return;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) canvas.at(x, row0 + y) = LoopCloserHelper::greyToRGB565(grey.at(x, y));
}

// Writes one bitmap per keyframe that still has its image, with a plus at each observed point. The
// colour tells whether the point's unique id is in reported, which writeReport() fills from both
// sides of the inlier pairs.
void drawKeyframeBitmaps(const SourceMap& map, const AR::Common::FlatSet<int>& reported) {
    for (const SourceKeyframe::Ptr& kf : map.getKeyframeSet().getKeyframes()) {
        const AR::CV::Image8* grey = cameraLevel0(*kf);
        // A keyframe whose images are gone has nothing to draw on.
        if (!grey) continue;
        AR::CV::Image16 image;
        if (!toRGB565(*grey, image)) continue;
        const SourceKeyframe::ObservationVector& records = kf->getObservations();
        for (const SourceKeyframe::Observation& record : records) {
            const SourceMapPoint* point = map.getMapPointSet().getMapPoint(record.mapPointId);
            // Records whose point or observation can no longer be looked up are passed over; they
            // still count in the file name, which uses the number of records.
            if (!point) continue;
            const SourceMapPoint::Observation* o = point->getObservation(record.observationId);
            if (!o) continue;
            // Truncation gives the pixel column and row. Positions too near the border need no
            // test here, since drawPlus() refuses them.
            const int x = int(o->posPix.getItem(0)), y = int(o->posPix.getItem(1));
            const bool known = reported.find(int(point->getId().uniqueId.get())) != reported.end();
            LoopCloserHelper::drawPlus(image, x, y,
                                       known ? LoopCloserHelper::COLOUR_MATCHED : LoopCloserHelper::COLOUR_OTHER);
        }
        char name[64];
        std::snprintf(name, sizeof(name), "tmp/kf_%03d_%04dpts.bmp", int(kf->getId().uniqueId.get()),
                      int(records.size()));
        AR::CV::ImageIO::writeBMP(AR::Common::Path(name, AR::Common::Path::FILE_SYSTEM), image, true);
    }
}

// Writes one bitmap per correspondence of the report, not just per inlier: the report's keyframe
// on top, a keyframe that sees the matched point below, and a line joining the two observations. A
// pair with a missing point, observation, keyframe or image gets no bitmap.
void drawPairBitmaps(const LoopCloserHelper::Report& report, const SourceMap& map) {
    const SourceMapPointSet& points = map.getMapPointSet();
    const SourceKeyframeSet& keyframes = map.getKeyframeSet();
    for (const ReportCorrespondence& c : report.correspondences) {
        const SourceMapPoint* a = points.getMapPoint(MapPointId(MapPointId::UniqueId(c.object)));
        const SourceMapPoint* b = points.getMapPoint(MapPointId(MapPointId::UniqueId(c.observation)));
        if (!a || !b) continue;
        // The report knows the keyframe by its id only.
        const SourceMapPoint::Observation* ob = nullptr;
        for (const SourceMapPoint::Observation* o : b->getObservations()) {
            if (o->keyframeId.uniqueId == KeyframeId::UniqueId(report.keyframeId)) {
                ob = o;
                break;
            }
        }
        if (!ob) continue;
        const SourceMapPoint::Observation* oa = nullptr;
        // Whichever observation the container yields first will do for the lower picture. The loop
        // form also covers a point without observations, where oa stays null.
        for (const SourceMapPoint::Observation* o : a->getObservations()) {
            oa = o;
            break;
        }
        if (!oa) continue;
        const SourceKeyframe* upper = keyframes.getKeyframe(ob->keyframeId);
        const SourceKeyframe* lower = keyframes.getKeyframe(oa->keyframeId);
        if (!upper || !lower) continue;
        const AR::CV::Image8* upperGrey = cameraLevel0(*upper);
        const AR::CV::Image8* lowerGrey = cameraLevel0(*lower);
        if (!upperGrey || !lowerGrey) continue;
        const int wu = upperGrey->size().getItem(0), hu = upperGrey->size().getItem(1);
        const int hl = lowerGrey->size().getItem(1);
        AR::CV::Image16 canvas;
        // The canvas is twice the height of the upper picture. With two 640x480 images it is
        // 640x960, the lower one starts at row 480, and its pixel (100, 50) lands at (100, 530),
        // which is why hl is added to the line's end below.
        if (!canvas.allocPixels(AR::CV::PixelPos(wu, 2 * hu), AR::Common::MEMORY_ALIGNMENT_4)) continue;
        // Blacked out first, because copyRows() may leave rows or columns unwritten.
        for (int y = 0; y < 2 * hu; ++y)
            for (int x = 0; x < wu; ++x) canvas.at(x, y) = 0;
        copyRows(*upperGrey, canvas, 0);
        copyRows(*lowerGrey, canvas, hl);
        AR::CV::Draw::drawLine(canvas, AR::CV::PixelPos(int(ob->posPix.getItem(0)), int(ob->posPix.getItem(1))),
                               AR::CV::PixelPos(int(oa->posPix.getItem(0) + 0.0f), int(oa->posPix.getItem(1) + float(hl))),
                               LoopCloserHelper::COLOUR_OTHER, true);
        char name[96];
        std::snprintf(name, sizeof(name), "tmp/pair_%d-%d_to_%d-%d.bmp", int(a->getId().uniqueId.get()),
                      int(oa->id.uniqueId.get()), int(b->getId().uniqueId.get()), int(ob->id.uniqueId.get()));
        AR::CV::ImageIO::writeBMP(AR::Common::Path(name, AR::Common::Path::FILE_SYSTEM), canvas, true);
    }
}

}  // namespace

// Draws a plus with arms of two pixels, or nothing and returns false if any part would leave the
// image. For a width of 640, x may run from 2 to 637, so x + 2 reaches at most the last column,
// 639.
bool LoopCloserHelper::drawPlus(AR::CV::Image16& image, int x, int y, uint16_t colour) {
    const int w = image.size().getItem(0), h = image.size().getItem(1);
    if (!(1 < x && x < w - 2 && 1 < y && y < h - 2)) return false;
    for (int d = -2; d <= 2; ++d) {
        image.at(x + d, y) = colour;
        image.at(x, y + d) = colour;
    }
    return true;
}

// Projects a point in camera coordinates: divide by depth, distort, then scale by the focal length
// and add the principal point. The depth must not be zero. Without distortion, a focal length of
// 500 and a centre of 320 take (0.2, 0, 2) to u = 0.1 * 500 + 320 = 370.
AR::Math::Vec2F LoopCloserHelper::projectToPixels(const Camera& camera, const AR::Math::Vec3F& c) {
    const float invZ = 1.0f / c.getItem(2);
    const Camera::Vec2 xd = camera.distort(Camera::Vec2(c.getItem(0) * invZ, c.getItem(1) * invZ));
    return AR::Math::Vec2F(camera.focalLength.getItem(0) * xd.getItem(0) + camera.principalPoint.getItem(0),
                           camera.focalLength.getItem(1) * xd.getItem(1) + camera.principalPoint.getItem(1));
}

// Logs the distance in pixels between where each inlier point projects and where it was observed.
// The map is only read, so calls before and after a correction can be compared through label.
void LoopCloserHelper::checkMapAccuracy(const SourceMap& map, const char* label) {
    AR::Common::Timing timer;
    timer.beginSection(true);
    const SourceKeyframeSet& keyframes = map.getKeyframeSet();
    // One accumulator per keyframe slot, so the index is the slot and not the unique id. The
    // per-keyframe log lines below print that slot number too.
    std::vector<Stats> perSlot(keyframes.getKeyframes().numSlots());
    Stats overall;
    for (const SourceMapPoint::Ptr& point : map.getMapPointSet().getMapPoints()) {
        if (!point->isInlier() || point->getNumObservations() == 0) continue;
        const AR::Math::Vec3F& p = point->getPosition();
        for (const SourceMapPoint::Observation* o : point->getObservations()) {
            const SourceKeyframe* kf = keyframes.getKeyframe(o->keyframeId);
            // An observation of a missing keyframe breaks the map's invariant;
            // it gives no sample rather than a read through null.
            if (!kf) continue;
            const AR::Math::Vec3F c = kf->getPose() * p;
            // Written as a negated comparison so that a depth that is not a number is dropped
            // along with points at or behind the camera, before projectToPixels() divides by it.
            if (!(c.getItem(2) > 0.0f)) continue;
            const Camera* camera = kf->getIntrinsicCamera();
            if (!camera) continue;
            const AR::Math::Vec2F uv = projectToPixels(*camera, c);
            const float du = uv.getItem(0) - o->posPix.getItem(0), dv = uv.getItem(1) - o->posPix.getItem(1);
            const float e = std::sqrt(du * du + dv * dv);
            overall.add(e);
            const size_t slot = size_t(AR::Common::idValue(kf->getId().slot));
            if (slot < perSlot.size()) perSlot[slot].add(e);
        }
    }
    timer.endSection();
    AR_LOG_INFO("LoopCloserHelper::checkMapAccuracy(): %s - reproj error avg: %.2f pix, std-dev: %.2f pix (%zu "
                "samples in %.1fms)",
                label, double(overall.mean), double(overall.getStdDev()), size_t(overall.N),
                double(timer.getDurationMilliseconds(false)));
    for (size_t slot = 0; slot < perSlot.size(); ++slot) {
        const Stats& s = perSlot[slot];
        if (s.N == 0) continue;
        AR_LOG_INFO("LoopCloserHelper::checkMapAccuracy(): %s for KF %zu - reproj error avg: %.2f pix, std-dev: "
                    "%.2f pix (%zu samples)",
                    label, slot, double(s.mean), double(s.getStdDev()), size_t(s.N));
    }
}

void LoopCloserHelper::checkGapMapPoints(const Report&, const SourceMap&, const SourceKeyframe&,
                                         const AR::Math::SE3<float>&, const SourceKeyframe&) {}

// Hands the observations of other to target, places target halfway between the two and removes
// other from the map, so other must not be used after the call. Positions (1, 0, 4) and (3, 0, 4)
// give (2, 0, 4), however many observations each point has.
void LoopCloserHelper::fuseMapPoint(SourceMap& map, SourceMapPoint& target, const SourceMapPoint& other) {
    SourceKeyframeSet& keyframes = map.getKeyframeSet();
    for (const SourceMapPoint::Observation* o : other.getObservations()) {
        // A keyframe may see a point once only: where both points were seen by the same keyframe,
        // target's own observation wins.
        if (target.getObservationForKeyframe(o->keyframeId)) continue;
        SourceKeyframe* kf = keyframes.getKeyframe(o->keyframeId);
        if (!kf) continue;
        const ObservationId added = target.addObservation(kf, o->posPix, o->posCam, o->invDepth);
        if (!added.isUniqueIdValid()) continue;
        // The link is stored on both sides, in the point and in the keyframe. It is made here only
        // once the point has accepted the observation and given it a valid id.
        kf->addObservation(SourceKeyframe::Observation(target.getId(), added, true));
    }
    target.incPointRevision();
    target.setPosition((target.getPosition() + other.getPosition()) * 0.5f);
    // other may die with its removal: its id is copied first.
    const MapPointId otherId = other.getId();
    map.removeMapPoint(otherId);
}

// Writes status, keyframe id, the 3x4 transformation row by row, scale, inlier count and then one
// line per inlier. False means the file could not be opened; in that case no bitmaps are drawn
// either.
bool LoopCloserHelper::writeReport(const AR::Common::Path& file, const Report& report, const SourceMap& map) {
    AR::Common::FlatSet<int> reported;
    const ARFilePath path = {file.getFull().c_str(), nullptr};
    std::FILE* f = arFileOpen(&path, AR_FILE_WRITE | AR_FILE_CREATE | AR_FILE_TRUNCATE);
    if (!f) return false;
    const AR::Math::Matrix<float, 3, 3>& R = report.transformation.rotation();
    const AR::Math::Vector<float, 3>& t = report.transformation.translation();
    std::fprintf(f, "%d\n", int(report.status));
    std::fprintf(f, "%d\n", int(report.keyframeId));
    std::fprintf(f, "%f %f %f %f %f %f %f %f %f %f %f %f\n", double(R.getItem(0, 0)), double(R.getItem(0, 1)),
                 double(R.getItem(0, 2)), double(t.getItem(0)), double(R.getItem(1, 0)), double(R.getItem(1, 1)),
                 double(R.getItem(1, 2)), double(t.getItem(1)), double(R.getItem(2, 0)), double(R.getItem(2, 1)),
                 double(R.getItem(2, 2)), double(t.getItem(2)));
    std::fprintf(f, "%f\n", double(report.scale));
    std::fprintf(f, "%d\n\n", int(report.inliers.size()));
    for (const ReportCorrespondence& c : report.inliers) {
        std::fprintf(f, "%d %d %f\n", int(c.object), int(c.observation), double(c.metadata));
        reported.insert(int(c.object));
        reported.insert(int(c.observation));
    }
    std::fclose(f);
    drawKeyframeBitmaps(map, reported);
    drawPairBitmaps(report, map);
    return true;
}

// Reads what writeReport() wrote. It fills status, keyframe id, transformation, scale and inliers;
// report.correspondences is not touched, as the file doesn't hold it.
bool LoopCloserHelper::readReport(const AR::Common::Path& file, Report& report) {
    const ARFilePath path = {file.getFull().c_str(), nullptr};
    std::FILE* f = arFileOpen(&path, AR_FILE_READ);
    if (!f) return false;
    long fileSize = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) fileSize = std::ftell(f);
    std::rewind(f);

    // Everything is read into temporaries: a spoiled file leaves the report as it was.
    bool ok = fileSize >= 0;
    int result = -1, keyframeId = -1, count = -1;
    float m[12] = {};
    float scale = 0.0f;
    // The range matches the uint8_t it is stored in, as 65535 below matches uint16_t. Without the
    // test a keyframe id of 65536 would wrap to 0.
    ok = ok && std::fscanf(f, "%d\n", &result) == 1 && result >= 0 && result <= 255;
    ok = ok && std::fscanf(f, "%d\n", &keyframeId) == 1 && keyframeId >= 0 && keyframeId <= 65535;
    ok = ok && std::fscanf(f, "%f %f %f %f %f %f %f %f %f %f %f %f\n", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5],
                           &m[6], &m[7], &m[8], &m[9], &m[10], &m[11]) == 12;
    ok = ok && std::fscanf(f, "%f\n", &scale) == 1;
    // The count is checked against the file's size before memory is reserved for it: a file of 600
    // bytes cannot hold more than 600 / 6 = 100 pairs.
    ok = ok && std::fscanf(f, "%d\n\n", &count) == 1 && count >= 0 &&
         long(count) <= fileSize / MIN_CORRESPONDENCE_LINE;
    Relocator::ILoopDetector::CorrespondenceVector read;
    if (ok) read.resize(uint32_t(count));
    for (int i = 0; ok && i < count; ++i) {
        int first = -1, second = -1;
        float score = 0.0f;
        ok = std::fscanf(f, "%d %d %f\n", &first, &second, &score) == 3;
        read[uint32_t(i)].object = unsigned(first);
        read[uint32_t(i)].observation = unsigned(second);
        read[uint32_t(i)].metadata = score;
    }
    std::fclose(f);
    if (!ok) return false;

    report.status = uint8_t(result);
    report.keyframeId = uint16_t(keyframeId);
    for (int r = 0; r < 3; ++r) {
        // Each row of the file holds three rotation entries and then one translation entry: row 1
        // is m[4], m[5], m[6] and m[7].
        for (int c = 0; c < 3; ++c) report.transformation.rotation().getItem(r, c) = m[4 * r + c];
        report.transformation.translation().getItem(r) = m[4 * r + 3];
    }
    report.scale = scale;
    report.inliers = read;
    return true;
}

}  // namespace Mapper
}  // namespace SLAM
