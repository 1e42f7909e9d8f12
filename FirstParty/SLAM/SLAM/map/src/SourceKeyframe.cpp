/*
 * Stores one keyframe of the map: its pose in both directions, its images, and its observations of
 * map points. The create that takes a camera draws on a shared pool and may only reference the
 * caller's images; finalize later replaces those references with the keyframe's own copies and
 * turns depth into float metres. Observations sit in a vector, backed by an index from map point
 * to position, a sorted set of inlier points and an inlier counter, and the methods that add,
 * remove or relabel observations must keep all four in step. getInstance clears the object and
 * hands it back to the pool.
 */
#include "SLAM/map/SourceKeyframe.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/PixelFormat.h"

#include <cstring>

namespace SLAM {

AR::Common::TypePool<SourceKeyframe, AR::Common::Mutex> SourceKeyframe::s_typePool;

namespace {

const float kMillimetresToMetres = 0.001f;

}  // namespace

// The all-ones time stamps are placeholders. The clear call at the end replaces the creation time
// with the current time, while imageTimeStamp keeps its placeholder until a create sets it.
SourceKeyframe::SourceKeyframe()
    : revision(0),
      imageTimeStamp(AR::Common::TimeStamp::fromNanoSeconds(~uint64_t(0))),
      creationTimeStamp(AR::Common::TimeStamp::fromNanoSeconds(~uint64_t(0))),
      constant(false),
      cameraImageBorrowed(false),
      stereoRightImageBorrowed(false),
      depthImageBorrowed(false),
      colorImageBorrowed(false),
      finalized(false),
      flags(0),
      numInlierObservations(0),
      camera(nullptr),
      cameraIndex(0),
      keyframeGroupId(0),
      meanDepth(0.0f) {
    clear();
}

SourceKeyframe::~SourceKeyframe() {}

SourceKeyframe::Ptr SourceKeyframe::create(const ImagePyramid& pyramid, const AR::Common::ImageConstPtrVector& images,
                                           const Camera& camera, size_t cameraIndex, const Pose& pose,
                                           IMUPreintegrator::Ptr imu, const KeyframeId& id) {
    SourceKeyframe* keyframe = s_typePool.getNewObject();
    if (!keyframe) {
        AR::Common::logError("k", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return Ptr();
    }
    // Owned by a Ptr from here, so the keyframe is released if a later step throws.
    Ptr result(keyframe);
    if (images.size() > 0) {
        // When images are passed in, they are referenced rather than copied and the pyramid
        // supplies just the time stamp. The flag tells finalize to make the copy.
        keyframe->cameraImage = wrapImages(images, pyramid.getDataTimestamp());
        keyframe->cameraImageBorrowed = true;
    } else {
        keyframe->cameraImage = ImageStack::create(pyramid);
    }
    keyframe->id = id;
    keyframe->setPose(pose);
    keyframe->creationTimeStamp = AR::Common::TimeStamp::current();
    // Held as a plain pointer, so the caller's camera must outlive its use through this keyframe.
    keyframe->camera = &camera;
    keyframe->cameraIndex = static_cast<uint32_t>(cameraIndex);
    keyframe->imuPreintegrator = imu;
    keyframe->imageTimeStamp = pyramid.getDataTimestamp();
    return result;
}

SourceKeyframe::Ptr SourceKeyframe::create(const ImagePyramid& pyramid, const Pose& pose, IMUPreintegrator::Ptr imu,
                                           KeyframeId& id, AR::Common::TimeStamp creationTime, unsigned int flags,
                                           int keyframeGroupId, unsigned int numInlierObservations) {
    // This variant takes creation time, flags, group and inlier count from the caller. It sets no
    // camera and no image time stamp, so getIntrinsicCamera is not usable on its result.
    Ptr keyframe(new SourceKeyframe());
    keyframe->cameraImage = ImageStack::create(pyramid);
    keyframe->id = id;
    keyframe->setPose(pose);
    keyframe->creationTimeStamp = creationTime;
    keyframe->flags = flags;
    keyframe->keyframeGroupId = keyframeGroupId;
    keyframe->numInlierObservations = numInlierObservations;
    keyframe->imuPreintegrator = imu;
    return keyframe;
}

AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_ThreadSafe>* SourceKeyframe::getInstance() {
    // Clearing before the return drops the image and preintegrator references now rather than at
    // the next reuse. After returnObject another thread may receive this object, so no member may
    // be touched any more.
    clear();
    s_typePool.returnObject(this);
    return nullptr;
}

// Resets what a reused keyframe must not inherit. The id, poses, camera, camera index and image
// time stamp are left alone, so the pooled create has to assign each of them; a new member needs a
// reset in one of the two places.
void SourceKeyframe::clear() {
    flags = 0;
    constant = false;
    numInlierObservations = 0;
    revision = 0;
    creationTimeStamp = AR::Common::TimeStamp::current();
    cameraImageBorrowed = false;
    stereoRightImageBorrowed = false;
    depthImageBorrowed = false;
    colorImageBorrowed = false;
    finalized = false;
    observations.clear();
    keyframeGroupId = 0;
    observationIndex.clear();
    inlierMapPoints.clear();
    icpFeatures.reset();
    cameraImage.reset();
    stereoRightImage.reset();
    depthImage.reset();
    colorImage.reset();
    imuPreintegrator.reset();
    meanDepth = 0.0f;
}

SourceKeyframe::ImageStackPtr SourceKeyframe::wrapImages(const AR::Common::ImageConstPtrVector& images,
                                                         AR::Common::TimeStamp time) {
    ImageStackPtr stack(new ImageStack());
    // More images than levels is reported here and the stack keeps its size.
    stack->resize(images.size());
    const uint32_t levels = images.size() < ImageStack::MAX_LEVELS ? images.size() : ImageStack::MAX_LEVELS;
    // Sets the size to the capped count, so the loop below never indexes past the stack or the
    // image list.
    stack->resize(levels);
    for (uint32_t i = 0; i < levels; ++i) {
        // The level keeps a reference to the image; its pixels are only read.
        (*stack)[i].set(const_cast<AR::Common::Image*>(images[i].get()));
        (*stack)[i].setDataTimestamp(time);
    }
    return stack;
}

SourceKeyframe::ImageConstPtr SourceKeyframe::copyImage(const AR::Common::Image& image) {
    AR::Common::Image* copy =
        AR::Common::Image::create(image.getSize(), image.getFormat(), AR::Common::MEMORY_ALIGNMENT_16);
    // An empty pointer reports that no image could be created.
    if (!copy) return ImageConstPtr();
    ImageConstPtr result(copy);
    copy->copyPixels(&image);
    return result;
}

void SourceKeyframe::cloneCameraImage(const ImagePyramid& pyramid) {
    // An existing stack is refilled in place, so whoever already holds a pointer to it sees the
    // new contents.
    if (!cameraImage) cameraImage = ImageStackPtr(new ImageStack());
    cameraImage->copyFrom(pyramid);
}

void SourceKeyframe::clearCameraImage() {
    ImagePyramid empty;
    // Overwrites the stack with four blank levels instead of releasing it. The pointer stays set,
    // so a null test alone does not tell whether there is an image.
    empty.setNumLevels(4);
    cloneCameraImage(empty);
}

bool SourceKeyframe::isCamerImageEmpty() const {
    if (!cameraImage || cameraImage->size() == 0) return true;
    const ImageStack::Level& first = (*cameraImage)[0];
    // One zero dimension is enough: a 640 by 0 level counts as empty.
    return first.size().getItem(0) == 0 || first.size().getItem(1) == 0;
}

void SourceKeyframe::getImagePyramid(ImagePyramid& out) const {
    const uint32_t stackLevels = cameraImage ? cameraImage->size() : 0;
    // At most eight levels are copied out; without a camera image the result has zero levels.
    const uint32_t levels = stackLevels < 8 ? stackLevels : 8;
    out.setNumLevels(levels);
    out.setScale(0.5f);
    for (uint32_t i = 0; i < levels; ++i) ImageStack::copyLevel((*cameraImage)[i], out.level(i));
}

void SourceKeyframe::setDepthImage(const AR::Common::Image* image) {
    depthImage = image;
    // The keyframe shares the image without copying its pixels, so the caller must leave them
    // unchanged until finalize has run. Passing null removes the image and the mark.
    depthImageBorrowed = image != nullptr;
}

void SourceKeyframe::setColorImage(const AR::Common::Image* image) {
    colorImage = image;
    colorImageBorrowed = image != nullptr;
}

// Makes the same choice as the pooled create: given images are wrapped and marked for copying in
// finalize, otherwise the stack is built from the pyramid.
void SourceKeyframe::setStereoRightImage(const ImagePyramid& pyramid, const AR::Common::ImageConstPtrVector& images) {
    if (images.size() == 0) {
        stereoRightImage = ImageStack::create(pyramid);
    } else {
        stereoRightImage = wrapImages(images, pyramid.getDataTimestamp());
        stereoRightImageBorrowed = true;
    }
}

bool SourceKeyframe::makeDepthImageFloat() {
    // Having no depth image counts as success, as does one already in float, so repeated calls are
    // harmless.
    if (!depthImage || depthImage->getFormat() == AR::Common::PIXEL_FORMAT_DEPTH_FLOAT) return true;
    if (depthImage->getFormat() != AR::Common::PIXEL_FORMAT_DEPTH_USHORT) {
        AR_LOG_ERROR("SourceKeyframe::makeDepthImageFloat(): Depth image is in unsupported format");
        return false;
    }
    const AR::Common::Image::Size size = depthImage->getSize();
    AR::Common::Image* metres =
        AR::Common::Image::create(size, AR::Common::PIXEL_FORMAT_DEPTH_FLOAT, AR::Common::MEMORY_ALIGNMENT_16);
    // On failure the depth image stays in its old format, since it is replaced only after the
    // whole conversion is done.
    if (!metres) return false;
    ImageConstPtr converted(metres);
    const int width = size.getItem(0);
    const int height = size.getItem(1);
    for (int y = 0; y < height; ++y) {
        // Rows are found by stride because they may be padded beyond the pixel width. Widening y
        // first keeps the product from overflowing int on large images.
        const uint8_t* source = depthImage->getPixels() + static_cast<ptrdiff_t>(y) * depthImage->getStride();
        uint8_t* target = metres->getPixels() + static_cast<ptrdiff_t>(y) * metres->getStride();
        for (int x = 0; x < width; ++x) {
            uint16_t millimetres;
            // memcpy avoids assuming that the byte pointer is aligned for a 16-bit read.
            std::memcpy(&millimetres, source + 2 * x, sizeof(millimetres));
            // A stored 1500 becomes 1.5, the maximum 65535 becomes about 65.5, and 0 stays 0.
            const float value = static_cast<float>(millimetres) * kMillimetresToMetres;
            std::memcpy(target + 4 * x, &value, sizeof(value));
        }
    }
    depthImage = converted;
    return true;
}

bool SourceKeyframe::finalize(bool keepDepth, bool keepColor) {
    // The copying happens once until clear resets the flag. An image set after that stays a shared
    // reference, so the setters belong before the first finalize.
    if (!finalized) {
        if (cameraImageBorrowed) {
            if (cameraImage) cameraImage = ImageStack::create(*cameraImage);
            cameraImageBorrowed = false;
        }
        if (stereoRightImageBorrowed) {
            if (stereoRightImage) stereoRightImage = ImageStack::create(*stereoRightImage);
            stereoRightImageBorrowed = false;
        }
        // Depth survives only if the caller asks for it and it was set through setDepthImage;
        // otherwise the reference is dropped. finalize(true, false) therefore copies depth and
        // releases colour.
        if (keepDepth && depthImageBorrowed && depthImage) {
            depthImage = copyImage(*depthImage);
        } else {
            depthImage.reset();
        }
        depthImageBorrowed = false;
        if (keepColor && colorImageBorrowed && colorImage) {
            colorImage = copyImage(*colorImage);
        } else {
            colorImage.reset();
        }
        colorImageBorrowed = false;
        finalized = true;
    }
    // Runs on every call, finalized or not, so an unsupported depth format makes each call return
    // false.
    return makeDepthImageFloat();
}

void SourceKeyframe::addObservation(const Observation& observation) {
    const uint32_t pointUniqueId = observation.mapPointId.uniqueId.get();
    // Must come before push_back: with three observations stored, size() is 3, which is the slot
    // the new one will take. A second observation of the same point takes over the index entry, so
    // lookups then find the newer one.
    observationIndex[pointUniqueId] = observations.size();
    observations.push_back(observation);
    if (observation.isInlier) {
        ++numInlierObservations;
        inlierMapPoints.insert(pointUniqueId);
    }
}

void SourceKeyframe::reserveObservations(uint32_t count) { observations.reserve(count); }

bool SourceKeyframe::findObservation(const MapPointId& mapPointId, uint32_t& index) const {
    const AR::Common::FlatMap<uint32_t, uint32_t>::const_iterator found =
        observationIndex.find(mapPointId.uniqueId.get());
    // On a miss index is left unwritten, so callers must test the result before using it.
    if (found == observationIndex.end()) return false;
    index = found->second;
    return true;
}

bool SourceKeyframe::removeObservation(const MapPointId& mapPointId) {
    const uint32_t pointUniqueId = mapPointId.uniqueId.get();
    uint32_t index;
    if (!findObservation(mapPointId, index)) {
        AR_LOG_ERROR("SourceKeyframe::removeObservation(): keyframe %d cannot find an observation for map point %d",
                     static_cast<int>(id.uniqueId.get()), static_cast<int>(pointUniqueId));
        return false;
    }
    AR_ASSERT(index<observations.size());
    if (index >= observations.size()) return false;
    // The inlier flag has to be read before the erase below removes the entry.
    if (observations[index].isInlier) --numInlierObservations;
    inlierMapPoints.erase(pointUniqueId);
    observations.erase(observations.begin() + index);
    // Erasing shifts the later entries down, so their stored positions are stale: removing
    // position 1 of four moves 2 and 3 to 1 and 2. The index is rebuilt in full, which makes
    // removal linear in the number of observations.
    observationIndex.clear();
    for (uint32_t i = 0; i < observations.size(); ++i) observationIndex[observations[i].mapPointId.uniqueId.get()] = i;
    return true;
}

bool SourceKeyframe::setObservationInlier(const MapPointId& mapPointId, const ObservationId& observationId,
                                          bool inlier) {
    const uint32_t pointUniqueId = mapPointId.uniqueId.get();
    uint32_t obsVecIdx;
    if (!findObservation(mapPointId, obsVecIdx)) {
        AR_LOG_ERROR("SourceKeyframe::setObservationInlier(): keyframe %d does not have an observation for map point %d",
                     static_cast<int>(id.uniqueId.get()), static_cast<int>(pointUniqueId));
        return false;
    }
    AR_ASSERT(obsVecIdx<observations.size());
    if (obsVecIdx >= observations.size()) return false;
    Observation& stored = observations[obsVecIdx];
    // The map point alone is not enough: the observation id must match as well, so a caller
    // holding an outdated id cannot relabel the observation that is stored now.
    if (stored.observationId != observationId) {
        AR_LOG_ERROR("SourceKeyframe::setObservationInlier(): keyframe %d has an observation for map point %d, but with "
                     "a different observation id (has %d, looked for is %d)",
                     static_cast<int>(id.uniqueId.get()), static_cast<int>(pointUniqueId),
                     static_cast<int>(stored.observationId.uniqueId.get()),
                     static_cast<int>(observationId.uniqueId.get()));
        return false;
    }
    if (inlier) {
        inlierMapPoints.insert(pointUniqueId);
    } else {
        inlierMapPoints.erase(pointUniqueId);
    }
    // The counter moves only on a real change, so marking the same observation as an inlier twice
    // counts it once. The set operations above can be repeated without effect.
    if (stored.isInlier != inlier) {
        stored.isInlier = inlier;
        if (inlier) {
            ++numInlierObservations;
        } else {
            --numInlierObservations;
        }
    }
    return true;
}

bool SourceKeyframe::getObservations(const AR::Common::BitField& selection, ObservationVector& out) const {
    // The selection needs exactly one bit per observation, in vector order; on a mismatch out is
    // left untouched.
    if (selection.size() != observations.size()) {
        AR::Common::logError("false", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    for (uint32_t i = 0; i < observations.size(); ++i) {
        // Appends without clearing out, so results can be gathered over several calls. Bits 1, 0,
        // 1 add observations 0 and 2.
        if (selection.get(i)) out.push_back(observations[i]);
    }
    return true;
}

uint32_t SourceKeyframe::countCommonMapPoints(const SourceKeyframe& other) const {
    if (&other == this) return numInlierObservations;
    const AR::Common::Set<uint32_t>& mine = inlierMapPoints;
    const AR::Common::Set<uint32_t>& theirs = other.inlierMapPoints;
    if (mine.empty() || theirs.empty()) return 0;
    // The sets are sorted, so {2, 5} and {7, 9} are known to be disjoint from 5 < 7 alone. The
    // empty test above must come first, because end() - 1 needs at least one element.
    if (*(mine.end() - 1) < *theirs.begin() || *(theirs.end() - 1) < *mine.begin()) return 0;
    uint32_t common = 0;
    AR::Common::Set<uint32_t>::const_iterator a = mine.begin();
    AR::Common::Set<uint32_t>::const_iterator b = theirs.begin();
    // Walks both sorted sets once, always advancing the side with the smaller id. For {2, 5, 9}
    // and {5, 9, 11} it skips 2, then matches 5 and 9, giving 2.
    while (a != mine.end() && b != theirs.end()) {
        if (*a < *b) {
            ++a;
        } else if (*b < *a) {
            ++b;
        } else {
            ++common;
            ++a;
            ++b;
        }
    }
    return common;
}

// Pose and inverse pose must change together, so both are written here and in setInversePose.
// Neither setter changes the revision, which is what SourceAnchor::update compares to notice a
// moved keyframe.
void SourceKeyframe::setPose(const Pose& p) {
    pose = p;
    inversePose = p.inverse();
}

void SourceKeyframe::setInversePose(const Pose& p) {
    inversePose = p;
    pose = p.inverse();
}

const Camera* SourceKeyframe::getIntrinsicCamera() const {
    // The camera is set by the pooled create alone; elsewhere it keeps the null from the
    // constructor.
    AR_ASSERT(camera != nullptr);
    return camera;
}

}  // namespace SLAM
