// Firmware images of the fast-charge microcontroller, embedded at build time from the
// folder set in TORVD_FIRMWARE_DIR. The sizes are the images' own; an image file of
// another size does not compile.
#ifndef TORVD_FIRMWARE_IMAGES_H
#define TORVD_FIRMWARE_IMAGES_H

namespace torvd {

// The default image (no chip named).
extern const unsigned char torvchg_firmware_data[6392];
// MCU-A, 4450 mV.
extern const unsigned char mcua_fw_data_4450[9468];
// MCU-B, 5 V 6 A, 4400 mV.
extern const unsigned char Mcub_5v_6A_4400mv[6528];
// MCU-B, 5 V 6 A, 4450 mV, 3800 mAh.
extern const unsigned char Mcub_5v_6A_4450mv_3800mAh[6528];
// MCU-B, 5 V 6 A, 4450 mV, 4085 mAh.
extern const unsigned char Mcub_5v_6A_4450mv_4085mAh[6528];

}  // namespace torvd

#endif
