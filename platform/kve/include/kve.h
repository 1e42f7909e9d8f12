/*
 * Host stand-in for the chip's vision-accelerator library (kve): sessions,
 * accelerator memory, image layouts, the down-scaler, Harris feature points and
 * 8x8 NCC patch search. Everything runs in software; asynchronous runs execute
 * on one worker thread that calls the registered callback once per run.
 *
 * Choices of this stand-in (the device's own are not known here):
 * - Layouts: a linear image (format 0) has its row stride rounded up to 128
 *   bytes and plane 0 of stride x height bytes. A ZBFC image (format 1) is a
 *   linear copy with a stride rounded up to 256 bytes, plane 0 rounded up to
 *   4 KiB and a plane 1 of one byte per 8 rows (rounded up to 256) that nothing
 *   reads; clients must treat ZBFC as opaque.
 * - Down-scaler: copies the source into a destination of the same size, or
 *   averages 2x2 blocks into one of half the size (rounded down).
 * - Harris: central differences gx, gy; Sxx, Syy, Sxy summed over the 3x3
 *   window; R = (Sxx*Syy - Sxy^2 - ((Sxx + Syy)^2 >> 4)) >> 8 (64-bit,
 *   arithmetic shift), evaluated for 2 <= x < width - 2, 2 <= y < height - 2.
 *   A pixel whose R is positive and whose shifted score min(R >> shift, 65535)
 *   is above the threshold gets an entry, in raster order; an entry that is not
 *   the 3x3 maximum of R (ties go to the earlier pixel in raster order) keeps
 *   its place with score 0. maxScore is the largest R of the entries (0 for
 *   none), saturated to 32 bits; kveGetFpxScoreShift turns it into the shift
 *   that keeps the next run's scores below 32768.
 * - NCC: each search record names an area of 18 x 18 pixels whose top-left
 *   corner is the encoded position (quarter pixels, whole pixels used); the 8x8
 *   patch is compared at the 11 x 11 placements that lie inside both the area
 *   and the image. Tracking records (mode 0) search one area and return the
 *   four best placements, best first; stereo records (mode 3) search four areas
 *   (words 0 to 3) along the row and return the best of each. Scores are the
 *   zero-mean NCC x 128 x 16 (0 for a flat patch or area; -2048 for an area with
 *   no placement inside the image). Positions are the patch's top-left corner
 *   in quarter pixels (a patch centre is 4 pixels further), refined to the
 *   stationary point of a quadratic through the 3x3 neighbouring placements
 *   (else, or when that point lies more than half a pixel away, by a parabola
 *   in x and one in y), rounded to the quarter pixel; placements on the area's
 *   rim are not refined across it.
 */
#ifndef KVE_H
#define KVE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KVE_SUCCESS 0
#define KVE_ERROR (-1)
#define KVE_ERROR_BAD_PARAM (-2)

#define KVE_FORMAT_LINEAR_8 0
#define KVE_FORMAT_ZBFC 1

/* Largest number of features of one NCC run. */
#define KVE_NCC_MAX_FEATURES 750

typedef struct kveSessionRecord* kveSessionHandle;
typedef void* kveHandle;

typedef struct _kveImageInfo {
    uint8_t format; /* KVE_FORMAT_* */
    uint8_t padding[3];
    uint32_t width;
    uint32_t height;
    uint32_t nPlanes;
    uint32_t widthStride[2];
    uint32_t alignedSize[2];
} kveImageInfo;

typedef struct _kveImage {
    void* pPixels;
    kveImageInfo info;
} kveImage;

typedef struct _kvePyramidImage {
    kveImage* pImage; /* one per level */
    uint32_t nOctaves;
    uint32_t reserved[2];
} kvePyramidImage;

/* Harris configuration: the image information of the level the handle serves,
 * then two configuration bytes and two words (kept, not interpreted). */
typedef struct _kveFeaturePointConfig {
    kveImageInfo imageInfo;
    uint8_t mode;
    uint8_t window;
    uint8_t padding[2];
    uint32_t param0;
    uint32_t param1;
} kveFeaturePointConfig;

