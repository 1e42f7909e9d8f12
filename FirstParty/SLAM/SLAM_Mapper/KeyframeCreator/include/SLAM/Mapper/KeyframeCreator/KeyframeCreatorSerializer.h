// Record and replay of keyframe-creator calls: with
// "Vesko.SLAM.Mapper.KeyframeCreator.serializeCalls" set, every initial
// keyframe at a pose and every mono insertion is written to a numbered binary
// file in the working folder ("KeyframeCreatorCall_%03lu.bin"), so that a run
// of map initialisations and insertions can be repeated without the tracker.
// Only the left camera's grey images, the pose or the tracking results of
// camera 0, its model correspondences and the synchronous flag are kept.
//
// File layout (native byte order; vectors are a 32-bit count and the records):
// the call kind (32 bits), the image list (count, then per image width,
// height, buffer width and buffer height, 32 bits each, and the buffer's
// bytes row by row), then for kind 0 the pose (nine rotation floats row by
// row, three translation floats) and for kind 1 the tracking results (the
// matched points as 40-byte records, the projected untested positions, the
// untested ids, the candidates as 116-byte records, the current image points,
// the search level, the pose, the tracked count and its mean depth, the
// candidate count and its mean depth), the correspondences as 24-byte records
// and one byte for the synchronous flag.
#ifndef SLAM_MAPPER_KEYFRAMECREATORSERIALIZER_H
#define SLAM_MAPPER_KEYFRAMECREATORSERIALIZER_H

#include "SLAM/Mapper/KeyframeInsertion/MapCommandAddKeyframeBase.h"

#include "SLAM/records/FrameInfo.h"
#include "SLAM/common/ImagePyramid.h"
#include "SLAM/records/InputFrameImages.h"
#include "SLAM/common/MapId.h"
#include "SLAM/common/Pose.h"
#include "SLAM/records/TrackingResults.h"

#include "AR/Common/Image.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace SLAM {
namespace Mapper {

class KeyframeCreator;

class KeyframeCreatorSerializer {
public:
    enum FUNCTION_ID : uint16_t { CREATE_INITIAL_KEYFRAME = 0, ADD_KEYFRAME_WITHOUT_DEPTH_MAP = 1 };

    typedef MapCommandAddKeyframeBase::CorrespondenceVector CorrespondenceVector;

    // The name format of the files the writers make.
    static const char* const FILE_NAME_FORMAT;
    // What a reader accepts: an image side, and all of an image's buffer.
    static constexpr uint32_t MAX_IMAGE_SIDE = 16384;
    static constexpr uint64_t MAX_IMAGE_BYTES = 64ull << 20;

    KeyframeCreatorSerializer();

    // The next file written replaces KeyframeCreatorCall_000.bin.
    void reset() { fileNumber = 0; }
    size_t getFileNumber() const { return fileNumber; }

    bool write_createInitialKeyframe(const InputFrameImages& images, const Pose& pose);
    // trackingResults: the SLAM::TrackingResults of camera 0; modelCorrs may be null.
    bool write_addKeyframeWithoutDepthMap(const InputFrameImages& images, const void* trackingResults,
                                          const CorrespondenceVector* modelCorrs, const MapId& mapId,
                                          bool addSynchronously);

    // Opens file fileNumber of the name format (exactly one unsigned-integer
    // conversion) and reads its kind; null after the ERROR line.
    static FILE* openFuncFileForReading(size_t fileNumber, const char* nameFormat, FUNCTION_ID& functionId,
                                        bool logOpenFailure);
    // Repeat a recorded call on the creator; the file number advances only
    // when the file was read whole.
    static bool execute_createInitialKeyframe(const MapId& mapId, size_t& fileNumber, const char* nameFormat,
                                              KeyframeCreator* creator, const FrameInfo& frameInfo);
    static bool execute_addKeyframeWithoutDepthMap(const MapId& mapId, size_t& fileNumber, const char* nameFormat,
                                                   KeyframeCreator* creator, const FrameInfo& frameInfo);

    // The bodies after the kind, read from an open file: false on a short or
    // refused read. Neither logs.
    static bool readPose(FILE* file, Pose& pose);
    static bool readTrackingResults(FILE* file, TrackingResults& results);
    static bool readCorrespondences(FILE* file, CorrespondenceVector& correspondences);

private:
    size_t fileNumber;
};

// The file name of the number, the number advanced (also when the open then
// fails), the file opened and its kind written.
bool openFuncFileForWriting(KeyframeCreatorSerializer::FUNCTION_ID functionId, const char* writerName,
                            size_t& fileNumber, char (&fileName)[256], FILE*& file);
// The image list: the images into list, the pyramid showing the first 8 of
// them (no copy). Sizes beyond what the file holds are refused.
bool readInputFrameImages(FILE* file, ImagePyramid& pyramid, AR::Common::ImageConstPtrVector& list);

}  // namespace Mapper
}  // namespace SLAM

#endif
