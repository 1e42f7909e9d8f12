/*
 * Writes creator calls to numbered binary files and plays them back. Each writer opens the next
 * file with its call kind, streams the parameters through small helpers that stop at the first
 * short write, and logs one line for the outcome. The readers take the fields in the same order
 * and check each count against the bytes left before making room for it. The execute methods read
 * the whole file and close it before they call the creator. Records are raw memory, so a change of
 * order, size or layout on one side must be matched on the other and makes earlier recordings
 * unreadable.
 */
#include "SLAM/Mapper/KeyframeCreator/KeyframeCreatorSerializer.h"

#include "SLAM/Mapper/KeyframeCreator/KeyframeCreator.h"

#include "AR/Common/Logger.h"
#include "arFile.h"

#include <cstring>

namespace SLAM {
namespace Mapper {

// Pads to at least three digits and grows beyond: number 7 gives KeyframeCreatorCall_007.bin,
// number 1000 gives KeyframeCreatorCall_1000.bin. It also meets the rules of formatFileName, so
// readers can be given the same string.
const char* const KeyframeCreatorSerializer::FILE_NAME_FORMAT = "KeyframeCreatorCall_%03lu.bin";

namespace {

// These structs go to the file as they lie in memory, so their sizes are part of the file format.
// A changed member stops the build here instead of shifting each later field of a recording.
static_assert(sizeof(ObservedMapPoint) == 40, "observed-map-point record");
static_assert(sizeof(MapPointCandidate) == 116, "candidate record");
static_assert(sizeof(AR::Math::Vec2F) == 8, "pixel position record");
static_assert(sizeof(MapPointId::UniqueId) == 4, "map-point id record");
static_assert(sizeof(KeyframeCreatorSerializer::CorrespondenceVector::value_type) == 24, "correspondence record");
// The size alone would not show two members that changed places, so the offsets are pinned as
// well.
static_assert(offsetof(KeyframeCreatorSerializer::CorrespondenceVector::value_type, observation) == 12,
              "camera position at byte 12");
static_assert(offsetof(KeyframeCreatorSerializer::CorrespondenceVector::value_type, metadata) == 20,
              "map-point id at byte 20");
// The byte of the candidate's position-known flag.
constexpr size_t kPositionKnownByte = offsetof(MapPointCandidate, positionKnown);

const char* const kWriteInitial = "write_createInitialKeyframe";
const char* const kWriteMono = "write_addKeyframeWithoutDepthMap";

// An empty block succeeds without touching the pointer, which may be null for an empty vector.
bool writeBytes(FILE* file, const void* data, size_t n) { return n == 0 || std::fwrite(data, 1, n, file) == n; }
bool writeU32(FILE* file, uint32_t value) { return writeBytes(file, &value, sizeof value); }
bool readBytes(FILE* file, void* data, size_t n) { return n == 0 || std::fread(data, 1, n, file) == n; }
bool readU32(FILE* file, uint32_t& value) { return readBytes(file, &value, sizeof value); }

// Bytes from the read position to the end of the file; 0 when unknown.
uint64_t bytesLeft(FILE* file) {
    // Finds the end by seeking there and puts the read position back, so the caller can go on
    // reading: at byte 20 of a 100-byte file the answer is 80. Because a failure gives 0,
    // readCount then accepts nothing but a count of zero.
    const long position = std::ftell(file);
    if (position < 0 || std::fseek(file, 0, SEEK_END) != 0) return 0;
    const long end = std::ftell(file);
    if (std::fseek(file, position, SEEK_SET) != 0) return 0;
    return end > position ? uint64_t(end - position) : 0;
}

// A count of records of the given size that the rest of the file can hold.
bool readCount(FILE* file, size_t recordSize, uint32_t& count) {
    // Multiplied in 64 bits, so that a huge count cannot wrap round to a small size. Three
    // candidates of 116 bytes need 348 bytes behind the count; with fewer left the read is refused
    // before any memory is set aside.
    return readU32(file, count) && uint64_t(count) * recordSize <= bytesLeft(file);
}

// Needs a container with its items in one contiguous block and items that can be copied as bytes.
// An empty container writes just its zero count.
template <class VECTOR>
bool writeRecords(FILE* file, const VECTOR& items) {
    const uint32_t n = items.size();
    return writeU32(file, n) && writeBytes(file, items.begin(), size_t(n) * sizeof(*items.begin()));
}

// The counterpart of writeRecords, for items in which any byte pattern is acceptable; candidates
// hold a bool and are therefore read separately.
template <class VECTOR>
bool readRecords(FILE* file, VECTOR& items) {
    uint32_t n = 0;
    // sizeof does not evaluate its operand, so begin() of the still empty container is not
    // dereferenced.
    if (!readCount(file, sizeof(*items.begin()), n)) return false;
    items.resize(n);
    // The size is compared after the resize, so a container that did not reach n items fails here
    // and is not written past its end.
    return items.size() == n && readBytes(file, items.begin(), size_t(n) * sizeof(*items.begin()));
}

// Twelve floats, 48 bytes: rotation element (1, 2) goes to index 3 * 1 + 2 = 5 and the translation
// to indices 9 to 11. readPose undoes exactly this order.
bool writePose(FILE* file, const Pose& pose) {
    float values[12];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) values[3 * r + c] = pose.rotation().getItem(size_t(r), size_t(c));
    for (int i = 0; i < 3; ++i) values[9 + i] = pose.translation().getItem(size_t(i));
    return writeBytes(file, values, sizeof values);
}

// Writes the rows without their padding: with a buffer width of 640 and a stride of 656, each row
// puts 640 bytes in the file. Missing pixels or a stride below the buffer width, negative ones
// included, count as a failure.
bool writeImage(FILE* file, uint32_t width, uint32_t height, uint32_t bufferWidth, uint32_t bufferHeight,
                const uint8_t* pixels, int64_t stride) {
    const uint32_t header[4] = {width, height, bufferWidth, bufferHeight};
    if (!writeBytes(file, header, sizeof header)) return false;
    // Comes before the pixel check, because an image without a buffer has no pixels to point to
    // and is complete with its header.
    if (bufferWidth == 0 || bufferHeight == 0) return true;
    // Grey images: a buffer row is buffer-width bytes.
    if (pixels == nullptr || stride < int64_t(bufferWidth)) return false;
    for (uint32_t y = 0; y < bufferHeight; ++y) {
        if (!writeBytes(file, pixels + int64_t(y) * stride, bufferWidth)) return false;
    }
    return true;
}

// The frame's left images: the list that came with the pyramid, or, when the
// caller sent none (the bridge never does), the pyramid's own levels, so that
// a recording keeps what its replay needs.
bool writeImages(FILE* file, const InputFrameImages& images) {
    const AR::Common::ImageConstPtrVector& list = images.imagesLeft;
    // The list has priority; the pyramid is consulted only when the list is empty, so the images
    // are not stored twice.
    if (list.size() > 0) {
        if (!writeU32(file, list.size())) return false;
        for (const AR::Common::SmartPtr<const AR::Common::Image>& image : list) {
            // A null entry is written as a header of zeros, which keeps the number of entries
            // equal to the count already in the file.
            const bool ok = image ? writeImage(file, uint32_t(image->getSize().getItem(0)),
                                               uint32_t(image->getSize().getItem(1)),
                                               uint32_t(image->getBufferSize().getItem(0)),
                                               uint32_t(image->getBufferSize().getItem(1)), image->getPixels(),
                                               image->getStride())
                                  : writeImage(file, 0, 0, 0, 0, nullptr, 0);
            if (!ok) return false;
        }
        return true;
    }
    // The levels are written with the buffer width as their stride, which takes their rows to
    // follow each other without padding. A pyramid with no levels writes a zero count and nothing
    // else.
    const ImagePyramid& pyramid = images.pyrLeft;
    if (!writeU32(file, pyramid.numLevels())) return false;
    for (uint32_t i = 0; i < pyramid.numLevels(); ++i) {
        const AR::CV::Image8& level = pyramid.level(i);
        if (!writeImage(file, uint32_t(level.size().getItem(0)), uint32_t(level.size().getItem(1)),
                        uint32_t(level.bufferSize().getItem(0)), uint32_t(level.bufferSize().getItem(1)),
                        level.pixels(), int64_t(level.bufferSize().getItem(0))))
            return false;
    }
    return true;
}

// The order has to match readTrackingResults field by field, as the file holds no tags to find a
// field by. The last four members are written as 4 bytes each and index with its own size, so a
// new type for any of them changes the format.
bool writeResults(FILE* file, const TrackingResults& r) {
    return writeRecords(file, r.matchedMapPoints) && writeRecords(file, r.projectedPixelCoordsOfUntestedMapPoints) &&
           writeRecords(file, r.untestedVisibleMapPoints) && writeRecords(file, r.mapPointCandidates) &&
           writeRecords(file, r.currentImagePointsPixelCoordinates) &&
           writeBytes(file, &r.index, sizeof r.index) && writePose(file, r.pose) &&
           writeBytes(file, &r.numTrackedMapPoints, 4) && writeBytes(file, &r.meanDepthTrackedMapPoints, 4) &&
           writeBytes(file, &r.numMapPointCandidates, 4) && writeBytes(file, &r.meanDepthMapPointCandidates, 4);
}

// The name of the file number for a caller's format: exactly one conversion,
// of an unsigned integer, and a name that fits. False for anything else.
bool formatFileName(const char* format, size_t fileNumber, char (&name)[256]) {
    // The format is handed to snprintf with a single number, so it is parsed first: a second
    // conversion, or one such as %s, would read an argument that was not passed. In
    // "Call_%03lu.bin" the 0 is taken as a flag, 3 as the width, l sets LONG and u is accepted;
    // number 7 gives "Call_007.bin".
    if (format == nullptr) return false;
    int conversions = 0;
    enum { PLAIN, LONG } width = PLAIN;
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%') continue;
        ++p;
        // A doubled percent sign prints one character and takes no argument, so it does not count
        // as a conversion.
        if (*p == '%') continue;
        while (*p != '\0' && std::strchr("-+ #0", *p) != nullptr) ++p;
        while (*p >= '0' && *p <= '9') ++p;
        if (*p == '.') {
            ++p;
            while (*p >= '0' && *p <= '9') ++p;
        }
        width = PLAIN;
        // The short forms stay PLAIN, because their argument is still passed as an unsigned int;
        // snprintf itself then cuts the value to the short type.
        if (*p == 'h') {
            ++p;
            if (*p == 'h') ++p;
        } else if (*p == 'l') {
            width = LONG;
            ++p;
            if (*p == 'l') ++p;
        } else if (*p == 'z' || *p == 'j' || *p == 't') {
            width = LONG;
            ++p;
        }
        // The end of the string needs its own test, since strchr also finds the terminating zero
        // and would let a format that ends in the middle of a conversion pass. A width given as *
        // and the signed %d are refused here too.
        if (*p == '\0' || std::strchr("uxXo", *p) == nullptr) return false;
        ++conversions;
    }
    // A format with no conversion would give the same name for every number, so zero is refused as
    // well as two.
    if (conversions != 1) return false;
    // Every long form is 64 bits here; the plain ones take an unsigned int.
    const int n = width == LONG ? std::snprintf(name, sizeof name, format, static_cast<unsigned long long>(fileNumber))
                                : std::snprintf(name, sizeof name, format, static_cast<unsigned int>(fileNumber));
    // snprintf returns the length it needed: 255 characters still fit with the terminator, while
    // 256 or more mean a cut-off name, which could denote another file.
    return n >= 0 && size_t(n) < sizeof name;
}

}  // namespace

