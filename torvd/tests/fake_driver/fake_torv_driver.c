/*
 * Test stand-in for the fast-charge driver behind "/dev/torv", preloaded into torvd.
 * Opens of the device path are served by this library: reads hand out scripted
 * command bytes, writes and ioctls are accepted (or failed) as scripted, and every
 * device call is recorded, one line each, in call order. sleep() is recorded and
 * returns at once so the tests need not wait. Everything else passes through.
 *
 * Environment:
 *   TORVFAKE_DEVICE  the device path to serve
 *   TORVFAKE_SCRIPT  the script file (below)
 *   TORVFAKE_CALLS   the record file; lines: "open", "open refused", "read 0x5e",
 *                    "read error", "read empty", "write 6392", "write EINTR",
 *                    "write EIO", "ioctl 0x4004FF02 0x4004FF03", "ioctl 0xFF0D",
 *                    "close", "sleep 2"
 *   TORVFAKE_IMAGE   every byte the device accepted, appended in order
 *
 * Script lines:
 *   byte <hex>            the next read returns this byte
 *   read-error            the next read fails with EIO
 *   read-empty            the next read returns 0
 *   put <path> <hex>      before the next read result, (re)write the file
 *   open-fail <n>         device open number n (from 1) is refused
 *   write <count>|EINTR|EIO   the next write accepts at most count bytes, or fails
 *   ioctl-fail            every device ioctl fails with EIO
 *   thread-fail           pthread_create fails with EAGAIN
 * Once no read result is left, every device open after the first is refused: the
 * daemon then ends by itself.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

enum { kMaxEntries = 1024, kMaxFds = 16, kMaxPath = 512, kMaxData = 64 };

enum ReadKind { kByte, kReadError, kReadEmpty, kPut };

struct ReadEntry {
    enum ReadKind kind;
    unsigned char byte;
    char path[kMaxPath];
    unsigned char data[kMaxData];
    size_t dataSize;
};

enum WriteKind { kWriteCount, kWriteEintr, kWriteEio };

struct WriteEntry {
    enum WriteKind kind;
    size_t count;
};

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static int g_loaded;
static char g_device[kMaxPath];
static int g_callsFd = -1;
static int g_imageFd = -1;
static struct ReadEntry g_reads[kMaxEntries];
static size_t g_readCount, g_readNext;
static struct WriteEntry g_writes[kMaxEntries];
static size_t g_writeCount, g_writeNext;
static int g_openFail[kMaxEntries];
static size_t g_openFailCount;
static int g_ioctlFail, g_threadFail;
static int g_opens;
static int g_fds[kMaxFds];
static size_t g_fdCount;

/* The next definition of a symbol after this library: the C library's. */
static void* next_symbol(void** slot, const char* name) {
    void* p = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
    if (!p) {
        p = dlsym(RTLD_NEXT, name);
        __atomic_store_n(slot, p, __ATOMIC_RELEASE);
    }
    return p;
}

typedef int (*OpenFn)(const char*, int, ...);
typedef ssize_t (*ReadFn)(int, void*, size_t);
typedef ssize_t (*WriteFn)(int, const void*, size_t);
typedef int (*IoctlFn)(int, unsigned long, ...);
typedef int (*CloseFn)(int);
typedef int (*ThreadFn)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static void* s_open;
static void* s_open64;
static void* s_read;
static void* s_write;
static void* s_ioctl;
static void* s_close;
static void* s_thread;

static int real_open(const char* path, int flags, mode_t mode) {
    return ((OpenFn)next_symbol(&s_open, "open"))(path, flags, mode);
}
static ssize_t real_read(int fd, void* buf, size_t n) {
    return ((ReadFn)next_symbol(&s_read, "read"))(fd, buf, n);
}
static ssize_t real_write(int fd, const void* buf, size_t n) {
    return ((WriteFn)next_symbol(&s_write, "write"))(fd, buf, n);
}
static int real_close(int fd) {
    return ((CloseFn)next_symbol(&s_close, "close"))(fd);
}

static void write_all(int fd, const void* data, size_t size) {
    const char* p = (const char*)data;
    while (size > 0) {
        ssize_t n = real_write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        size -= (size_t)n;
    }
}

static void record(const char* format, ...) __attribute__((format(printf, 1, 2)));
static void record(const char* format, ...) {
    if (g_callsFd < 0) return;
    char line[256];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof line - 1, format, args);
    va_end(args);
    if (n < 0) return;
    if ((size_t)n > sizeof line - 2) n = (int)sizeof line - 2;
    line[n++] = '\n';
    write_all(g_callsFd, line, (size_t)n);
}

