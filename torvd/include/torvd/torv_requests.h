// Requests of the fast-charge driver behind "/dev/torv". The 0x4004FFnn notifications
// are encoded as writes of one int; the driver reads their argument as a plain value.
#ifndef TORVD_TORV_REQUESTS_H
#define TORVD_TORV_REQUESTS_H

#include <sys/ioctl.h>

namespace torvd {

constexpr unsigned long TORV_NOTIFY_FW_UPDATE = _IO(0xFF, 0x01);
constexpr unsigned long TORV_NOTIFY_FAST_PRESENT = _IOW(0xFF, 0x02, int);
constexpr unsigned long TORV_NOTIFY_FAST_ABSENT = _IOW(0xFF, 0x03, int);
constexpr unsigned long TORV_NOTIFY_FULL = _IOW(0xFF, 0x04, int);
constexpr unsigned long TORV_NOTIFY_OVER_TEMP = _IOW(0xFF, 0x07, int);
constexpr unsigned long TORV_NOTIFY_ADAPTER_FW_UPDATE = _IOW(0xFF, 0x08, int);
constexpr unsigned long TORV_NOTIFY_BTB_OVER_TEMP = _IOW(0xFF, 0x09, int);
constexpr unsigned long TORV_NOTIFY_I2C_ALLOW = _IOW(0xFF, 0x0A, int);
constexpr unsigned long TORV_NOTIFY_UNDEFINED_CMD = _IO(0xFF, 0x0B);
constexpr unsigned long TORV_NOTIFY_INVALID_DATA_CMD = _IO(0xFF, 0x0C);
constexpr unsigned long TORV_NOTIFY_REQUEST_IRQ = _IO(0xFF, 0x0D);
constexpr unsigned long TORV_NOTIFY_UPDATE_PRESENT = _IOW(0xFF, 0x0E, int);
constexpr unsigned long TORV_NOTIFY_ADAPTER_FW_VERSION = _IOW(0xFF, 0x0F, int);

// The driver's numbers are fixed; the encoding macros must reproduce them exactly.
static_assert(TORV_NOTIFY_FW_UPDATE == 0xFF01ul, "request number");
static_assert(TORV_NOTIFY_FAST_PRESENT == 0x4004FF02ul, "request number");
static_assert(TORV_NOTIFY_FAST_ABSENT == 0x4004FF03ul, "request number");
static_assert(TORV_NOTIFY_FULL == 0x4004FF04ul, "request number");
static_assert(TORV_NOTIFY_OVER_TEMP == 0x4004FF07ul, "request number");
static_assert(TORV_NOTIFY_ADAPTER_FW_UPDATE == 0x4004FF08ul, "request number");
static_assert(TORV_NOTIFY_BTB_OVER_TEMP == 0x4004FF09ul, "request number");
static_assert(TORV_NOTIFY_I2C_ALLOW == 0x4004FF0Aul, "request number");
static_assert(TORV_NOTIFY_UNDEFINED_CMD == 0xFF0Bul, "request number");
static_assert(TORV_NOTIFY_INVALID_DATA_CMD == 0xFF0Cul, "request number");
static_assert(TORV_NOTIFY_REQUEST_IRQ == 0xFF0Dul, "request number");
static_assert(TORV_NOTIFY_UPDATE_PRESENT == 0x4004FF0Eul, "request number");
static_assert(TORV_NOTIFY_ADAPTER_FW_VERSION == 0x4004FF0Ful, "request number");

}  // namespace torvd

#endif
