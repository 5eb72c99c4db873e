/* Shared by the test programs, which are built twice: for SH-4 (freestanding, run in the
 * interpreter or translated) and for the host (the reference). Only fixed-width types: long
 * and pointers differ in size between the two. */
#ifndef VESTA_TESTDATA_SH4_PROG_H
#define VESTA_TESTDATA_SH4_PROG_H
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes its results to out (at most kProgMaxOut words) and returns how many it wrote.
 * scale 1 is the test size; larger values repeat the work (benchmarks). On the host each
 * program's prog_run is renamed prog_run_<name> by its wrapper. */
uint32_t prog_run(uint32_t* out, uint32_t scale);

#ifdef __cplusplus
}
#endif

#define PROG_MAX_OUT 1024u

/* Bit patterns, so that a float or double result compares exactly. */
static inline uint32_t prog_fbits(float f) {
    union {
        float f;
        uint32_t u;
    } b;
    b.f = f;
    return b.u;
}
static inline uint64_t prog_dbits(double d) {
    union {
        double d;
        uint64_t u;
    } b;
    b.d = d;
    return b.u;
}

#endif
