/* Where the sound CPU's kernel program leaves its results: a done word, then the checksums. */
#ifndef VESTA_AICA_TESTPROG_KERNELS_ARM_H
#define VESTA_AICA_TESTPROG_KERNELS_ARM_H
#define KA_RESULTS 0x1F0000u
#define KA_DONE 0x600DF00Du
#endif