typedef struct _kveFeaturePoint {
    uint16_t x;
    uint16_t y;
    uint16_t score; /* 0: empty entry */
    uint16_t reserved;
} kveFeaturePoint;

typedef struct _kveFeaturePointOutput {
    kveFeaturePoint* pFeaturePoints;
    void* pPeak8x8;
    void* pZone;
    uint32_t nFeaturePoints;
    uint32_t maxFeaturePointScore;
} kveFeaturePointOutput;

/* Memory an engine needs. Harris: word 0 the feature-point buffer size in bytes.
 * NCC: word 0 the number of 16-bit score entries, word 1 the position buffer
 * size in bytes. */
typedef struct _kveOutputMemReq {
    uint32_t size;
    uint32_t size2;
} kveOutputMemReq;

typedef struct _kveNccConfig {
    kveImageInfo imageInfo;
    uint16_t config;
    uint16_t padding;
} kveNccConfig;

/* One NCC search record, four little-endian words (see the layout below). */
typedef struct _kveNccSearchInfo {
    uint32_t word[4];
} kveNccSearchInfo;

typedef struct _kveNccOutput {
    int16_t* pScores;     /* 4 per feature */
    uint32_t* pPositions; /* 4 per feature */
    uint32_t reserved;
    uint32_t nBestPositionSize;
} kveNccOutput;

/*
 * Search record and position words. Word 0: mode in bits 0-1 (0 one area, 3
 * four areas), x in bits 2-16 and y in bits 17-31. Words 1 to 3: x in bits 0-14,
 * y in bits 16-30; bits 15 and 31 are not used. All coordinates in quarter
 * pixels, without sign.
 */
#define KVE_WORD0_X_SHIFT 2
#define KVE_WORD0_Y_SHIFT 17
#define KVE_WORDN_X_SHIFT 0
#define KVE_WORDN_Y_SHIFT 16
#define KVE_COORD_MASK 0x7FFFu
#define KVE_MODE_MASK 0x3u
#define KVE_NCC_MODE_TRACK 0u
#define KVE_NCC_MODE_STEREO 3u

typedef void (*kveScaledownCallback)(int status, kveImage* output, kveHandle handle, void* pSessionUserData,
                                     void* pTaskUserData);
typedef void (*kveFeaturePointCallback)(int status, kveFeaturePointOutput* output, kveHandle handle,
                                        void* pSessionUserData, void* pTaskUserData);

/* Sessions. kveCreateSession returns null on failure. */
kveSessionHandle kveCreateSession(uint32_t flags, uint32_t reserved);
int kveStartSession(kveSessionHandle session, uint32_t flags);
int kveStopSession(kveSessionHandle session);
/* Refused while the session still has handles or memory. */
int kveDeleteSession(kveSessionHandle session);

/* Strides and aligned plane sizes of an image of the format and size. */
int kveQueryImageInfo(uint8_t format, uint32_t width, uint32_t height, kveImageInfo* info);

/* Accelerator memory (128-byte aligned, zero-filled); null on failure. */
void* kveMemAlloc(kveSessionHandle session, uint32_t size, uint32_t* flags);
int kveMemFree(kveSessionHandle session, void* pointer);

/* Down-scaler. */
kveHandle kveInitScaledown(kveSessionHandle session, uint32_t priority, kveScaledownCallback callback,
                           void* pSessionUserData);
int kveScaledown_Sync(kveHandle handle, uint32_t nOutputs, const kveImage* source, kveImage* destination);
/* Started: 0, and the callback is called once from the worker thread. */
int kveScaledown_Async(kveHandle handle, uint32_t nOutputs, const kveImage* source, kveImage* destination,
                       void* pTaskUserData);
/* Waits for the handle's runs still queued. */
int kveDeInitScaledown(kveHandle handle);

/* Harris feature points. */
kveHandle kveInitFeaturePoint(kveSessionHandle session, const kveFeaturePointConfig* config,
                              kveOutputMemReq* requirement, uint32_t priority, kveFeaturePointCallback callback,
                              void* pSessionUserData);
