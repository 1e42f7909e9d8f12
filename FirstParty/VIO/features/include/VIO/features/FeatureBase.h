// The common part of every tracked image feature (in-state, out-of-state, map
// and slice features): one track per camera for the current frame, the single
// stored observation used to warp the feature's appearance, its 3-D location in
// the spatial frame, its identity and counters. Fixed-size storage throughout;
// features have no lock and are worked on by one thread at a time.
#ifndef VIO_FEATUREBASE_H
#define VIO_FEATUREBASE_H

#include <cstdint>

#include "AR/Common/SmallVector.h"
#include "AR/Common/String.h"
#include "AR/Common/Vector.h"
#include "AR/Common/TimeStamp.h"
#include "VIO/features/DepthEst.h"
#include "VIO/common/FrameId.h"
#include "VIO/features/Observation.h"
#include "VIO/features/PointWithCov.h"
#include "VIO/common/SensorFusionTypes.h"

namespace VIO {

class ImgPyramid8UWithIdx;
class ImgPyramids;

// Both components good numbers in [0, 10000).
bool isInit(const V2& p);

class FeatureBase {
public:
    // The feature in one camera for the current frame.
    class TrackInOneCamera {
    public:
        TrackInOneCamera() { clear(); }

        void clear();
        // Starts a track at m; the depth estimate is kept.
        void init(const PointWithCov& m);
        void prepareForNewFrame(const FrameId& frameId, const V2& predictedloc, bool inView);
        void applyNewMeasurementInternal(const PointWithCov& measLoc, bool status, bool clipped, int id);
        void setDepthEstimate(const DepthEst& newDepth);

        const V2& getCurrentPredictedLocationPix() const { return mPredictedLocationPix; }
        void setPredictedLocationPix(const V2& p) { mPredictedLocationPix = p; }
        const V2& getLastLocationPix() const { return mLastLocationPix; }
        const PointWithCov& getCurrentMeasurement() const;
        // The covariance of the last measurement, kept while the next frame is searched.
        const M2x2& getLastMeasurementCov() const { return mCurrentMeasurement.cov; }
        bool getTrackStatus(const FrameId& frameId) const;
        // Tracked in that very frame; a track the frame has not renewed yet
        // (no prediction ran on it) is not.
        bool isTrackedIn(const FrameId& frameId) const {
            return mTrackStatus && mCurrentMeasurement.frameId == frameId;
        }
        const DepthEst& getDepthEstimate() const { return mDepthEstimate; }
        bool isInView() const { return mInView; }
        bool isClipped() const { return mClipped; }
        bool isOutlier() const { return mOutlier; }
        void setOutlier(bool outlier) { mOutlier = outlier; }
        // Untracked outlier of this frame; the measurement stays for the diagnostics.
        void markOutlier() {
            mTrackStatus = false;
            mOutlier = true;
        }
        // The flag alone; the measurement stays as it is.
        void setTrackStatus(bool status) { mTrackStatus = status; }
        AR::Common::String toARString() const;

    private:
        V2 mPredictedLocationPix;
        V2 mLastLocationPix;  // (-1, -1) if none
        PointWithCov mCurrentMeasurement;
        DepthEst mDepthEstimate;
        bool mTrackStatus;
        bool mInView;
        bool mClipped;
        bool mOutlier;
    };

    // One track per camera of the rig, indexed by camera.
    class TrackInStereoCameras {
    public:
        void clear();
        void init(uint32_t numCameras, const PointWithCov& m);
        void prepareForNewFrame(const FrameId& frameId, const V2& predictedloc, bool inView);
        void applyNewMeasurementInternal(const PointWithCov& measLoc, bool status, bool clipped, int id);
        int numCamerasTracked() const;
        int numCamerasInView() const;
        int numCamerasClipped() const;

        uint32_t size() const { return tracks.size(); }
        TrackInOneCamera& operator[](uint32_t cameraIdx) { return tracks[cameraIdx]; }
        const TrackInOneCamera& operator[](uint32_t cameraIdx) const { return tracks[cameraIdx]; }

    private:
        AR::Common::SmallVector<TrackInOneCamera, 2> tracks;
    };

