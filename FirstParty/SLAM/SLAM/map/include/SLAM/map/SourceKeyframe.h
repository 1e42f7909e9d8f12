// One keyframe of the mapper's source map: the camera image pyramid of its
// frame (and the right image of a stereo pair), optional depth and colour
// images, its pose and inverse pose, its camera, the IMU preintegration up to
// it and the map-point observations made in its image. Keyframes come from a
// process-wide pool and go back to it, cleared, with their last reference.
#ifndef SLAM_SOURCEKEYFRAME_H
#define SLAM_SOURCEKEYFRAME_H

#include "SLAM/common/Camera.h"
#include "SLAM/map/ICPFeatures.h"
#include "SLAM/map/IMUPreintegrator.h"
#include "SLAM/common/ImagePyramid.h"
#include "SLAM/common/MapIdentifiers.h"
#include "SLAM/common/Pose.h"

#include "AR/CV/Image/ImageStack.h"
#include "AR/Common/BitField.h"
#include "AR/Common/FlatMap.h"
#include "AR/Common/Image.h"
#include "AR/Common/Mutex.h"
#include "AR/Common/RefCounterT.h"
#include "AR/Common/Set.h"
#include "AR/Common/SmartPtr.h"
#include "AR/Common/TimeStamp.h"
#include "AR/Common/TypePool.h"
#include "AR/Common/Vector.h"
#include "AR/Common/VectorWithUniqueID.h"

#include <cstddef>
#include <cstdint>

namespace SLAM {

class SourceKeyframe : public AR::Common::RefCounterT<AR::Common::RefCounterHelper::AccessProtector_ThreadSafe> {
public:
    typedef AR::Common::SmartPtr<SourceKeyframe> Ptr;
    typedef uint32_t Revision;
    typedef AR::CV::ImageStack ImageStack;
    typedef AR::Common::SmartPtr<ImageStack> ImageStackPtr;
    typedef AR::Common::SmartPtr<const AR::Common::Image> ImageConstPtr;

    // Bits of the flag word.
    static constexpr uint32_t FLAG_OFFLINE = 1;         // loaded from a map file
    static constexpr uint32_t FLAG_FIRST_KEYFRAME = 2;  // the only keyframe of its set when added
    static constexpr uint32_t FLAG_ICP_REFINED = 4;     // refined by ICP bundle adjustment
    static constexpr uint32_t FLAG_PRIMARY_CAMERA = 8;  // primary camera of a stereo group

    // A map-point observation made in this keyframe; the map point records the
    // same observation with the same inlier flag.
    struct Observation {
        Observation() : isInlier(false) {}
        Observation(const MapPointId& point, const ObservationId& observation, bool inlier)
            : mapPointId(point), observationId(observation), isInlier(inlier) {}

        MapPointId mapPointId;
        ObservationId observationId;
        bool isInlier;
    };
    typedef AR::Common::Vector<Observation> ObservationVector;

    // A pooled keyframe for the frame: `images` (level 0 first) are wrapped
    // without copying until finalize(); without images the pyramid is copied.
    // The id keeps its unique id with an invalid slot until the set stores it.
    static Ptr create(const ImagePyramid& pyramid, const AR::Common::ImageConstPtrVector& images,
                      const Camera& camera, size_t cameraIndex, const Pose& pose, IMUPreintegrator::Ptr imu,
                      const KeyframeId& id);
    // A keyframe with its own copy of the pyramid, as the map readers make them.
    static Ptr create(const ImagePyramid& pyramid, const Pose& pose, IMUPreintegrator::Ptr imu, KeyframeId& id,
                      AR::Common::TimeStamp creationTime, unsigned int flags, int keyframeGroupId,
                      unsigned int numInlierObservations);

    // The last reference hands the keyframe back to the pool, cleared; nothing
    // is deleted.
    RefCounterT* getInstance() override;

    // Empties the keyframe for reuse; id, pose, camera and camera index stay
    // until the next create.
    void clear();

    // Images.
    void cloneCameraImage(const ImagePyramid& pyramid);
    void clearCameraImage();
    bool isCamerImageEmpty() const;
    void getImagePyramid(ImagePyramid& out) const;
    void setDepthImage(const AR::Common::Image* image);
    void setColorImage(const AR::Common::Image* image);
    void setStereoRightImage(const ImagePyramid& pyramid, const AR::Common::ImageConstPtrVector& images);
    // A 16-bit millimetre depth image becomes float metres; false for a depth
    // image in any other format but float.
    bool makeDepthImageFloat();
    // Makes the keyframe independent of the caller's buffers, keeping depth and
    // colour only when asked; then the depth image is made float.
    bool finalize(bool keepDepth, bool keepColor);

    // Observations.
    void addObservation(const Observation& observation);
    // Room for that many observations in all, so that adding up to them does
    // not move the list; a list that has the room already is left alone.
    void reserveObservations(uint32_t count);
    bool removeObservation(const MapPointId& mapPointId);
    bool setObservationInlier(const MapPointId& mapPointId, const ObservationId& observationId, bool inlier);
    // The observations whose bit is set, appended in order; false when the bit
    // field's length is not the number of observations.
    bool getObservations(const AR::Common::BitField& selection, ObservationVector& out) const;
    // Map points both keyframes observe as inliers.
    uint32_t countCommonMapPoints(const SourceKeyframe& other) const;
    // The index of the map point's observation, or false.
    bool findObservation(const MapPointId& mapPointId, uint32_t& index) const;

