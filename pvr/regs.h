/*
 * Holds compile-time constants, with no state, for reaching the core's registers as entries of a
 * word array. A register is named by its byte offset from kRegBase; word() turns that offset into
 * an array index, and the fog table and palette have their first index worked out beforehand. Spg
 * in pvr/spg.h names the sync registers by full address instead: its kStatus, 0x005F810C, is
 * kRegBase + reg::SPG_STATUS.
 */
#pragma once
// The PowerVR core's register file at 0x005F8000: offsets from there, as the hardware names
// them. The file is 2048 words; word k is the register at 0x005F8000 + 4k.
#include "sh4/types.h"

namespace vesta::pvr {

inline constexpr u32 kRegBase = 0x005F8000;
// 2048 words take 0x2000 bytes, so word offsets run from 0 to 0x1FFC and the file ends just below
// 0x005FA000.
inline constexpr u32 kRegWords = 2048;

namespace reg {
inline constexpr u32 ID = 0x000;
inline constexpr u32 REVISION = 0x004;
inline constexpr u32 SOFTRESET = 0x008;
inline constexpr u32 STARTRENDER = 0x014;
inline constexpr u32 TEST_SELECT = 0x018;
inline constexpr u32 PARAM_BASE = 0x020;
inline constexpr u32 REGION_BASE = 0x02C;
inline constexpr u32 SPAN_SORT_CFG = 0x030;
inline constexpr u32 VO_BORDER_COL = 0x040;
inline constexpr u32 FB_R_CTRL = 0x044;
inline constexpr u32 FB_W_CTRL = 0x048;
inline constexpr u32 FB_W_LINESTRIDE = 0x04C;
inline constexpr u32 FB_R_SOF1 = 0x050;
inline constexpr u32 FB_R_SOF2 = 0x054;
inline constexpr u32 FB_R_SIZE = 0x05C;
inline constexpr u32 FB_W_SOF1 = 0x060;
inline constexpr u32 FB_W_SOF2 = 0x064;
inline constexpr u32 FB_X_CLIP = 0x068;
inline constexpr u32 FB_Y_CLIP = 0x06C;
inline constexpr u32 FPU_SHAD_SCALE = 0x074;
inline constexpr u32 FPU_CULL_VAL = 0x078;
inline constexpr u32 FPU_PARAM_CFG = 0x07C;
inline constexpr u32 HALF_OFFSET = 0x080;
inline constexpr u32 FPU_PERP_VAL = 0x084;
inline constexpr u32 ISP_BACKGND_D = 0x088;
inline constexpr u32 ISP_BACKGND_T = 0x08C;
inline constexpr u32 ISP_FEED_CFG = 0x098;
inline constexpr u32 SDRAM_REFRESH = 0x0A0;
inline constexpr u32 SDRAM_ARB_CFG = 0x0A4;
inline constexpr u32 SDRAM_CFG = 0x0A8;
inline constexpr u32 FOG_COL_RAM = 0x0B0;
inline constexpr u32 FOG_COL_VERT = 0x0B4;
inline constexpr u32 FOG_DENSITY = 0x0B8;
inline constexpr u32 FOG_CLAMP_MAX = 0x0BC;
inline constexpr u32 FOG_CLAMP_MIN = 0x0C0;
inline constexpr u32 SPG_TRIGGER_POS = 0x0C4;
inline constexpr u32 SPG_HBLANK_INT = 0x0C8;
inline constexpr u32 SPG_WIDTH = 0x0E0;
inline constexpr u32 TEXT_CONTROL = 0x0E4;
inline constexpr u32 VO_CONTROL = 0x0E8;
inline constexpr u32 VO_STARTX = 0x0EC;
inline constexpr u32 VO_STARTY = 0x0F0;
inline constexpr u32 SCALER_CTL = 0x0F4;
inline constexpr u32 PAL_RAM_CTRL = 0x108;
inline constexpr u32 SPG_STATUS = 0x10C;
inline constexpr u32 FB_BURSTCTRL = 0x110;
inline constexpr u32 FB_C_SOF = 0x114;
inline constexpr u32 Y_COEFF = 0x118;
inline constexpr u32 PT_ALPHA_REF = 0x11C;
inline constexpr u32 TA_OL_BASE = 0x124;
inline constexpr u32 TA_ISP_BASE = 0x128;
inline constexpr u32 TA_OL_LIMIT = 0x12C;
inline constexpr u32 TA_ISP_LIMIT = 0x130;
inline constexpr u32 TA_NEXT_OPB = 0x134;
inline constexpr u32 TA_ITP_CURRENT = 0x138;
inline constexpr u32 TA_GLOB_TILE_CLIP = 0x13C;
inline constexpr u32 TA_ALLOC_CTRL = 0x140;
inline constexpr u32 TA_LIST_INIT = 0x144;
inline constexpr u32 TA_YUV_TEX_BASE = 0x148;
inline constexpr u32 TA_YUV_TEX_CTRL = 0x14C;
inline constexpr u32 TA_YUV_TEX_CNT = 0x150;
inline constexpr u32 TA_LIST_CONT = 0x160;
inline constexpr u32 TA_NEXT_OPB_INIT = 0x164;
inline constexpr u32 FOG_TABLE = 0x200;  // 128 words
// The end offsets are exclusive: (0x400 - 0x200) / 4 gives the 128 words, and the last one is at
// 0x3FC.
inline constexpr u32 FOG_TABLE_END = 0x400;
inline constexpr u32 PALETTE_RAM = 0x1000;  // 1024 words
// Equal to kRegWords * 4, so the palette's last word, index 2047, is also the last of the file.
inline constexpr u32 PALETTE_RAM_END = 0x2000;
}  // namespace reg

// Word index in the register file of a register offset.
constexpr u32 word(u32 offset) {
    // Takes an offset, not a full address: SPG_STATUS, 0x10C, gives 67, while 0x005F810C would
    // give an index far past kRegWords. The two low bits are dropped, so 0x10D gives 67 as well.
    return offset >> 2;
}

// Index 128; entry n of the table is at kFogTableWord + n, for n from 0 to 127.
inline constexpr u32 kFogTableWord = reg::FOG_TABLE >> 2;
inline constexpr u32 kPaletteWord = reg::PALETTE_RAM >> 2;

}  // namespace vesta::pvr