    typedef AR::Common::SmallVector<Observation, 1> ObservationVector;

    FeatureBase() { clear(); }
    virtual ~FeatureBase() {}
    FeatureBase(const FeatureBase&) = default;
    FeatureBase& operator=(const FeatureBase&) = default;

    virtual void clear();
    virtual void applyNewMeasurement(const PointWithCov& measurement, bool status, bool clipped, float weight,
                                     const SE3Pose& pose) = 0;

    void clearObservations() { observations.clear(); }
    // From a first measurement; true when its first observation was cut from the
    // source camera's pyramid.
    bool init(const PointWithCov& initMeasLoc, const V3& initialPos3D, int id, unsigned int score,
              const ImgPyramids& pyramids, const SE3Pose& pose, const SE3Pose& inversePose);
    // The same with a given observation; the poses are not read.
    bool init(const PointWithCov& initMeasLoc, const V3& initialPos3D, int id, unsigned int score,
              uint32_t numCameras, const Observation& observation, const SE3Pose& pose, const SE3Pose& inversePose);
    // Cuts up to three patches around the current measurement and stores them as
    // the feature's one observation; false when no patch could be cut.
    bool addObservation(const ImgPyramid8UWithIdx& pyramid, const SE3Pose& pose, const SE3Pose& inversePose,
                        bool replace);
    void prepareTrackingNewFrame(const FrameId& frameId, const V2& predictedloc, bool inView);
    void applyNewMeasurementInternal(const PointWithCov& measLoc, bool status, bool clipped);

    bool has3Dlocation() const;
    const V3& get3Dlocation() const;
    void set3DLocation(const V3& loc_s);
    void setDepthEstimate(const DepthEst& newDepth);
    // The source camera when it tracked the feature, else the last tracked
    // camera in pyramid order, else -1.
    int getBestMeasurementCameraIndex(const ImgPyramids& pyramids) const;

    void setDebugDirectory(const AR::Common::String& dir);
    bool isLoggingToFile() const;
    void logMessage(const AR::Common::String& message, const AR::Common::TimeStamp& timeStamp, bool withFeature);
    AR::Common::String toARString() const;

    int getId() const { return mId; }
    int getSourceCameraIndex() const { return mSourceCameraIndex; }
    unsigned int getScore() const { return mScore; }
    int getNumFramesMeasured() const { return mNumFramesMeasured; }
    const AR::Common::TimeStamp& getLastMeasuredTimestamp() const { return mLastMeasuredTimestamp; }
    const V2& getInitialPix() const { return mInitialPix; }
    const V2& getInitialCam() const { return mInitialCam; }
    const ObservationVector& getObservations() const { return observations; }
    const Observation& getObservation(uint32_t i) const { return observations[i]; }
    const AR::Common::String& getDebugLogDir() const { return mDebugLogDir; }
    TrackInStereoCameras& getTracks() { return tracks; }
    const TrackInStereoCameras& getTracks() const { return tracks; }

protected:
    TrackInStereoCameras tracks;
    V3 mSpatialFrame3Dlocation;  // (0, 0, 0): none
    V2 mInitialPix;
    V2 mInitialCam;
    ObservationVector observations;
    int32_t mId;
    int32_t mSourceCameraIndex;
    uint32_t mScore;
    int32_t mNumFramesMeasured;
    AR::Common::TimeStamp mLastMeasuredTimestamp;
    AR::Common::String mDebugLogDir;

private:
    // The fields both init forms set from the first measurement.
    void initFromMeasurement(const PointWithCov& initMeasLoc, const V3& initialPos3D, int id, unsigned int score,
                             uint32_t numCameras);
    void storeObservation(const Observation& observation, bool replace);
};

// The feature list of one tracking call; the features belong to their manager.
typedef AR::Common::SmallVector<FeatureBase*, MAX_FEATURES_TO_TRACK> FeatureBasePtrSmallVector;
// A growable list of features (the map features of a frame, say), not owning.
typedef AR::Common::Vector<FeatureBase*> FeatureBasePtrVector;

}  // namespace VIO

#endif