KeyframeCreatorSerializer::KeyframeCreatorSerializer() : fileNumber(0) {}

// fileName stays filled for the caller's own log lines. On success the caller must close the file;
// on failure the pointer is null and there is nothing to close. If number 4 cannot be opened, the
// next call writes number 5.
bool openFuncFileForWriting(KeyframeCreatorSerializer::FUNCTION_ID functionId, const char* writerName,
                            size_t& fileNumber, char (&fileName)[256], FILE*& file) {
    std::snprintf(fileName, sizeof fileName, KeyframeCreatorSerializer::FILE_NAME_FORMAT,
                  static_cast<unsigned long>(fileNumber));
    ++fileNumber;
    const ARFilePath path = {fileName, nullptr};
    // Truncating matters when the numbering has started again: without it, the tail of a longer
    // old recording would remain behind the new data.
    file = arFileOpen(&path, AR_FILE_WRITE | AR_FILE_CREATE | AR_FILE_TRUNCATE | AR_FILE_BINARY);
    if (file == nullptr) {
        AR_LOG_ERROR("KeyframeCreatorSerializer::%s(): Failed to open '%s'", writerName, fileName);
        return false;
    }
    if (!writeU32(file, uint32_t(functionId))) {
        AR_LOG_ERROR("KeyframeCreatorSerializer::%s(): Failed to write id to '%s'", writerName, fileName);
        std::fclose(file);
        file = nullptr;
        return false;
    }
    return true;
}

