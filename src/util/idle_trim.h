/* Hands the memory the C library keeps from freed blocks back to the system once a process has
 * gone quiet after work. Shared by the program and the library preloaded into its web
 * processes. */
#ifndef GLIMMORA_IDLE_TRIM_H
#define GLIMMORA_IDLE_TRIM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What the watcher has seen since it last handed memory back. */
struct glimmora_idle_trim {
    unsigned quiet_needed; /* quiet periods in a row before a trim */
    uint64_t busy_ns;      /* processor time spent in the periods that were not quiet */
    unsigned quiet;        /* quiet periods in a row so far */
};

/* One period of `cpu_ns` processor time for the whole process: nonzero when memory should be
 * handed back now, that is when enough work came before the quiet periods that end with this
 * one. */
int glimmora_idle_trim_step(struct glimmora_idle_trim* state, uint64_t cpu_ns);

/* Starts the watcher thread, once per process; later calls do nothing. After `quiet_seconds`
 * quiet seconds in a row it calls `trim`, the process's own work for a rest, which trims as
 * well; without one, the C library's trim alone. Nonzero when it runs. */
int glimmora_idle_trim_start(unsigned quiet_seconds, void (*trim)(void));

#ifdef __cplusplus
}
#endif

#endif
