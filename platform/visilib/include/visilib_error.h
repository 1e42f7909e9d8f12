/*
 * Host stand-in for the error print of the DSP computer-vision library (visilib):
 * one line on the platform debug log at the error level.
 */
#ifndef VISILIB_ERROR_H
#define VISILIB_ERROR_H

#ifdef __cplusplus
extern "C" {
#endif

/* Logs the formatted text at level 3 with the routine name as source and the line. */
void vsl_err_printf(const char* routine, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#endif