bool KeyframeCreatorSerializer::write_createInitialKeyframe(const InputFrameImages& images, const Pose& pose) {
    char name[256];
    FILE* file = nullptr;
    if (!openFuncFileForWriting(CREATE_INITIAL_KEYFRAME, kWriteInitial, fileNumber, name, file)) return false;
    // Holds the message of the first step that failed, with one %s for the file name. Each path
    // comes past the close below, and a file that was only partly written stays on disk under its
    // number.
    const char* failure = nullptr;
    if (!writeImages(file, images))
        failure = "KeyframeCreatorSerializer::write_createInitialKeyframe(): Failed to write images to '%s'";
    else if (!writePose(file, pose))
        failure = "KeyframeCreatorSerializer::write_createInitialKeyframe(): Failed to write pose to '%s'";
    // A close that cannot write the buffered tail is a short write too.
    if (std::fclose(file) != 0 && failure == nullptr)
        failure = "KeyframeCreatorSerializer::write_createInitialKeyframe(): Failed to write pose to '%s'";
    if (failure != nullptr) {
        AR_LOG_ERROR(failure, name);
        return false;
    }
    AR_LOG_INFO("KeyframeCreatorSerializer::write_createInitialKeyframe(): Wrote function call parameters to '%s'",
                name);
    return true;
}

