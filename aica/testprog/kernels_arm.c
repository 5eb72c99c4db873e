/* Runs the kernels on the sound CPU and leaves their checksums in sound RAM for the host. */
#include "kernels_arm.h"

#include "kernels.h"

int main(void) {
    uint32_t out[KERNEL_COUNT];
    kernels_run(out);
    volatile uint32_t* results = (volatile uint32_t*)KA_RESULTS;
    for (int i = 0; i < KERNEL_COUNT; ++i) results[1 + i] = out[i];
    results[0] = KA_DONE;
    return 0;
}
