/* Code the title copies to 0x8C500000 (two overlays, which share their first function's
 * start) and to 0x8C600000 (a plug-in). Each image begins with a 32-byte header. Calls into
 * the main image go through function pointers the title passes in. */
#include <stdint.h>

typedef uint32_t (*helper_fn)(uint32_t);

/* One section per function, numbered in the order the linker script keeps them (gcc would
 * otherwise choose the order). */
#define OVL_A(n) __attribute__((section(".ovl_a.text." #n), noinline, used))
#define OVL_B(n) __attribute__((section(".ovl_b.text." #n), noinline, used))
#define PLUGIN(n) __attribute__((section(".plugin.text." #n), noinline, used))

__attribute__((section(".ovl_a.head"), used))
const uint32_t ovl_a_head[8] = {0x4F564C41u, 1, 0, 0, 0, 0, 0, 0};
__attribute__((section(".ovl_b.head"), used))
const uint32_t ovl_b_head[8] = {0x4F564C42u, 2, 0, 0, 0, 0, 0, 0};

uint32_t ovl_a_mix(uint32_t x);
uint32_t ovl_b_scale(uint32_t x);

/* At 0x8C500020 in overlay A. */
OVL_A(1) uint32_t ovl_a_run(uint32_t x, helper_fn helper) {
    uint32_t acc = 0;
    for (uint32_t i = 0; i < 16; ++i) acc += ovl_a_mix(x + i);
    return acc ^ helper(acc);
}
OVL_A(2) uint32_t ovl_a_mix(uint32_t x) {
    return (x << 7 | x >> 25) ^ 0xA5A5A5A5u;
}

/* At 0x8C500020 in overlay B, with other code. */
OVL_B(1) uint32_t ovl_b_run(uint32_t x, helper_fn helper) {
    uint32_t acc = 1;
    for (uint32_t i = 0; i < 8; ++i) acc = acc * 3u + ovl_b_scale(x ^ i);
    return helper(acc) - acc;
}
OVL_B(2) uint32_t ovl_b_scale(uint32_t x) {
    return x * 2654435761u;
}

__attribute__((section(".plugin.head"), used))
const uint32_t plugin_head[8] = {0x504C5547u, 3, 0, 0, 0, 0, 0, 0};
/* At 0x8C600020. */
PLUGIN(1) uint32_t plugin_run(uint32_t x) {
    uint32_t a = x, b = 0;
    for (int i = 0; i < 20; ++i) {
        const uint32_t t = a + b;
        b = a;
        a = t;
    }
    return a;
}