// The map id is left unnamed because it is not stored: a replay puts the call on the map its
// caller names. Null tracking results make the recording fail, after the images have been written;
// null correspondences are written as an empty list.
bool KeyframeCreatorSerializer::write_addKeyframeWithoutDepthMap(const InputFrameImages& images,
                                                                 const void* trackingResults,
                                                                 const CorrespondenceVector* modelCorrs,
                                                                 const MapId&, bool addSynchronously) {
    char name[256];
    FILE* file = nullptr;
    if (!openFuncFileForWriting(ADD_KEYFRAME_WITHOUT_DEPTH_MAP, kWriteMono, fileNumber, name, file)) return false;
    // The pointer comes without its type, so nothing but the caller guarantees that it points to a
    // TrackingResults.
    const TrackingResults* results = static_cast<const TrackingResults*>(trackingResults);
    static const CorrespondenceVector none;
    // Stored as one byte of 0 or 1, so the size of a bool plays no part in the format.
    const uint8_t flag = addSynchronously ? 1 : 0;
    const char* failure = nullptr;
    if (!writeImages(file, images))
        failure = "KeyframeCreatorSerializer::write_addKeyframeWithoutDepthMap(): Failed to write images to '%s'";
    else if (results == nullptr || !writeResults(file, *results))
        failure =
            "KeyframeCreatorSerializer::write_addKeyframeWithoutDepthMap(): Failed to write tracking results to '%s'";
    else if (!writeRecords(file, modelCorrs != nullptr ? *modelCorrs : none))
        failure = "KeyframeCreatorSerializer::write_addKeyframeWithoutDepthMap(): Failed to modelCorrs to '%s'";
    else if (!writeBytes(file, &flag, 1))
        failure = "KeyframeCreatorSerializer::write_addKeyframeWithoutDepthMap(): Failed to addSynchronously to '%s'";
    if (std::fclose(file) != 0 && failure == nullptr)
        failure = "KeyframeCreatorSerializer::write_addKeyframeWithoutDepthMap(): Failed to addSynchronously to '%s'";
    if (failure != nullptr) {
        AR_LOG_ERROR(failure, name);
        return false;
    }
    AR_LOG_INFO(
        "KeyframeCreatorSerializer::write_addKeyframeWithoutDepthMap(): Wrote function call parameters to '%s'", name);
    return true;
}