int kveFeaturePoint_Sync(kveHandle handle, const kveImage* image, uint32_t scoreShift, uint32_t threshold,
                         kveFeaturePointOutput* output);
int kveFeaturePoint_Async(kveHandle handle, const kveImage* image, uint32_t scoreShift, uint32_t threshold,
                          kveFeaturePointOutput* output, void* pTaskUserData);
uint32_t kveGetFpxScoreShift(uint32_t maxFeaturePointScore);
int kveDeInitFeaturePoint(kveHandle handle);

/* NCC patch search. */
kveHandle kveInitNcc(kveSessionHandle session, const kveNccConfig* config, kveOutputMemReq* requirement,
                     uint32_t priority, void* callback, void* pSessionUserData);
int kveNcc_Sync(kveHandle handle, const kveImage* image, const void* patches, const void* searchInfo,
                uint32_t nFeatures, kveNccOutput* output);
int kveDeInitNcc(kveHandle handle);

/* ---- Host controls for tests ---- */

typedef enum {
    KVE_HOST_CREATE_SESSION,
    KVE_HOST_START_SESSION,
    KVE_HOST_STOP_SESSION,
    KVE_HOST_DELETE_SESSION,
    KVE_HOST_QUERY_IMAGE_INFO,
    KVE_HOST_MEM_ALLOC,
    KVE_HOST_MEM_FREE,
    KVE_HOST_INIT_SCALEDOWN,
    KVE_HOST_SCALEDOWN_SYNC,
    KVE_HOST_SCALEDOWN_ASYNC,
    KVE_HOST_SCALEDOWN_COMPLETION, /* an asynchronous run that ends in error */
    KVE_HOST_DEINIT_SCALEDOWN,
    KVE_HOST_INIT_FEATURE_POINT,
    KVE_HOST_FEATURE_POINT_SYNC,
    KVE_HOST_FEATURE_POINT_ASYNC,
    KVE_HOST_FEATURE_POINT_COMPLETION, /* an asynchronous run that ends in error */
    KVE_HOST_DEINIT_FEATURE_POINT,
    KVE_HOST_INIT_NCC,
    KVE_HOST_NCC_SYNC,
    KVE_HOST_DEINIT_NCC,
    KVE_HOST_OP_COUNT
} kve_host_op_t;

/* The call of op that comes after skip further calls of it fails once with
 * status (calls that return a pointer return null). */
void kve_host_fail_call(kve_host_op_t op, unsigned skip, int status);
/* Forgets the failures set and the counters; live sessions, handles and memory stay. */
void kve_host_reset(void);
/* Calls of op made since the last reset (failed ones included). */
unsigned kve_host_call_count(kve_host_op_t op);
/* Callbacks called since the last reset. */
unsigned kve_host_callback_count(void);
size_t kve_host_live_sessions(void);
size_t kve_host_live_handles(void);
size_t kve_host_live_blocks(void);
/* Blocks until every queued asynchronous run has called its callback. */
void kve_host_wait_idle(void);
/* Holds (1) or releases (0) the worker thread before its next run, so tests
 * can observe a run that has not completed yet. */
void kve_host_hold_worker(int hold);

/* The next kveNcc_Sync of any handle writes these results for its features
 * instead of searching (4 scores and 4 position words per feature; copied). */
void kve_host_set_ncc_result(const int16_t* scores, const uint32_t* positions, uint32_t nFeatures);
/* The search records and the feature count of the last kveNcc_Sync (copied
 * when it ran): 0 and the record, or -1 for an index beyond the count. */
int kve_host_last_ncc_record(uint32_t index, kveNccSearchInfo* record);
uint32_t kve_host_last_ncc_count(void);
/* The next feature-point run writes these entries and this maximum score
 * instead of detecting (copied; count at most 4096). */
void kve_host_set_feature_points(const kveFeaturePoint* entries, uint32_t count, uint32_t maxScore);

#ifdef __cplusplus
}
#endif

#endif
