/*
 * Platform layer: files through the standard library's streams. Paths come as an
 * ARFilePath record, open modes as a bit set.
 */
#ifndef AR_PL_ARFILE_H
#define AR_PL_ARFILE_H

#include <stdarg.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>

#define AR_FILE_READ 0x01u
#define AR_FILE_WRITE 0x02u
#define AR_FILE_APPEND 0x04u
#define AR_FILE_CREATE 0x08u
#define AR_FILE_TRUNCATE 0x10u
#define AR_FILE_BINARY 0x20u
#define AR_FILE_TEXT 0x40u

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    const char* path;
    /* Not read by this layer. */
    void* location;
} ARFilePath;

/* Turns mode bits into a stream mode text; false for bits that are no mode. */
bool _ar_pl_file_getFopenModeString(uint32_t flags, char* buffer, uint32_t size);

FILE* arFileOpen(const ARFilePath* path, uint32_t mode);
int arFileClose(FILE* file);
int arFileRead(FILE* file, void* buffer, uint32_t size, uint32_t count);
int arFileWrite(FILE* file, const void* buffer, uint32_t size, uint32_t count);
int arFilePrint(FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
int arFilePrintArgs(FILE* file, const char* format, va_list arguments) __attribute__((format(printf, 2, 0)));
int arFileFlush(FILE* file);
bool arFileIsEOF(FILE* file);
int arFileSetPosition(FILE* file, int64_t offset, int origin);
int arFileGetPosition(FILE* file, int64_t* position);
bool arFileExists(const ARFilePath* path);
int arFileDeleteFile(const ARFilePath* path);
int arFileCreateDirectory(const ARFilePath* path);
int arFileDeleteEmptyDirectory(const ARFilePath* path);
/* Not available on this platform. */
int arFileGetPathInfo(void);
int arFileGetAbsolutePath(const ARFilePath* path, char* out, uint32_t* length);

/* Host additions for removing a directory tree safely. */
#define AR_FILE_ENTRY_MISSING 0
#define AR_FILE_ENTRY_FILE 1
#define AR_FILE_ENTRY_DIRECTORY 2
#define AR_FILE_ENTRY_LINK 3
#define AR_FILE_ENTRY_OTHER 4

/* The kind of the entry itself: a link is a link, whatever it points to.
 * MISSING also when the entry cannot be examined. */
int arFileGetEntryType(const ARFilePath* path);
/* Removes a directory and everything below it. Links inside are removed as links,
 * never followed; a path that is a link or no directory is refused. 0, or -1 at
 * the first failure (what was not reached stays). */
int arFileDeleteDirectoryTree(const ARFilePath* path);
/* Calls visit(name, context) for every plain file directly in the directory (no
 * link, no folder, nothing below); a directory that is itself a link is refused.
 * 0, or -1 when it cannot be read. */
int arFileListPlainFiles(const ARFilePath* path, void (*visit)(const char* name, void* context), void* context);
/* The process's current directory into out (size bytes with the NUL); 0 or -1. */
int arFileGetCurrentDirectory(char* out, uint32_t size);
/* The absolute form of an existing path with every link, "." and ".." resolved,
 * into out (size bytes with the NUL); 0 or -1. */
int arFileResolvePath(const ARFilePath* path, char* out, uint32_t size);

/* The library's own formatted print: at most 1999 characters, one write, always 0. */
int arFprintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif

#endif
