// The driver's debug print: the platform's version-2 debug call with the level,
// the source name and the line, or the plain call over a 256-byte text where the
// platform lacks it. Level 3 is the normal level, level 2 routine progress.
#ifndef MOX_DSP_DRIVER_LOG_H
#define MOX_DSP_DRIVER_LOG_H

#define MOX_LOG_NORMAL 3
#define MOX_LOG_PROGRESS 2

void mox_log(int level, const char* source, int line, const char* format, ...) __attribute__((format(printf, 4, 5)));

// A step that had to succeed and did not: its tested expression and the value seen.
void mox_log_failed(const char* source, int line, int value, const char* expression);

#endif
