/* Integer and soft-float kernels run by the sound CPU and natively: the interpreter is right
 * when both give the same numbers. Only fixed-width types, no undefined behaviour, no library. */
#ifndef VESTA_AICA_TESTPROG_KERNELS_H
#define VESTA_AICA_TESTPROG_KERNELS_H
#include <stdint.h>

#define KERNEL_COUNT 20

#ifdef __cplusplus
extern "C" {
#endif

/* The kernels' names, for messages. */
extern const char* const kernel_names[KERNEL_COUNT];
/* Runs every kernel; out[i] is kernel i's checksum. */
void kernels_run(uint32_t out[KERNEL_COUNT]);

#ifdef __cplusplus
}
#endif
#endif
