// The detector object, the order of the stages of one detection, the outcome
// counters and their text and file forms.
#include "VIOCalib/frontend/DotPatternDetector.h"

#include "DotPixels.h"

#include "AR/Common/FileSystem.h"
#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/Path.h"
#include "VIO/common/VIOUtil.h"
#include "VIOCalib/frontend/Util.h"

#include "arFile.h"

#include <new>

namespace VIOCalib {

using AR::CV::Image24;
using AR::CV::Image8;
using AR::Common::Logger;
using AR::Common::String;

namespace {

// One step per 128 pixels of width; the thresholding knows steps 1 to 10.
const int kMaxStep = 10;

}  // namespace

DotPatternDetector::DotPatternDetector(const DotPatternSpec& spec, const CalibConfig& config,
                                       const ImageConfig& imageConfig)
    : PatternDetector(config.Save.debugSaveDir),
      spec(spec),
      config(config.DotPatternDetector),
      imageConfig(imageConfig),
      fractionBright(0),
      fractionDark(0),
      wideFrameReported(false),
      mismatchedFrameReported(false) {
    // Bright: all but 35% of the area outside the marker-sized dots; dark: 40% of a small dot's area.
    const float r = spec.config.dotRadius;
    const float R = spec.config.largeDotRadius;
    const float s = spec.config.dotSpacing;
    // For spacing 20 and large radius 6 this is 1 - 0.35 * 286.9 / 400, about 0.75.
    fractionBright = 1 + (-0.35f * (s * s - DotPixels::kPi * R * R)) / (s * s);
    // With the same spacing and a small radius of 3: 0.4 * 28.3 / 400, about 0.028 of a grid
    // cell's area.
    fractionDark = 0.4f * DotPixels::kPi * r * r / (s * s);
}

DotPatternDetector::~DotPatternDetector() {}

// Width, height and layout must all match. The layout is read from the row stride: a 640-pixel row
// in a stride of 1280 or more counts as interleaved, one in 672 does not.
bool DotPatternDetector::frameFitsConfiguration(const Image8& image) {
    const int width = image.size().getItem(0);
    const int height = image.size().getItem(1);
    const bool interleaved = image.bufferSize().getItem(0) >= 2 * width;
    if (width == imageConfig.width && height == imageConfig.height && interleaved == imageConfig.interleaved)
        return true;
    // The mismatch is logged once per detector; later frames that do not fit are refused silently.
    if (!mismatchedFrameReported) {
        mismatchedFrameReported = true;
        AR_LOG_ERROR("Frame of %d x %d pixels with row stride %d does not match the camera's image configuration "
                     "(%d x %d, %s): such frames are not searched",
                     width, height, image.bufferSize().getItem(0), imageConfig.width, imageConfig.height,
                     imageConfig.interleaved ? "interleaved" : "not interleaved");
    }
    return false;
}

// Each call counts as an attempt, also when the frame is refused before any search. On false the
// result is an empty detection, not a partly assigned one.
bool DotPatternDetector::detect(const VIO::FrameId& frameId, const Image8& image, Detected2DCalibPattern& result) {
    ScopedTimer timer(detectTiming, "Detect ", &frameId);
    setIdForDebug(frameId);
    stats.numAttempts += 1;
    // Every search starts from the empty detection.
    result = Detected2DCalibPattern(spec);
    bool ok = false;
    if (frameFitsConfiguration(image)) {
        const int step = thresholdStep(imageConfig.width);
        if (step > kMaxStep) {
            if (!wideFrameReported) {
                wideFrameReported = true;
                AR_LOG_ERROR("Frames %d pixels wide are not searched: the dot detector takes at most 1407",
                             imageConfig.width);
            }
        } else {
            ok = detectAtScale(image, step, result);
        }
    }
    // A stage may fail after the marker dots were bound, so the partial assignment is dropped
    // here.
    if (!ok) result = Detected2DCalibPattern(spec);
    return ok;
}

// The stages depend on their order: thresholding feeds the contours, these the dots, and the
// neighbour lists must exist before the apex search, whose score reads them. The && chain stops at
// the first failure.
bool DotPatternDetector::detectAtScale(const Image8& image, int step, Detected2DCalibPattern& result) {
    Image8 binaryIm;
    binaryIm.allocPixels(image.size(), AR::Common::MEMORY_ALIGNMENT_16);
    thresholdForDotsAtScale(image, step, binaryIm);
    // Comes after the allocation, because the contour finder is made for the binary image's
    // stride.
    setupTemporaries(binaryIm);
    if (!contourFinder) return false;
    Contours contours;
    if (!contourFinder->findContours(binaryIm, contours)) {
        stats.numFailBecauseContourBuffFull += 1;
        return false;
    }
    // Past this point the code runs through to cleanupMem without a return; the earlier exits have
    // no dots to release.
    DetectedDots dots;
    findDots(image, contours, dots);
    setupNeighbors_binning(image, dots);
    DetectedDots apexCandidates;
    bool ok = findApexCandidates(binaryIm, dots, apexCandidates) && findPattern(image, dots, apexCandidates, result);
    // Pruning precedes validation, so validation sees the cells as pruning left them.
    if (ok && config.pruneLeaves) pruneLeaves(image, result);
    ok = ok && validateDetection(image, dots, result);
    if (ok) {
        stats.numSuccess += 1;
        if (Logger::getInstance().getLevel() >= Logger::LEVEL_INFO)
            VIO::LOG_STRING("Detection successful " + frameId.toARString(), Logger::LEVEL_INFO);
    }
    // The neighbour lists point into dots, which goes now; the dots may live on in result.
    cleanupMem(dots);
    return ok;
}

// The finder is created on the first search and kept for later ones, with its stride given at
// creation. A later image with another stride is logged.
void DotPatternDetector::setupTemporaries(const Image8& image) {
    if (!contourFinder) contourFinder = new FindContours(image.bufferSize().getItem(0));
    AR_ASSERT(contourFinder);
    if (contourFinder && contourFinder->getStride() != image.bufferSize().getItem(0))
        AR::Common::logError("contourFinder->getStride() == image.stride()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
}

void DotPatternDetector::cleanupMem(DetectedDots& dots) const {
    typedef AR::Common::Vector<DotPtr*> Neighbors;
    // Kept dots live as long as their detections: give the list's block back too.
    for (DotPtr& d : dots) {
        // The new list must be constructed right after the destructor call, because the dot's own
        // destructor will destroy this member once more. Clearing the list would empty it but
        // could keep its block.
        d->neighbors.~Neighbors();
        new (&d->neighbors) Neighbors();
    }
}

String DotPatternDetector::detectionResults() const { return stats.makeDetectionStatsString(); }

void DotPatternDetector::logToCSV(const String& imSource) const {
    // An empty path turns the file output off.
    if (config.Logging.detectionResultsCSV.empty()) return;
    stats.logToCSV(config.Logging.detectionResultsCSV, imSource);
}

DotPatternDetector::DetectionStats::~DetectionStats() {
    if (Logger::getInstance().getLevel() >= Logger::LEVEL_DEBUG)
        VIO::LOG_STRING(makeDetectionStatsString(), Logger::LEVEL_DEBUG);
}

// A count of zero gives an empty string and so no line in the summary. 3 of 40 attempts reads 3/40
// (7.5%).
String DotPatternDetector::DetectionStats::addStat(const char* name, int count) const {
    if (count == 0) return String();
    const float percentage = numAttempts > 0 ? 100.0f * float(count) / float(numAttempts) : 0.0f;
    return String().format("%s %d/%d (%g%%)\n", name, count, numAttempts, double(percentage));
}

String DotPatternDetector::DetectionStats::makeDetectionStatsString() const {
    if (numAttempts == 0) return String("ERROR: No detection attempts");
    // The lines need not add up to 100%: frames refused for their size or layout raise numAttempts
    // but none of the failure counters.
    String text = addStat("Pattern detection success", numSuccess);
    text.append(addStat("numFailBecauseContourBuffFull", numFailBecauseContourBuffFull));
    text.append(addStat("numFailForNoApexCandidates", numFailForNoApexCandidates));
    text.append(addStat("numFailForNoApexCandidatesWithNeighbors", numFailForNoApexCandidatesWithNeighbors));
    text.append(addStat("numFailForMultipleApexCandidates", numFailForMultipleApexCandidates));
    text.append(addStat("numFailForNoIntermediateDots", numFailForNoIntermediateDots));
    text.append(addStat("numFailForNoAssignedDots", numFailForNoAssignedDots));
    text.append(addStat("numFailForTooManyAmbigAssignments", numFailForTooManyAmbigAssignments));
    text.append(addStat("numFailForTooFewDotsAssigned", numFailForTooFewDotsAssigned));
    text.append(addStat("numFailForTooManyUnassignedDotsInsidePattern", numFailForTooManyUnassignedDotsInsidePattern));
    return text;
}

void DotPatternDetector::DetectionStats::logToCSV(const String& path, const String& imSource) const {
    // Must be asked before the open, since append mode creates a missing file and the header would
    // then not be written.
    const bool existed = AR::Common::FileSystem::doesFileExist(AR::Common::Path(path));
    FILE* file = fileOpen(path, FILE_MODE_APPEND);
    // If the file cannot be opened, the row is dropped without a message.
    if (!file) return;
    if (!existed)
        arFilePrint(file, "%s\n",
                    "imSource,numAttempts,numFailBecauseContourBuffFull,numFailForNoApexCandidates,"
                    "numFailForNoApexCandidatesWithNeighbors,numFailForMultipleApexCandidates,"
                    "numFailForNoIntermediateDots,numFailForNoAssignedDots,numFailForTooFewDotsAssigned,"
                    "numFailForTooManyAmbigAssignments,numFailForTooManyUnassignedDotsInsidePattern,numSuccess,"
                    "numContours,numDots");
    // The values must keep the order of the header columns above; it differs from the text
    // summary, where the ambiguity count precedes the too-few count. imSource is written unquoted,
    // so a comma in it would shift the columns.
    arFilePrint(file, "%s,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d,%d\n", imSource.c_str(), numAttempts,
                numFailBecauseContourBuffFull, numFailForNoApexCandidates, numFailForNoApexCandidatesWithNeighbors,
                numFailForMultipleApexCandidates, numFailForNoIntermediateDots, numFailForNoAssignedDots,
                numFailForTooFewDotsAssigned, numFailForTooManyAmbigAssignments,
                numFailForTooManyUnassignedDotsInsidePattern, numSuccess, numContours, numDots);
    arFileClose(file);
}

}  // namespace VIOCalib
