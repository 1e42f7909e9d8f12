// The trackers' handle on the relocaliser, and the thread "SLAMRelocator".
// It owns a relocaliser and hands counted references to its feature-database
// and loop-detector faces to the mapping bridge, which passes them on to the
// mapper. A tracker that has lost its pose relocalises the current frame with
// relocate, on its own camera thread, or with relocateAsync, which hands a
// copy of camera 0's pyramid to the thread and is then polled once per frame
// until the answer is there.
//
// Threads: the tracker's camera thread calls every operation but work, which
// runs on "SLAMRelocator". mutex guards the request state, the failure flag,
// the pyramid copy and the frame count; the thread releases it while it
// relocalises, so relocateAsync never waits for a relocalisation, while
// relocate holds it throughout. getNumKeyframes and markMapPoints read the
// relocaliser's map under its feature-set lock, since the mapper updates it
// on its own threads.
#ifndef VIOMAP_SLAMRELOCATOR_H
#define VIOMAP_SLAMRELOCATOR_H

#include "VIO/VIOMapping/IVIORelocator.h"
#include "VIO/common/SensorFusionParameters.h"

#include "Relocator/Config_Vesko.h"
#include "Relocator/IFeatureDatabase.h"
#include "Relocator/ILoopDetector.h"
#include "Relocator/IRelocator.h"
#include "Relocator/Relocator.h"

#include "AR/CV/Image/ImagePyramid.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/Thread.h"
#include "AR/Common/Timing.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace VIOMap {

class SLAMRelocator : public VIO::IVIORelocator, public AR::Common::Thread {
public:
    // Values of the request state.
    enum State { IDLE = 0, REQUESTED = 1, ANSWERED = 2 };

    // Makes a relocaliser of its own; relocalisation uses relocator when it is
    // not null (not owned, it must outlive this object), else the own one.
    // The thread starts with init.
    explicit SLAMRelocator(Relocator::IRelocator* relocator);
    // Stops and joins the thread; the relocaliser lives on while the mapper
    // still holds one of its faces.
    ~SLAMRelocator() override;
    SLAMRelocator(const SLAMRelocator&) = delete;
    SLAMRelocator& operator=(const SLAMRelocator&) = delete;

    // Reads the "Vesko.Relocator" keys over the built-in values, initialises the
    // relocaliser and gives it camera 0. False when a value is present but
    // unparsable, or when the relocaliser does not initialise.
    bool init(const VIO::SensorFusionParameters& params, const VIO::FullStereoCameraCalibration& calib,
              const AR::Common::ConfigNode& config) override;
    Result relocate(const VIO::ImgPyramids& pyramids, float& inlierRatio, AR::Math::SE3<float>& pose,
                    Relocator::SourcePointIdVector& pointIds,
                    Relocator::SourcePointPos3DVector& pointPositions) override;
    Result relocateAsync(const VIO::ImgPyramids& pyramids, float& inlierRatio, AR::Math::SE3<float>& pose,
                         Relocator::SourcePointIdVector& pointIds,
                         Relocator::SourcePointPos3DVector& pointPositions) override;
    // Of the map's target; 0 without one. Called on the camera path: while the
    // mapper's threads hold the feature set's lock (a database update, a loop
    // test) it does not wait but gives the count it read last.
    int getNumKeyframes() const override;
    // True exactly for the ids whose point the map's target stores with a
    // position and not as an outlier; nothing changes without a target. While
    // the feature set's lock is held it does not wait: the ids of its last read
    // keep their marks, others are false.
    void markMapPoints(MapPointFlags& points) const override;

    AR::Common::SmartPtr<Relocator::IFeatureDatabase> getRelocatorFeatureDatabase() const;
    AR::Common::SmartPtr<Relocator::ILoopDetector> getLoopDetector() const;

    void leave() override;

    // For the tests.
    Relocator::Relocator* getRelocator() const { return mRelocator.get(); }
    const Relocator::Config_Vesko& getConfig() const { return mConfig; }
    int getState() const;

protected:
    void work() override;
    // The relocaliser's own initialisation.
    virtual bool initRelocator(const Relocator::Config_Vesko& config);

private:
    // The map's target, under the feature-set lock held by the caller; null
    // when there is none.
    const Relocator::Target* findTarget() const;
    // Relocalises camera 0 of pyramids on this thread, under mutex; false
    // when the frame has no camera 0 image.
    bool relocateHere(const VIO::ImgPyramids& pyramids);
    // Under mutex, with the state ANSWERED: the answer, once the minimum wait
    // is over; the state then goes back to IDLE.
    Result answer(float& inlierRatio, AR::Math::SE3<float>& pose, Relocator::SourcePointIdVector& pointIds,
                  Relocator::SourcePointPos3DVector& pointPositions);

    AR::Common::SmartPtr<Relocator::Relocator> mRelocator;
    Relocator::IRelocator* mIRelocator;
    Relocator::Config_Vesko mConfig;
    VIO::SensorFusionParameters::RelocatorParams mParams;
    int relocatorState;
    bool relocationFailed;
    mutable std::mutex mutex;
    std::condition_variable condition;
    AR::CV::ImagePyramid<unsigned char, 8> pyramid;
    AR::Common::Timing mTiming;
    uint32_t numFramesRelocating;
    // The count getNumKeyframes read last under the feature set's lock.
    mutable std::atomic<int> lastNumKeyframes;
    // The marks markMapPoints gave last under that lock, and whether the map
    // had a target then; the camera thread's alone.
    mutable MapPointFlags lastMarks;
    mutable bool lastMarksHadTarget;
};

}  // namespace VIOMap

#endif