static size_t parse_hex(const char* text, unsigned char* out, size_t capacity) {
    size_t n = 0;
    while (text[0] && text[1] && n < capacity) {
        char pair[3] = {text[0], text[1], 0};
        out[n++] = (unsigned char)strtoul(pair, NULL, 16);
        text += 2;
    }
    return n;
}

static void parse_line(char* line) {
    char* word = strtok(line, " \t\r\n");
    if (!word) return;
    char* a = strtok(NULL, " \t\r\n");
    char* b = strtok(NULL, " \t\r\n");
    if (strcmp(word, "byte") == 0 && a && g_readCount < kMaxEntries) {
        g_reads[g_readCount].kind = kByte;
        g_reads[g_readCount++].byte = (unsigned char)strtoul(a, NULL, 16);
    } else if (strcmp(word, "read-error") == 0 && g_readCount < kMaxEntries) {
        g_reads[g_readCount++].kind = kReadError;
    } else if (strcmp(word, "read-empty") == 0 && g_readCount < kMaxEntries) {
        g_reads[g_readCount++].kind = kReadEmpty;
    } else if (strcmp(word, "put") == 0 && a && g_readCount < kMaxEntries) {
        struct ReadEntry* e = &g_reads[g_readCount++];
        e->kind = kPut;
        snprintf(e->path, sizeof e->path, "%s", a);
        e->dataSize = b ? parse_hex(b, e->data, kMaxData) : 0;
    } else if (strcmp(word, "open-fail") == 0 && a && g_openFailCount < kMaxEntries) {
        g_openFail[g_openFailCount++] = atoi(a);
    } else if (strcmp(word, "write") == 0 && a && g_writeCount < kMaxEntries) {
        struct WriteEntry* e = &g_writes[g_writeCount++];
        if (strcmp(a, "EINTR") == 0) {
            e->kind = kWriteEintr;
        } else if (strcmp(a, "EIO") == 0) {
            e->kind = kWriteEio;
        } else {
            e->kind = kWriteCount;
            e->count = strtoul(a, NULL, 10);
        }
    } else if (strcmp(word, "ioctl-fail") == 0) {
        g_ioctlFail = 1;
    } else if (strcmp(word, "thread-fail") == 0) {
        g_threadFail = 1;
    }
}