// The returned file is positioned right behind the call kind and belongs to the caller, who must
// close it. On failure functionId keeps its old value.
FILE* KeyframeCreatorSerializer::openFuncFileForReading(size_t fileNumber, const char* nameFormat,
                                                        FUNCTION_ID& functionId, bool logOpenFailure) {
    char name[256];
    if (!formatFileName(nameFormat, fileNumber, name)) {
        AR_LOG_ERROR("KeyframeCreatorSerializer::openFuncFileForReading(): Invalid file name format '%s'",
                     nameFormat != nullptr ? nameFormat : "(null)");
        return nullptr;
    }
    const ARFilePath path = {name, nullptr};
    FILE* file = arFileOpen(&path, AR_FILE_READ | AR_FILE_BINARY);
    if (file == nullptr) {
        // The flag silences only this case, so a caller can try the next number to find the end of
        // a recording; a bad format or an unreadable kind is logged regardless.
        if (logOpenFailure) AR_LOG_ERROR("KeyframeCreatorSerializer::openFuncFileForReading(): Failed to open '%s'", name);
        return nullptr;
    }
    uint32_t id = 0;
    if (!readU32(file, id)) {
        AR_LOG_ERROR("KeyframeCreatorSerializer::openFuncFileForReading(): Failed to read id from '%s'", name);
        std::fclose(file);
        return nullptr;
    }
    // The kind is stored in 32 bits but the enum has 16, so the low half is taken. Values other
    // than 0 and 1 pass through here; the execute methods compare the kind with the one they
    // expect.
    functionId = FUNCTION_ID(id & 0xFFFFu);
    return file;
}

// The pyramid is set only after all images have been read, but on failure the list may already
// hold some of them. The levels show the list's images, so keep the list for as long as the
// pyramid is in use.
bool readInputFrameImages(FILE* file, ImagePyramid& pyramid, AR::Common::ImageConstPtrVector& list) {
    list.clear();
    uint32_t n = 0;
    // 16 bytes is an image's header, the least an entry can take: with 100 bytes left, a count
    // above 6 is refused.
    if (!readCount(file, 16, n)) return false;
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t header[4];
        if (!readBytes(file, header, sizeof header)) return false;
        const uint32_t width = header[0], height = header[1], bufferWidth = header[2], bufferHeight = header[3];
        // Formed in 64 bits, since 65536 by 65536 would be 0 in 32 bits. Both limits apply: 8192
        // by 8192 is exactly the 64 MiB allowed, while 16384 by 16384 passes the side limit and
        // fails on the bytes.
        const uint64_t bytes = uint64_t(bufferWidth) * bufferHeight;
        // The buffer holds the image, is of a size an image can have, and is in the file.
        const bool sane = width > 0 && height > 0 && width <= bufferWidth && height <= bufferHeight &&
                          bufferWidth <= KeyframeCreatorSerializer::MAX_IMAGE_SIDE &&
                          bufferHeight <= KeyframeCreatorSerializer::MAX_IMAGE_SIDE &&
                          bytes <= KeyframeCreatorSerializer::MAX_IMAGE_BYTES && bytes <= bytesLeft(file);
        // Created only after the checks, so the conversions to int stay within range and no memory
        // is asked for on the strength of a damaged header.
        AR::Common::Image* image =
            sane ? AR::Common::Image::create(AR::Common::Image::Size(int(width), int(height)),
                                             AR::Common::Image::Size(int(bufferWidth), int(bufferHeight)),
                                             AR::Common::PIXEL_FORMAT_GRAYSCALE, AR::Common::MEMORY_ALIGNMENT_16)
                 : nullptr;
        if (image == nullptr) {
            AR_LOG_ERROR("KeyframeCreatorSerializer::readInputFrameImages(): can't create an image - imgSize = %d x "
                         "%d, bufSize = %id x %d ",
                         int(width), int(height), int(bufferWidth), int(bufferHeight));
            return false;
        }
        // Takes hold before the pixels are read, so that the return on a short read lets the image
        // go.
        AR::Common::SmartPtr<const AR::Common::Image> held(image);
        // The file's rows are packed while the new image has its own stride, so they are placed
        // one by one; a single block read would shift each row when the two differ.
        for (uint32_t y = 0; y < bufferHeight; ++y) {
            if (!readBytes(file, image->getPixels() + int64_t(y) * image->getStride(), bufferWidth)) return false;
        }
        list.push_back(held);
    }
    // Further images stay in the list without a level: 10 images give 8 levels. The pyramid's
    // scale is not in the file and is set to one half.
    const uint32_t levels = n < 8 ? n : 8;
    pyramid.setNumLevels(levels);
    pyramid.setScale(0.5f);
    for (uint32_t i = 0; i < levels; ++i) pyramid.level(i).set(const_cast<AR::Common::Image*>(list[i].get()));
    return true;
}

