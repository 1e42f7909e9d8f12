/*
 * Host stand-in for Android's kernel log writer (libcutils klog_write). Each call
 * formats one text and writes it, unchanged and in one write, to the kernel log
 * device: "/dev/kmsg", or the file named by the environment variable
 * ANDROID_KLOG_DEVICE. When the device cannot be opened for writing the text goes
 * to stderr instead. The text carries its own "<level>" priority marker, as on
 * the device.
 */
#ifndef CUTILS_KLOG_H
#define CUTILS_KLOG_H

#ifdef __cplusplus
extern "C" {
#endif

/* Writes one formatted text to the kernel log; level is the text's priority. */
void klog_write(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif

#endif