    // Fields.
    KeyframeId& getId() { return id; }
    const KeyframeId& getId() const { return id; }
    Revision getRevision() const { return revision; }
    void setRevision(Revision r) { revision = r; }
    AR::Common::TimeStamp getImageTimeStamp() const { return imageTimeStamp; }
    AR::Common::TimeStamp getCreationTimeStamp() const { return creationTimeStamp; }
    void setCreationTimeStamp(AR::Common::TimeStamp t) { creationTimeStamp = t; }
    bool isConstant() const { return constant; }
    void setConstant(bool c) { constant = c; }
    const ImageStackPtr& getCameraImage() const { return cameraImage; }
    const ImageStackPtr& getStereoRightImage() const { return stereoRightImage; }
    bool isCameraImageBorrowed() const { return cameraImageBorrowed; }
    bool isStereoRightImageBorrowed() const { return stereoRightImageBorrowed; }
    // World to camera.
    const Pose& getPose() const { return pose; }
    // The pose for writing in place (an optimiser's variable): every call
    // advances the revision. Whoever changes it recomputes the inverse pose.
    Pose& getPoseForUpdate() {
        ++revision;
        return pose;
    }
    // Camera to world: its translation is the camera centre.
    const Pose& getInversePose() const { return inversePose; }
    // Sets the pose and its inverse together.
    void setPose(const Pose& p);
    void setInversePose(const Pose& p);
    const ImageConstPtr& getDepthImage() const { return depthImage; }
    bool isDepthImageBorrowed() const { return depthImageBorrowed; }
    const ImageConstPtr& getColorImage() const { return colorImage; }
    bool isColorImageBorrowed() const { return colorImageBorrowed; }
    bool isFinalized() const { return finalized; }
    uint32_t getFlags() const { return flags; }
    void setFlags(uint32_t f) { flags = f; }
    void addFlags(uint32_t f) { flags |= f; }
    bool isPrimaryCamera() const { return (flags & FLAG_PRIMARY_CAMERA) != 0; }
    bool isOffline() const { return (flags & FLAG_OFFLINE) != 0; }
    const ObservationVector& getObservations() const { return observations; }
    uint32_t getNumObservations() const { return observations.size(); }
    uint32_t getNumInlierObservations() const { return numInlierObservations; }
    // Reports "camera != nullptr" when the keyframe has no camera.
    const Camera* getIntrinsicCamera() const;
    uint32_t getCameraIndex() const { return cameraIndex; }
    const ICPFeatures::Ptr& getICPFeatures() const { return icpFeatures; }
    void setICPFeatures(const ICPFeatures::Ptr& features) { icpFeatures = features; }
    int getKeyframeGroupId() const { return keyframeGroupId; }
    void setKeyframeGroupId(int group) { keyframeGroupId = group; }
    const AR::Common::Set<uint32_t>& getInlierMapPoints() const { return inlierMapPoints; }
    const IMUPreintegrator::Ptr& getIMUPreintegrator() const { return imuPreintegrator; }
    // The keyframe creator's mean scene depth of the frame.
    float getMeanDepth() const { return meanDepth; }
    void setMeanDepth(float depth) { meanDepth = depth; }

    // Free keyframes, shared by the whole process.
    static AR::Common::TypePool<SourceKeyframe, AR::Common::Mutex> s_typePool;

private:
    friend class AR::Common::TypePool<SourceKeyframe, AR::Common::Mutex>;

    SourceKeyframe();
    ~SourceKeyframe() override;
    SourceKeyframe(const SourceKeyframe&) = delete;
    SourceKeyframe& operator=(const SourceKeyframe&) = delete;

    // A stack whose levels show the images without copying their pixels; at
    // most ImageStack::MAX_LEVELS of them (more are reported and left out).
    static ImageStackPtr wrapImages(const AR::Common::ImageConstPtrVector& images, AR::Common::TimeStamp time);
    static ImageConstPtr copyImage(const AR::Common::Image& image);

    KeyframeId id;
    Revision revision;
    AR::Common::TimeStamp imageTimeStamp;
    AR::Common::TimeStamp creationTimeStamp;
    bool constant;
    ImageStackPtr cameraImage;
    ImageStackPtr stereoRightImage;
    bool cameraImageBorrowed;
    bool stereoRightImageBorrowed;
    Pose pose;
    Pose inversePose;
    ImageConstPtr depthImage;
    bool depthImageBorrowed;
    ImageConstPtr colorImage;
    bool colorImageBorrowed;
    bool finalized;
    uint32_t flags;
    ObservationVector observations;
    uint32_t numInlierObservations;
    AR::Common::FlatMap<uint32_t, uint32_t> observationIndex;
    const Camera* camera;
    uint32_t cameraIndex;
    ICPFeatures::Ptr icpFeatures;
    int keyframeGroupId;
    AR::Common::Set<uint32_t> inlierMapPoints;
    IMUPreintegrator::Ptr imuPreintegrator;
    float meanDepth;
};

// The keyframes of a map by id with slot.
typedef AR::Common::VectorWithUniqueID<SourceKeyframe::Ptr, KeyframeId> SourceKeyframeVectorWithUniqueId;

}  // namespace SLAM

#endif
