/*
 * The tracking library's boundary: the 21 velkor entry points and the records
 * that cross it. Records are little-endian with natural alignment; every offset
 * and width is part of the interface. Every entry point returns 0; the outcome
 * travels in its out-parameters (mostly "successful": 1 done, 0 not done).
 */
#ifndef VELKOR_H
#define VELKOR_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* At 16 bytes a point, this many points take 160000 bytes. */
#define MAX_NUM_MAP_POINTS 10000
/* Part of the record layout: changing it changes the size of velkor_anchordata and trips its size
   check. */
#define VELKOR_MAX_ANCHORS 100

/* Bits 0-4: the tracker's five failure flags; bits 5-31 are 0. */
typedef struct velkor_error {
    uint32_t ERROR_MASK;
} velkor_error;

/* Sixteen four-byte fields with no gaps, 64 bytes in all. Element (r, c) of the rotation is at
   index 3 * r + c. */
typedef struct velkor_pose {
    float rotation[9]; /* row-major */
    float translation[3];
    float pose_quality;
    float sensor_quality;
    float camera_quality;
    velkor_error error_bitmask;
} velkor_pose;

/* One IMU sample; velkor_imuupdate takes a gyroscope then an accelerometer sample. */
typedef struct velkor_sensor_data {
    int64_t timestamp; /* nanoseconds */
    float data[3];
    float meas_noise_cov[9];
    int32_t type; /* 1 gyroscope, 0 accelerometer */
    /* Names the last four bytes. The 64-bit timestamp forces a size that is a multiple of 8, so 60
       bytes of fields would be rounded up to 64 anyway. */
    int32_t padding;
} velkor_sensor_data;

/* One 8-bit grey camera image. On the DSP buf is a 32-bit pointer; the host keeps
 * the field order with a pointer-sized field, which gives the same 32 bytes. */
typedef struct velkor_gray_image {
    uint32_t width;
    uint32_t height;
    int64_t timestamp; /* nanoseconds; the frame time */
    uint8_t* buf;
    int32_t bufLen; /* bytes behind buf */
    uint32_t stride; /* bytes per row; 0 lets the library derive it */
} velkor_gray_image;

/* One version word and eight triples of floats take 4 + 96 = 100 bytes, and the opaque block of
   2048 follows. Nothing here needs more than four-byte alignment, so the size is exactly 2148. */
typedef struct velkor_warm_start_params {
    int32_t initialized; /* record version */
    float aBiasWs[3];
    float wBiasWs[3];
    float ombcWs[3];
    float tbcWs[3];
    float var0ABiasWs[3];
    float var0WBiasWs[3];
    float var0OmbcWs[3];
    float var0TbcWs[3];
    uint8_t internalParams[2048];
} velkor_warm_start_params;

/* Two integers and twelve floats, 56 bytes without padding. */
typedef struct velkor_anchor {
    int32_t id;
    int32_t revision;
    float rotation[9];
    float translation[3];
} velkor_anchor;

typedef struct velkor_anchordata {
    int32_t revision;
    int32_t num_anchors;
    /* Stored inline at full length, so the record is 8 + 100 * 56 = 5608 bytes whatever
       num_anchors says. */
    velkor_anchor anchors[VELKOR_MAX_ANCHORS];
} velkor_anchordata;

/* Here the id comes after the position, while velkor_anchor starts with its id. */
typedef struct velkor_mappoint {
    float translation[3];
    uint32_t id;
} velkor_mappoint;

/* Eight pairs of descriptor and size, 64 bytes. The order of the pairs is part of the interface,
   so a new buffer cannot be inserted between them. */
typedef struct velkor_fd_list {
    int32_t command_buf_fd;
    int32_t command_buf_size;
    int32_t config_buf_fd;
    int32_t config_buf_size;
    int32_t postTrack_buf_fd;
    int32_t postTrack_buf_size;
    int32_t keyFrame_buf_fd;
    int32_t keyFrame_buf_size;
    int32_t sliceFeatures_buf_fd;
    int32_t sliceFeatures_buf_size;
    int32_t mapperState_buf_fd;
    int32_t mapperState_buf_size;
    int32_t mapid_buf_fd;
    int32_t mapid_buf_size;
    int32_t updatepackage_buf_fd;
    int32_t updatepackage_buf_size;
} velkor_fd_list;

