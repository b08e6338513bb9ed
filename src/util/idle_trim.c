/* Both the program and its web processes keep what they free for the next capture rather than
 * give it back (the allocator's thresholds are raised for that: fresh pages are dear where page
 * faults are slow). Kept for good, that memory grows with every capture that lays its blocks out
 * a little differently, and between captures the program would hold hundreds of megabytes it
 * does not use. So a thread looks at the process's processor time once a second, and after a
 * burst of work followed by a quiet spell it has the allocator give back every free page:
 * during the work nothing changes, at rest only what is in use stays. */
#define _GNU_SOURCE
#include "idle_trim.h"

#include <errno.h>
#include <malloc.h>
#include <pthread.h>
#include <string.h>
#include <time.h>

/* A second with less processor time than this is quiet: a resting process uses a few ms. */
#define GLIMMORA_QUIET_NS (20ull * 1000 * 1000)
/* Less work than this since the last trim leaves too little behind to be worth a trim. */
#define GLIMMORA_WORTH_NS (60ull * 1000 * 1000)

int glimmora_idle_trim_step(struct glimmora_idle_trim* state, uint64_t cpu_ns) {
    if (cpu_ns >= GLIMMORA_QUIET_NS) {
        state->busy_ns += cpu_ns;
        state->quiet = 0;
        return 0;
    }
    if (++state->quiet < state->quiet_needed || state->busy_ns < GLIMMORA_WORTH_NS) return 0;
    state->busy_ns = 0;
    return 1;
}

static uint64_t process_cpu_ns(void) {
    struct timespec t;
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return 0;
    return (uint64_t)t.tv_sec * 1000000000ull + (uint64_t)t.tv_nsec;
}

static unsigned quiet_seconds_asked = 1;
static void (*trim_asked)(void) = NULL;

static void* watch(void* unused) {
    (void)unused;
    struct glimmora_idle_trim state = {quiet_seconds_asked, 0, 0};
    uint64_t before = process_cpu_ns();
    for (;;) {
        const struct timespec second = {1, 0};
        nanosleep(&second, NULL);
        const uint64_t now = process_cpu_ns();
        const uint64_t spent = now >= before ? now - before : 0;
        before = now;
        if (glimmora_idle_trim_step(&state, spent)) {
            if (trim_asked)
                trim_asked();
            else
                malloc_trim(0);
            /* The trim's own time is not work that leaves memory behind. */
            before = process_cpu_ns();
        }
    }
    return NULL;
}

static pthread_once_t once = PTHREAD_ONCE_INIT;
static int started = 0;

static void start_once(void) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    started = pthread_create(&thread, &attr, watch, NULL) == 0;
    pthread_attr_destroy(&attr);
    if (started) pthread_setname_np(thread, "glimmora-trim");
}

int glimmora_idle_trim_start(unsigned quiet_seconds, void (*trim)(void)) {
    quiet_seconds_asked = quiet_seconds > 0 ? quiet_seconds : 1;
    trim_asked = trim;
    pthread_once(&once, start_once);
    return started;
}

#ifdef GLIMMORA_IDLE_TRIM_AT_LOAD
/* In the web processes nothing of ours runs to start it: loading the library does. What they
 * keep only speeds up a page's painting behind the core's curtain, so a quiet second will do.
 * Whatever else the engine starts with the library in its environment (helpers it runs, and
 * what they run) is left as it is: a thread of ours has no business there. */
__attribute__((constructor)) static void start_at_load(void) {
    if (strncmp(program_invocation_short_name, "WebKit", 6) == 0) (void)glimmora_idle_trim_start(1, NULL);
}
#endif
