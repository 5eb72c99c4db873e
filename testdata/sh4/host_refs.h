/* The shared C test programs built for the host: the reference results. */
#ifndef VESTA_TESTDATA_SH4_HOST_REFS_H
#define VESTA_TESTDATA_SH4_HOST_REFS_H
#include "testdata/sh4/prog.h"

#ifdef __cplusplus
extern "C" {
#endif

uint32_t prog_run_intmath(uint32_t* out, uint32_t scale);
uint32_t prog_run_control(uint32_t* out, uint32_t scale);
uint32_t prog_run_fpmath(uint32_t* out, uint32_t scale);

#ifdef __cplusplus
}
#endif

#endif