/* The size is unsigned here, whereas velkor_fd_list uses signed sizes. */
typedef struct velkor_camera_buf {
    int32_t fd;
    uint32_t size;
} velkor_camera_buf;

/* The device calibration export (2248 bytes): the IMU and every camera as the
 * running tracker calibrated them. All floating values are doubles. */
#define VELKOR_CALIBRATION_MAX_IMUS 2
/* Fixes the array length in the record: 616 bytes before the cameras plus 6 * 272 gives the 2248
   in total. */
#define VELKOR_CALIBRATION_MAX_CAMERAS 6

typedef struct XrVector3dZNV_t {
    double x;
    double y;
    double z;
} XrVector3dZNV_t;

/* The scalar part w comes last, so the identity rotation is 0, 0, 0, 1. */
typedef struct XrQuaterniondZNV_t {
    double x;
    double y;
    double z;
    double w;
} XrQuaterniondZNV_t;

/* A pose relative to the IMU. */
typedef struct ExtrinsicZNV {
    /* Takes 32 bytes, which puts the position at offset 32 and makes the whole pose 56 bytes. */
    XrQuaterniondZNV_t orientation;
    XrVector3dZNV_t position;
} ExtrinsicZNV;

/* Two vectors of three doubles, 48 bytes for each sensor. */
typedef struct SensorIntrinsicsZNV {
    XrVector3dZNV_t scale;
    XrVector3dZNV_t bias;
} SensorIntrinsicsZNV;

/* The description takes 64 bytes, the three sensors 3 * 48 = 144 and the pose 56, which adds up to
   264. */
typedef struct ImuCalibrationZNV {
    char description[64];
    struct {
        SensorIntrinsicsZNV accelerometer;
        SensorIntrinsicsZNV gyroscope;
        SensorIntrinsicsZNV magnetometer;
    } intrinsics;
    ExtrinsicZNV extrinsic;
} ImuCalibrationZNV;

/* Camera distortion families of the record. */
typedef enum DistortionModel {
    DISTORTION_MODEL_NONE = 0,
    DISTORTION_MODEL_RADIAL_2 = 1,   /* k1 k2, with or without tangential terms */
    DISTORTION_MODEL_RADIAL_3 = 2,   /* k1 k2 k3, with or without tangential terms */
    DISTORTION_MODEL_RATIONAL = 3,   /* six radial terms, with or without tangential terms */
    DISTORTION_MODEL_FOV = 4,        /* one field-of-view parameter */
    DISTORTION_MODEL_FISHEYE = 5
} DistortionModel;

/* Mixes 4-byte and 8-byte fields, so the compiler adds gaps after model and after timestamp_row.
   The offset checks below pin the fields on both sides of each gap. */
typedef struct CameraCalibrationZNV {
    struct {
        char description[64];
        struct {
            struct {
                int32_t width;
                int32_t height;
            } size;
            double principal_point[2];
            double focal_length[2];
            /* Six slots are enough for the largest family listed, the rational one with its six
               radial terms. */
            double radial_distortion[6];
            double tangential_distortion[2];
            /* Kept as a 32-bit integer because C leaves the width of an enum to the compiler. It
               ends at offset 172 and four unused bytes follow, since the doubles of the pose start
               at 176. */
            int32_t model; /* DistortionModel */
        } intrinsics;
        ExtrinsicZNV extrinsic;
        int64_t line_time;
        /* Ends at offset 244; the 64-bit device id then starts at 248. */
        int32_t timestamp_row;
    } calibration;
    struct {
        uint64_t camera_device_id;
        struct {
            int32_t x;
            int32_t y;
        } offset;
    } device;
    int64_t imu_camera_timestamp_offset; /* nanoseconds */
} CameraCalibrationZNV;

typedef struct DeviceCalibrationZNV {
    char description[64];
    uint64_t serial_num;
    /* At offset 72, with four unused bytes after it because the doubles in the IMU entries need
       8-byte alignment. */
    int32_t num_imus;
    ImuCalibrationZNV imus[VELKOR_CALIBRATION_MAX_IMUS];
    /* Follows the fixed IMU array at 80 + 2 * 264 = 608, however many IMUs are present. */
    int32_t num_cameras;
    CameraCalibrationZNV cameras[VELKOR_CALIBRATION_MAX_CAMERAS];
} DeviceCalibrationZNV;

