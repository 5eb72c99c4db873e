/*
 * Opens each input as a .gdi sheet and exercises the resulting disc.
 */
#include "gdrom/fuzz/fuzz_disc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vesta::gdrom::fuzz::open_and_read("input.gdi", data, size);
    return 0;
}