static void load_script(const char* path) {
    int fd = real_open(path, O_RDONLY, 0);
    if (fd < 0) return;
    static char text[1 << 18];
    size_t size = 0;
    for (;;) {
        ssize_t n = real_read(fd, text + size, sizeof text - 1 - size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size += (size_t)n;
    }
    real_close(fd);
    text[size] = 0;
    char* save = NULL;
    for (char* line = strtok_r(text, "\n", &save); line; line = strtok_r(NULL, "\n", &save)) {
        parse_line(line);
    }
}

/* Called with g_lock held. */
static void load(void) {
    if (g_loaded) return;
    g_loaded = 1;
    const char* device = getenv("TORVFAKE_DEVICE");
    if (device) snprintf(g_device, sizeof g_device, "%s", device);
    const char* calls = getenv("TORVFAKE_CALLS");
    if (calls) g_callsFd = real_open(calls, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const char* image = getenv("TORVFAKE_IMAGE");
    if (image) g_imageFd = real_open(image, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const char* script = getenv("TORVFAKE_SCRIPT");
    if (script) load_script(script);
}

static int is_device_fd(int fd) {
    for (size_t i = 0; i < g_fdCount; ++i) {
        if (g_fds[i] == fd) return 1;
    }
    return 0;
}

static void forget_fd(int fd) {
    for (size_t i = 0; i < g_fdCount; ++i) {
        if (g_fds[i] == fd) {
            g_fds[i] = g_fds[--g_fdCount];
            return;
        }
    }
}

static int read_results_left(void) {
    for (size_t i = g_readNext; i < g_readCount; ++i) {
        if (g_reads[i].kind != kPut) return 1;
    }
    return 0;
}

static int open_device(void) {
    const int number = ++g_opens;
    int refused = number > 1 && !read_results_left();
    for (size_t i = 0; i < g_openFailCount; ++i) {
        if (g_openFail[i] == number) refused = 1;
    }
    if (refused || g_fdCount == kMaxFds) {
        record("open refused");
        errno = ENODEV;
        return -1;
    }
    const int fd = real_open("/dev/null", O_RDWR, 0);
    if (fd < 0) return -1;
    g_fds[g_fdCount++] = fd;
    record("open");
    return fd;
}

static int open_common(const char* path, int flags, mode_t mode, void** slot, const char* name) {
    pthread_mutex_lock(&g_lock);
    load();
    if (path && g_device[0] && strcmp(path, g_device) == 0) {
        const int fd = open_device();
        pthread_mutex_unlock(&g_lock);
        return fd;
    }
    pthread_mutex_unlock(&g_lock);
    return ((OpenFn)next_symbol(slot, name))(path, flags, mode);
}

static mode_t mode_argument(int flags, va_list args) {
    if ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) return (mode_t)va_arg(args, int);
    return 0;
}

int open(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return open_common(path, flags, mode, &s_open, "open");
}

int open64(const char* path, int flags, ...) {
    va_list args;
    va_start(args, flags);
    const mode_t mode = mode_argument(flags, args);
    va_end(args);
    return open_common(path, flags, mode, &s_open64, "open64");
}

static void put_file(const struct ReadEntry* e) {
    const int fd = real_open(e->path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    write_all(fd, e->data, e->dataSize);
    real_close(fd);
}

ssize_t read(int fd, void* buf, size_t n) {
    pthread_mutex_lock(&g_lock);
    load();
    if (!is_device_fd(fd)) {
        pthread_mutex_unlock(&g_lock);
        return real_read(fd, buf, n);
    }
    while (g_readNext < g_readCount && g_reads[g_readNext].kind == kPut) {
        put_file(&g_reads[g_readNext++]);
    }
    ssize_t result = 0;
    if (g_readNext == g_readCount) {
        record("read empty");
    } else {
        const struct ReadEntry* e = &g_reads[g_readNext++];
        if (e->kind == kReadError) {
            record("read error");
            errno = EIO;
            result = -1;
        } else if (e->kind == kReadEmpty || n == 0) {
            record("read empty");
        } else {
            record("read 0x%02x", e->byte);
            *(unsigned char*)buf = e->byte;
            result = 1;
        }
    }
    pthread_mutex_unlock(&g_lock);
    return result;
}

ssize_t write(int fd, const void* buf, size_t n) {
    pthread_mutex_lock(&g_lock);
    load();
    if (!is_device_fd(fd)) {
        pthread_mutex_unlock(&g_lock);
        return real_write(fd, buf, n);
    }
    ssize_t result = (ssize_t)n;
    if (g_writeNext < g_writeCount) {
        const struct WriteEntry* e = &g_writes[g_writeNext++];
        if (e->kind == kWriteEintr) {
            record("write EINTR");
            pthread_mutex_unlock(&g_lock);
            errno = EINTR;
            return -1;
        }
        if (e->kind == kWriteEio) {
            record("write EIO");
            pthread_mutex_unlock(&g_lock);
            errno = EIO;
            return -1;
        }
        if (e->count < n) result = (ssize_t)e->count;
    }
    record("write %zd", result);
    if (g_imageFd >= 0) write_all(g_imageFd, buf, (size_t)result);
    pthread_mutex_unlock(&g_lock);
    return result;
}

int ioctl(int fd, unsigned long request, ...) {
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    pthread_mutex_lock(&g_lock);
    load();
    if (!is_device_fd(fd)) {
        pthread_mutex_unlock(&g_lock);
        return ((IoctlFn)next_symbol(&s_ioctl, "ioctl"))(fd, request, argument);
    }
    /* Only the firmware notice and the sized requests carry an argument. */
    if ((request >> 16) != 0 || request == 0xFF01ul) {
        record("ioctl 0x%lX 0x%lX", request, (unsigned long)argument);
    } else {
        record("ioctl 0x%lX", request);
    }
    const int fail = g_ioctlFail;
    pthread_mutex_unlock(&g_lock);
    if (fail) {
        errno = EIO;
        return -1;
    }
    return 0;
}

int close(int fd) {
    pthread_mutex_lock(&g_lock);
    load();
    if (is_device_fd(fd)) {
        forget_fd(fd);
        record("close");
    }
    pthread_mutex_unlock(&g_lock);
    return real_close(fd);
}

unsigned int sleep(unsigned int seconds) {
    pthread_mutex_lock(&g_lock);
    load();
    record("sleep %u", seconds);
    pthread_mutex_unlock(&g_lock);
    return 0;
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                   void* argument) {
    pthread_mutex_lock(&g_lock);
    load();
    const int fail = g_threadFail;
    pthread_mutex_unlock(&g_lock);
    if (fail) return EAGAIN;
    return ((ThreadFn)next_symbol(&s_thread, "pthread_create"))(thread, attr, start, argument);
}