// The pose is assigned only once all 48 bytes are in, so a short read leaves the caller's pose as
// it was.
bool KeyframeCreatorSerializer::readPose(FILE* file, Pose& pose) {
    float values[12];
    if (!readBytes(file, values, sizeof values)) return false;
    AR::Math::Matrix33F rotation;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) rotation.getItem(size_t(r), size_t(c)) = values[3 * r + c];
    pose = Pose(rotation, AR::Math::Vec3F(values[9], values[10], values[11]));
    return true;
}

// Reads in the order of writeResults. On false the results may be partly filled and should be
// dropped.
bool KeyframeCreatorSerializer::readTrackingResults(FILE* file, TrackingResults& r) {
    if (!readRecords(file, r.matchedMapPoints) || !readRecords(file, r.projectedPixelCoordsOfUntestedMapPoints) ||
        !readRecords(file, r.untestedVisibleMapPoints))
        return false;
    uint32_t n = 0;
    if (!readCount(file, sizeof(MapPointCandidate), n)) return false;
    r.mapPointCandidates.resize(n);
    // Read one at a time into raw bytes, so that the flag can be put right before it becomes a
    // bool: a stored 255 turns into 1. The remaining bytes of the record are taken over as they
    // are.
    for (uint32_t i = 0; i < n; ++i) {
        uint8_t raw[sizeof(MapPointCandidate)];
        if (!readBytes(file, raw, sizeof raw)) return false;
        // A flag byte other than 0 or 1 is no bool.
        raw[kPositionKnownByte] = raw[kPositionKnownByte] != 0 ? 1 : 0;
        std::memcpy(static_cast<void*>(&r.mapPointCandidates[i]), raw, sizeof raw);
    }
    return readRecords(file, r.currentImagePointsPixelCoordinates) && readBytes(file, &r.index, sizeof r.index) &&
           readPose(file, r.pose) && readBytes(file, &r.numTrackedMapPoints, 4) &&
           readBytes(file, &r.meanDepthTrackedMapPoints, 4) && readBytes(file, &r.numMapPointCandidates, 4) &&
           readBytes(file, &r.meanDepthMapPointCandidates, 4);
}

bool KeyframeCreatorSerializer::readCorrespondences(FILE* file, CorrespondenceVector& correspondences) {
    return readRecords(file, correspondences);
}

// True means that the file was read whole, not that a keyframe was made: the creator's answer is
// not looked at. With a null creator the file is just checked and passed over.
bool KeyframeCreatorSerializer::execute_createInitialKeyframe(const MapId& mapId, size_t& fileNumber,
                                                              const char* nameFormat, KeyframeCreator* creator,
                                                              const FrameInfo& frameInfo) {
    FUNCTION_ID id = CREATE_INITIAL_KEYFRAME;
    FILE* file = openFuncFileForReading(fileNumber, nameFormat, id, true);
    if (file == nullptr) return false;
    // The number stays unchanged on a wrong kind, so the caller can try the same file with the
    // other execute method.
    if (id != CREATE_INITIAL_KEYFRAME) {
        AR_LOG_ERROR("KeyframeCreatorSerializer::execute_createInitialKeyframe(): Invalid function id in file %zu",
                     fileNumber);
        std::fclose(file);
        return false;
    }
    ImagePyramid pyramid;
    AR::Common::ImageConstPtrVector images;
    if (!readInputFrameImages(file, pyramid, images)) {
        AR_LOG_ERROR("KeyframeCreatorSerializer::execute_createInitialKeyframe(): Failed reading images in file %zu",
                     fileNumber);
        std::fclose(file);
        return false;
    }
    Pose pose;
    if (!readPose(file, pose)) {
        AR_LOG_ERROR("KeyframeCreatorSerializer::read_creaexecute_createInitialKeyframeteInitialKeyframe(): Failed "
                     "reading pose from file %zu",
                     fileNumber);
        std::fclose(file);
        return false;
    }
    std::fclose(file);
    // The creator runs its usual checks, so the target map must still have no keyframes. With
    // serializeCalls set, the replayed call is itself recorded, under the numbering of the
    // creator's own serializer.
    if (creator != nullptr) {
        const InputFrameImages frame(pyramid, images);
        creator->createInitialKeyframe(mapId, frame, pose, frameInfo);
    }
    AR_LOG_INFO("KeyframeCreatorSerializer::execute_createInitialKeyframe(): Done with file %zu", fileNumber);
    ++fileNumber;
    return true;
}

