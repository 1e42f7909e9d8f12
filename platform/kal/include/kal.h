/*
 * Host stand-in for the DSP access API (KAL): the debug log and the performance
 * counters. The debug log goes to stderr ("file:line:level: text", one line end
 * whether or not the text brings its own) unless a sink is installed (kal_host.h);
 * the microsecond clock counts from the moment this library was loaded, like the
 * DSP clock counts from boot.
 */
#ifndef KAL_H
#define KAL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One debug line: level, source file, line and a finished text. */
void KAL_debug(int level, const char* file, int line, const char* text);

/* One debug line formatted from a printf format. */
void KAL_debug_v2(int level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

/* One debug line formatted from a printf format, written only when its level is at
 * least the run-time log level (kal_host.h; 2 unless set). */
void KAL_debug_runtime(int level, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

/* The DSP domain this code runs in: non-zero on the m-domain, 0 on the a-domain. */
int KAL_get_dsp_domain(void);

/* Microseconds since the DSP started. */
uint64_t KAL_perf_get_time_us(void);

/* Processor cycles since the DSP started. */
uint64_t KAL_perf_get_pcycles(void);


/* Power-manager request types. */
#define KAL_POWER_SET_VECTOR_UNIT 2
#define KAL_POWER_SET_DCVS_V2 7

/* Power-manager response types of KAL_power_get. */
#define KAL_POWER_GET_MIPS_MAX 1
#define KAL_POWER_GET_BUS_BW_MAX 2
#define KAL_POWER_GET_CLK_FREQ 4

/* One 120-byte power-manager request; every byte not named stays 0. */
typedef struct KAL_power_request {
    uint32_t type;
    uint32_t reserved0;
    union {
        struct {
            uint8_t participation; /* 1 place the vote, 0 withdraw it */
            uint8_t option;        /* DCVS policy number */
            uint8_t set_latency;
            uint8_t reserved1;
            uint32_t latency; /* sleep latency in microseconds */
            uint8_t set_params;
            uint8_t reserved2[3];
            uint8_t target_corner;
            uint8_t min_corner;
            uint8_t max_corner;
        } dcvs_v2;
        struct {
            uint8_t power_up; /* 1 on, 0 off */
        } vector_unit;
        struct {
            uint32_t value; /* processor limit in MIPS */
        } mips_max;
        struct {
            uint64_t value; /* bus bandwidth limit in bytes per second */
        } bus_bw_max;
        struct {
            uint32_t value; /* processor clock in Hz */
        } clk_freq;
        uint8_t raw[112];
    } u;
} KAL_power_request_t;

/* Sends a request on behalf of a client; the context tells clients apart. 0 on success. */
int KAL_power_set(void* client_context, const KAL_power_request_t* request);

/* The last request of request->type made with this context: 0 and *request filled.
 * Without such a request the response types answer the platform's values (the
 * value field of their member; the other bytes are left as they were); other
 * types give -1. */
int KAL_power_get(void* client_context, KAL_power_request_t* request);

/* Per-process state records, found by a pointer-sized key and a type. The first
 * add creates the record (size bytes, zeroed), runs the constructor on it outside
 * any lock and keeps it; later adds and lookups of the key find it. A constructor
 * that returns non-zero makes the add fail and the record is dropped without its
 * destructor. The destructors run when the process's state goes away. */
typedef int (*KAL_pls_ctor_fn)(void* context, void* record);
typedef void (*KAL_pls_dtor_fn)(void* record);

/* 0 and *record set, or -1 (bad arguments, no memory, failed constructor). */
int KAL_pls_add_lookup(uintptr_t key, int32_t type, int32_t size, KAL_pls_ctor_fn ctor, void* context,
                       KAL_pls_dtor_fn dtor, void** record);

/* 0 and *record set when a constructed record of the key and type exists, else -1. */
int KAL_pls_lookup(uintptr_t key, int32_t type, void** record);

#ifdef __cplusplus
}
#endif

#endif
