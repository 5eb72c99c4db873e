/* The demo title's kernels, built twice: for SH-4 (inside the title, run translated and
 * interpreted) and for the host (the reference, and the native side of the benchmark). Only
 * fixed-width types: long and pointers differ in size between the two. Each kernel does its
 * work `scale` times over and returns a checksum of what it computed. */
#ifndef VESTA_DEMO_KERNELS_H
#define VESTA_DEMO_KERNELS_H
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t k_crc32(uint32_t scale);   /* table-driven CRC-32 over a generated buffer */
uint32_t k_sort(uint32_t scale);    /* quicksort and insertion sort of pseudo-random words */
uint32_t k_matrix(uint32_t scale);  /* 4x4 float matrices, vector transforms, square roots */
uint32_t k_strings(uint32_t scale); /* lengths, compares, searches, case and word counts */
uint32_t k_lz(uint32_t scale);      /* an LZ77-style decompressor over generated text */

#define K_COUNT 5u

#ifdef __cplusplus
}
#endif
#endif
