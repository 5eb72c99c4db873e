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

/* The host build without vectorisation (the benchmark's second native side) renames its
 * symbols, so that both host builds link into one program. */
#ifdef K_NOVEC
#define k_crc32 k_crc32_novec
#define k_sort k_sort_novec
#define k_matrix k_matrix_novec
#define k_strings k_strings_novec
#define k_lz k_lz_novec
#define k_divmod k_divmod_novec
#define k_bytes k_bytes_novec
#define k_vecmat k_vecmat_novec
#define k_mixed k_mixed_novec
#define k_dispatch k_dispatch_novec
#define k_recursion k_recursion_novec
#define k_kernels k_kernels_novec
#endif

uint32_t k_crc32(uint32_t scale);     /* table-driven CRC-32 over a generated buffer */
uint32_t k_sort(uint32_t scale);      /* quicksort and insertion sort of pseudo-random words */
uint32_t k_matrix(uint32_t scale);    /* 4x4 float matrices, vector transforms, square roots */
uint32_t k_strings(uint32_t scale);   /* lengths, compares, searches, case and word counts */
uint32_t k_lz(uint32_t scale);        /* an LZ77-style decompressor over generated text */
uint32_t k_divmod(uint32_t scale);    /* 32-bit division and modulo through libgcc */
uint32_t k_bytes(uint32_t scale);     /* byte and halfword strings: widen, fold, search, RLE */
uint32_t k_vecmat(uint32_t scale);    /* single-precision vertex, normal and particle batches */
uint32_t k_mixed(uint32_t scale);     /* float data in double sums: FPSCR.PR switched by gcc */
uint32_t k_dispatch(uint32_t scale);  /* a switch-dispatch stack-machine interpreter */
uint32_t k_recursion(uint32_t scale); /* recursion and calls through a table of functions */

typedef struct {
    const char* name;
    uint32_t (*run)(uint32_t scale);
} Kernel;

/* Every kernel, in the order of their numbers 1..K_ALL (demo_entry's kernel argument, the
 * benchmark and the tests); the first K_COUNT are the ones the whole demo reports. */
#define K_COUNT 5u
#define K_ALL 11u
extern const Kernel k_kernels[K_ALL];

#ifdef __cplusplus
}
#endif
#endif