// Same contract as execute_createInitialKeyframe, but the steps form one chain that keeps the
// first failure's message, so the file is closed in a single place for all outcomes.
bool KeyframeCreatorSerializer::execute_addKeyframeWithoutDepthMap(const MapId& mapId, size_t& fileNumber,
                                                                   const char* nameFormat, KeyframeCreator* creator,
                                                                   const FrameInfo& frameInfo) {
    FUNCTION_ID id = ADD_KEYFRAME_WITHOUT_DEPTH_MAP;
    FILE* file = openFuncFileForReading(fileNumber, nameFormat, id, true);
    if (file == nullptr) return false;
    const char* failure = nullptr;
    ImagePyramid pyramid;
    AR::Common::ImageConstPtrVector images;
    // Made on the heap behind a shared pointer because the creator's vector takes it in that form.
    TrackingResults::Ptr results = TrackingResults::makeTrackingResults();
    CorrespondenceVector correspondences;
    uint8_t flag = 0;
    if (id != ADD_KEYFRAME_WITHOUT_DEPTH_MAP)
        failure = "KeyframeCreatorSerializer::execute_addKeyframeWithoutDepthMap(): Invalid function id in file %zu";
    else if (!readInputFrameImages(file, pyramid, images))
        failure = "KeyframeCreatorSerializer::execute_addKeyframeWithoutDepthMap(): Failed reading images in file %zu";
    else if (!readTrackingResults(file, *results))
        failure = "KeyframeCreatorSerializer::execute_addKeyframeWithoutDepthMap(): Failed reading tracking results "
                  "from file %zu";
    else if (!readCorrespondences(file, correspondences))
        failure = "KeyframeCreatorSerializer::execute_addKeyframeWithoutDepthMap(): Failed reading model "
                  "correspondences from file %zu";
    else if (!readBytes(file, &flag, 1))
        failure = "KeyframeCreatorSerializer::execute_addKeyframeWithoutDepthMap(): Failed reading addSynchronously "
                  "from file %zu";
    std::fclose(file);
    if (failure != nullptr) {
        AR_LOG_ERROR(failure, fileNumber);
        return false;
    }
    if (creator != nullptr) {
        const InputFrameImages frame(pyramid, images);
        KeyframeCreator::TrackingResultsVector resultsVector;
        resultsVector.push_back(results);
        KeyframeCreator::CorrespondenceVectors corrs;
        // The file does not tell a null list from an empty one, as both have a count of 0; the
        // creator gets null for either and then hands no correspondences to the command.
        corrs.push_back(correspondences.size() > 0 ? &correspondences : nullptr);
        KeyframeCreator::FrameInfoVector frames;
        frames.push_back(frameInfo);
        // Calls the path without a depth map directly, past the choice made in addKeyframe. The
        // hold and force flags and the IMU data are not in the file, so they are passed as false
        // and empty; the correspondences therefore count only if addTargetCorrespondencesToMap is
        // set.
        creator->addKeyframeWithoutDepthMap(mapId, frame, resultsVector, IMUPreintegrator::Ptr(), corrs, false,
                                            false, frames, flag != 0);
    }
    AR_LOG_INFO("KeyframeCreatorSerializer::execute_addKeyframeWithoutDepthMap(): Done with file %zu", fileNumber);
    ++fileNumber;
    return true;
}

}  // namespace Mapper
}  // namespace SLAM