#ifdef __cplusplus
/* These checks stop a C++ build as soon as a field is added, resized or moved. A C build skips
   them, so a layout change has to be compiled as C++ to be checked. */
static_assert(sizeof(velkor_pose) == 64, "velkor_pose is 64 bytes");
static_assert(offsetof(velkor_pose, pose_quality) == 48, "pose_quality at 48");
static_assert(offsetof(velkor_pose, error_bitmask) == 60, "error_bitmask at 60");
static_assert(sizeof(velkor_sensor_data) == 64, "velkor_sensor_data is 64 bytes");
static_assert(offsetof(velkor_sensor_data, type) == 56, "type at 56");
static_assert(sizeof(velkor_gray_image) == 32, "velkor_gray_image is 32 bytes");
static_assert(offsetof(velkor_gray_image, stride) == 28, "stride at 28");
static_assert(sizeof(velkor_warm_start_params) == 2148, "warm-start block is 2148 bytes");
static_assert(offsetof(velkor_warm_start_params, internalParams) == 100, "internalParams at 100");
static_assert(sizeof(velkor_anchor) == 56, "anchor entry is 56 bytes");
static_assert(sizeof(velkor_anchordata) == 5608, "velkor_anchordata is 5608 bytes");
static_assert(sizeof(velkor_mappoint) == 16, "velkor_mappoint is 16 bytes");
static_assert(sizeof(velkor_fd_list) == 64, "velkor_fd_list is 64 bytes");
static_assert(sizeof(velkor_camera_buf) == 8, "velkor_camera_buf is 8 bytes");
static_assert(sizeof(DeviceCalibrationZNV) == 2248, "device calibration is 2248 bytes");
static_assert(offsetof(DeviceCalibrationZNV, serial_num) == 64, "serial_num at 64");
static_assert(offsetof(DeviceCalibrationZNV, num_imus) == 72, "num_imus at 72");
static_assert(offsetof(DeviceCalibrationZNV, imus) == 80, "imus at 80");
static_assert(offsetof(DeviceCalibrationZNV, num_cameras) == 608, "num_cameras at 608");
static_assert(offsetof(DeviceCalibrationZNV, cameras) == 616, "cameras at 616");
static_assert(sizeof(ImuCalibrationZNV) == 264, "IMU entry is 264 bytes");
/* The entry starts with 64 bytes of description and 24 of scale, hence 88. */
static_assert(offsetof(ImuCalibrationZNV, intrinsics.accelerometer.bias) == 88, "accelerometer bias at 88");
static_assert(offsetof(ImuCalibrationZNV, intrinsics.gyroscope.scale) == 112, "gyroscope scale at 112");
/* Two sensors of 48 bytes come before it: 64 + 96 = 160. */
static_assert(offsetof(ImuCalibrationZNV, intrinsics.magnetometer) == 160, "magnetometer at 160");
static_assert(offsetof(ImuCalibrationZNV, extrinsic.orientation) == 208, "IMU orientation at 208");
static_assert(offsetof(ImuCalibrationZNV, extrinsic.position) == 240, "IMU position at 240");
static_assert(sizeof(CameraCalibrationZNV) == 272, "camera entry is 272 bytes");
static_assert(offsetof(CameraCalibrationZNV, calibration.intrinsics.size.width) == 64, "width at 64");
static_assert(offsetof(CameraCalibrationZNV, calibration.intrinsics.principal_point) == 72, "principal point at 72");
static_assert(offsetof(CameraCalibrationZNV, calibration.intrinsics.focal_length) == 88, "focal length at 88");
static_assert(offsetof(CameraCalibrationZNV, calibration.intrinsics.radial_distortion) == 104, "radial at 104");
static_assert(offsetof(CameraCalibrationZNV, calibration.intrinsics.tangential_distortion) == 152, "tangential at 152");
static_assert(offsetof(CameraCalibrationZNV, calibration.intrinsics.model) == 168, "model at 168");
static_assert(offsetof(CameraCalibrationZNV, calibration.extrinsic.orientation) == 176, "camera orientation at 176");
static_assert(offsetof(CameraCalibrationZNV, calibration.extrinsic.position) == 208, "camera position at 208");
static_assert(offsetof(CameraCalibrationZNV, calibration.line_time) == 232, "line_time at 232");
static_assert(offsetof(CameraCalibrationZNV, calibration.timestamp_row) == 240, "timestamp_row at 240");
static_assert(offsetof(CameraCalibrationZNV, device.camera_device_id) == 248, "camera_device_id at 248");
static_assert(offsetof(CameraCalibrationZNV, device.offset.x) == 256, "offset.x at 256");
static_assert(offsetof(CameraCalibrationZNV, device.offset.y) == 260, "offset.y at 260");
static_assert(offsetof(CameraCalibrationZNV, imu_camera_timestamp_offset) == 264, "time offset at 264");
#endif

