/*
 * Finds the camera pose again from camera 0's image, either in the caller's thread (relocate) or
 * in a worker thread (relocateAsync and work). Both paths share one state that goes from IDLE to
 * REQUESTED to ANSWERED and back, guarded by one mutex, and both hand the result out through
 * answer; the caller repeats its call while it gets AGAIN. The asynchronous path needs a
 * successful init first, since that starts the worker. Keyframe count and map point marks come
 * from the feature set of mRelocator, under that set's own lock.
 */
#include "VIOMap/SLAMRelocator.h"

#include "Relocator/ConfigDefault.h"
#include "Relocator/ConfigFromXML.h"
#include "Relocator/FeatureSet.h"
#include "Relocator/Target.h"

#include "VIO/rig/FullStereoCameraCalibration.h"
#include "VIO/common/ImgPyramids.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"

#include <cstddef>

namespace VIOMap {

namespace {

// Camera 0 of the frame: the only one relocalised.
const int kCameraIdx = 0;

// Camera 0's image, which relocalisation needs; reported when missing.
bool hasCameraZero(const VIO::ImgPyramids& pyramids) {
    if (pyramids.numImgPyramids() == 0) {
        AR::Common::logError("index<current_size", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    if (!pyramids.isAvailable(kCameraIdx)) {
        AR::Common::logError("isAvailable(cameraIdx)", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return false;
    }
    return true;
}

// Both outputs take the source's length, then its elements.
template <class VECTOR>
void copyInto(const VECTOR& source, VECTOR& target) {
    target.resize(source.size());
    for (uint32_t i = 0; i < source.size(); ++i) target[i] = source[i];
}

}  // namespace

// A null relocator makes the object answer with its own mRelocator. If another is given, that one
// runs the searches, while init and the feature set still belong to mRelocator.
SLAMRelocator::SLAMRelocator(Relocator::IRelocator* relocator)
    : AR::Common::Thread(AR_THREAD_PRIORITY_DEFAULT),
      mRelocator(new Relocator::Relocator()),
      mIRelocator(relocator),
      relocatorState(IDLE),
      relocationFailed(false),
      numFramesRelocating(0),
      lastNumKeyframes(0),
      lastMarksHadTarget(false) {
    if (!mIRelocator) mIRelocator = mRelocator.get();
    pyramid.setNumLevels(4);
    pyramid.setScale(0.5f);
    setName("SLAMRelocator");
}

// The exit flag is set under the mutex so that the worker cannot test its wait condition, miss the
// flag and sleep through the notification. The wait for the thread follows once the lock is
// released, because the worker needs the mutex to leave its wait, and it comes before the
// relocaliser is dropped, because a running search may still use it.
SLAMRelocator::~SLAMRelocator() {
    {
        std::lock_guard<std::mutex> held(mutex);
        AR::Common::Thread::leave();
        condition.notify_all();
    }
    waitUntilStopped();
    mRelocator.reset();
}

// The defaults are set first and the configuration node's values go on top, so a key left out
// keeps its default. A second call on a running object keeps the thread it has.
bool SLAMRelocator::init(const VIO::SensorFusionParameters& params, const VIO::FullStereoCameraCalibration& calib,
                         const AR::Common::ConfigNode& config) {
    mParams = params.Relocator;
    Relocator::Config_Vesko defaults;
    Relocator::ConfigDefault().set(defaults);
    mConfig = defaults;
    Relocator::ConfigFromXML fromXML;
    fromXML.setExternalConfigNode(&config);
    if (!fromXML.set(mConfig)) return false;
    // A relocaliser without its database cannot answer: the tracker must not
    // start as if it could.
    if (!initRelocator(mConfig)) return false;
    mRelocator->getCamera() = calib[0].getIntrinsics();
    if (!isRunning()) start();
    return true;
}

bool SLAMRelocator::initRelocator(const Relocator::Config_Vesko& config) { return mRelocator->init(config); }

bool SLAMRelocator::relocateHere(const VIO::ImgPyramids& pyramids) {
    return hasCameraZero(pyramids) && mIRelocator->relocate(pyramids.getImgPyramid(kCameraIdx));
}

// Searches with the mutex held, so getState waits until the search ends. A call that finds
// ANSWERED does not search again and ignores its pyramids: it fetches a result that the minimum
// delay held back.
VIO::IVIORelocator::Result SLAMRelocator::relocate(const VIO::ImgPyramids& pyramids, float& inlierRatio,
                                                   AR::Math::SE3<float>& pose,
                                                   Relocator::SourcePointIdVector& pointIds,
                                                   Relocator::SourcePointPos3DVector& pointPositions) {
    std::lock_guard<std::mutex> held(mutex);
    if (relocatorState == IDLE) {
        numFramesRelocating = 0;
        relocatorState = REQUESTED;
    }
    if (relocatorState == REQUESTED) {
        relocationFailed = !relocateHere(pyramids);
        relocatorState = ANSWERED;
    }
    return answer(inlierRatio, pose, pointIds, pointPositions);
}

VIO::IVIORelocator::Result SLAMRelocator::relocateAsync(const VIO::ImgPyramids& pyramids, float& inlierRatio,
                                                        AR::Math::SE3<float>& pose,
                                                        Relocator::SourcePointIdVector& pointIds,
                                                        Relocator::SourcePointPos3DVector& pointPositions) {
    std::lock_guard<std::mutex> held(mutex);
    AR_LOG_DEBUG("RelocatorState %d numFramesRelocating=%zu", relocatorState, size_t(numFramesRelocating));
    if (relocatorState == IDLE) {
        if (!hasCameraZero(pyramids)) return FAILED;
        pyramid.clone(pyramids.getImgPyramid(kCameraIdx));
        numFramesRelocating = 0;
        // Notifying before the state is set works because the mutex is still held: the woken
        // worker can test the state only after this call has released it.
        condition.notify_one();
        relocatorState = REQUESTED;
        return AGAIN;
    }
    if (relocatorState == REQUESTED) {
        // Frames spent waiting for the worker count towards the minimum delay too.
        ++numFramesRelocating;
        return AGAIN;
    }
    return answer(inlierRatio, pose, pointIds, pointPositions);
}

// Needs the mutex held and the state ANSWERED. The frame is counted before the delay is tested:
// with a minimum of 3, a synchronous search returns AGAIN at counts 1 and 2 and delivers on the
// third call. The outputs are written on SUCCESS and left alone otherwise.
VIO::IVIORelocator::Result SLAMRelocator::answer(float& inlierRatio, AR::Math::SE3<float>& pose,
                                                 Relocator::SourcePointIdVector& pointIds,
                                                 Relocator::SourcePointPos3DVector& pointPositions) {
    ++numFramesRelocating;
    if (mParams.minWaitDelayBeforeRelocatorReturns > numFramesRelocating) return AGAIN;
    // Going back to IDLE before the outcome is looked at lets the next call start a new search
    // after a failure as well as after a success.
    relocatorState = IDLE;
    if (relocationFailed) return FAILED;
    const Relocator::IRelocator::RelocatedPoseVector& poses = mIRelocator->getRelocatedPoses();
    if (poses.empty()) {
        // A relocaliser that reports a pose must give one; without it there is
        // nothing to hand out.
        AR::Common::logError("!poses.empty()", __FILE__, __PRETTY_FUNCTION__, __LINE__);
        return FAILED;
    }
    pose = poses[0].second;
    copyInto(mIRelocator->getPoseEstimationInliers(), pointIds);
    copyInto(mIRelocator->getPoseEstimationInlierPos3Ds(), pointPositions);
    inlierRatio = mIRelocator->getInlierRatio();
    return SUCCESS;
}

const Relocator::Target* SLAMRelocator::findTarget() const {
    Relocator::FeatureSet* set = mRelocator ? mRelocator->getFeatureSet() : nullptr;
    return set ? set->getTarget(Relocator::TargetIdentifier()) : nullptr;
}

int SLAMRelocator::getNumKeyframes() const {
    if (!mRelocator) return 0;
    Relocator::FeatureSet* set = mRelocator->getFeatureSet();
    if (!set) return 0;
    // The mapper holds the lock for whole database updates and loop tests: the
    // count of the last read stands until the set is free again.
    if (!set->getLock().tryLock()) return lastNumKeyframes.load(std::memory_order_relaxed);
    const Relocator::Target* target = findTarget();
    const int count = target ? int(target->keyframes.size()) : 0;
    set->getLock().unlock();
    lastNumKeyframes.store(count, std::memory_order_relaxed);
    return count;
}

// Fills in the flags of the ids the caller has put into points. If the set is free but has no
// target, the flags stay as the caller set them, and lastMarksHadTarget makes a later call that
// finds the set busy do the same.
void SLAMRelocator::markMapPoints(MapPointFlags& points) const {
    if (!mRelocator) return;
    Relocator::FeatureSet* set = mRelocator->getFeatureSet();
    if (!set) return;
    // As the keyframe count: the frame does not wait for a database update or
    // a loop test; the marks read last stand, and an id not asked about then
    // is not known yet.
    if (!set->getLock().tryLock()) {
        if (!lastMarksHadTarget) return;
        for (MapPointFlags::iterator it = points.begin(); it != points.end(); ++it) {
            const MapPointFlags::const_iterator known = lastMarks.find(it->first);
            it->second = known != lastMarks.end() && known->second;
        }
        return;
    }
    const Relocator::Target* target = findTarget();
    if (target) {
        const Relocator::SourcePointStorage::PointVector& stored = target->points.getPoints();
        const uint32_t valid =
            Relocator::SourcePointStorage::FLAG_POSITION_STORED | Relocator::SourcePointStorage::FLAG_NOT_OUTLIER;
        // The id serves as an index into the stored points, so it is checked against their number
        // first. Both bits are required: a stored position without FLAG_NOT_OUTLIER gives false.
        for (MapPointFlags::iterator it = points.begin(); it != points.end(); ++it)
            it->second = it->first < stored.size() && (stored[it->first].flags & valid) == valid;
    }
    set->getLock().unlock();
    lastMarksHadTarget = target != nullptr;
    // The remembered marks are replaced, not merged, so an id missing from this call reads as
    // false in a following call that finds the set busy.
    lastMarks.clear();
    if (!target) return;
    for (MapPointFlags::const_iterator it = points.begin(); it != points.end(); ++it) lastMarks.insert(*it);
}

AR::Common::SmartPtr<Relocator::IFeatureDatabase> SLAMRelocator::getRelocatorFeatureDatabase() const {
    return AR::Common::SmartPtr<Relocator::IFeatureDatabase>(mRelocator.get());
}

AR::Common::SmartPtr<Relocator::ILoopDetector> SLAMRelocator::getLoopDetector() const {
    return AR::Common::SmartPtr<Relocator::ILoopDetector>(mRelocator.get());
}

int SLAMRelocator::getState() const {
    std::lock_guard<std::mutex> held(mutex);
    return relocatorState;
}

void SLAMRelocator::leave() {
    std::lock_guard<std::mutex> held(mutex);
    AR::Common::Thread::leave();
    condition.notify_all();
}

void SLAMRelocator::work() {
    const int priority = getPriorityValue() + 3;
    setPriorityValue(unsigned(priority));
    AR_LOG_DEBUG("SLAMRelocator::work()  started.  priority: %d", priority);
    for (;;) {
        {
            std::unique_lock<std::mutex> held(mutex);
            // The condition is tested before sleeping, so a request made before the thread got
            // here is not lost. On exit a request still pending is dropped.
            condition.wait(held, [this] { return exitASAP() || relocatorState == REQUESTED; });
            if (exitASAP()) return;
        }
        // The pyramid is the thread's own while the state stays REQUESTED.
        mTiming.beginSection(true);
        const bool found = mIRelocator->relocate(pyramid);
        mTiming.endSection();
        {
            std::lock_guard<std::mutex> held(mutex);
            // State and outcome change under one lock, so answer cannot see ANSWERED together with
            // the outcome of an earlier search.
            relocatorState = ANSWERED;
            relocationFailed = !found;
        }
        AR_LOG_DEBUG("relocateTime = %f", double(mTiming.getDurationMilliseconds(false)));
    }
}

}  // namespace VIOMap