int velkor_enable_fasttrace(uint64_t pif);
/* Variable-length buffers travel as a pointer followed by its length, here for both configuration
   texts. */
int velkor_device_init(int* successful, const char* vio_config, int vio_configLen, const char* device_config,
                       int device_configLen);
/* The two configurations keep their positions from velkor_device_init. The warm-start record has a
   fixed size, so it needs no length. */
int velkor_device_init_with_warmstart(int* successful, const char* xml_config, int xml_configLen,
                                      const char* device_config, int device_configLen,
                                      const velkor_warm_start_params* warm_start);
int velkor_set_fds(int* successful, const velkor_fd_list* fds);
int velkor_deinit(int* successful);
/* Takes a single image record, while the multi-camera call below takes an array with its length.
   Both write one pose. */
int velkor_cameraupdate(int* successful, int64_t timestamp, const velkor_gray_image* img, velkor_pose* p);
int velkor_multi_cameraupdate(int* successful, int64_t timestamp, const velkor_gray_image* imgs, int imgsLen,
                              velkor_pose* p);
int velkor_imuupdate(int* successful, const velkor_sensor_data* sens, int sensLen, velkor_pose* p);
int velkor_read_warm_start_params(int* successful, velkor_warm_start_params* warm_start);
int velkor_get_debug_data(int* successful, uint64_t debug_mask, char* debug_data, int debug_dataLen);
int velkor_get_version(int* successful, char* version_string, int version_stringLen);
/* Has no "successful" parameter, so the return value of 0 says nothing about whether text was
   produced. */
int velkor_dumpBex(char* bexStats, int bexStatsLen);
int velkor_set_debug_data(int* successful, uint64_t debug_mask, char* debug_data, int debug_dataLen);
/* Reports through r in place of "successful"; the raw input and the text output each have their
   own length. */
int velkor_interpretFPBuffer(const uint8_t* rawFPBuffer, int rawFPBufferLen, char* FPStringBuffer,
                             int FPStringBufferLen, int reason, int* r);
int velkor_set_kve_fds(int* successful, const velkor_camera_buf* bufs, int bufsLen);
int velkor_add_anchor(int* successful, int* anchor_id, const float* loc);
int velkor_remove_anchor(int* successful, int anchor_id);
/* The caller provides one full velkor_anchordata, 5608 bytes, so no length is passed. */
int velkor_get_anchors(int* successful, velkor_anchordata* anchors);
int velkor_get_max_point_cloud_points(int* num_points);
/* Here pointsLen goes in with the caller's array, while num_points is a separate out-parameter. */
int velkor_get_point_cloud(int* successful, int* revision, int* num_points, velkor_mappoint* points, int pointsLen);
int velkor_get_device_calibration(int* successful, DeviceCalibrationZNV* calibration);

/* The remote-call skeleton: the same 21 methods by number (kelrpc call format). */
struct kelrpc_buf;
/* The buffer type is only declared above, which is enough to pass a pointer; code that reads the
   buffers needs its full definition. */
int velkor_skel_invoke(uint32_t scalars, struct kelrpc_buf* bufs);

/* The interface description of the 21 remote methods (kelrpc_slim.h). */
struct kelrpc_slim_interface;
/* Only a declaration, which C and C++ allow for an incomplete type. Code that looks inside the
   object needs the full definition from the header named above. */
extern const struct kelrpc_slim_interface velkor_slim;

#ifdef __cplusplus
}
#endif

#endif
