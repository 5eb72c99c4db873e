// The bindings menu: selection, editing, capture and its drawing, including buffers smaller
// than the panel's margins.
#include "render/input_menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "render/font.h"

namespace vesta::render {
namespace {

// The control's index in the primary and secondary arrays; adding 3 gives its menu row.
constexpr int idx(PadControl c) {
    return static_cast<int>(c);
}

// Starts from the defaults with the keyboard selected and row 3 current, which the tests below
// rely on when they set neither.
InputMenu opened() {
    InputMenu m;
    m.open(Bindings::defaults());
    return m;
}

TEST(InputMenu, NewAndOpened) {
    InputMenu m;
    EXPECT_FALSE(m.visible);
    EXPECT_EQ(m.row, 3);
    EXPECT_EQ(m.device, 0);
    EXPECT_EQ(m.bindings, Bindings{});
    // Every field that open() might reset is first given a non-default value, so a reset that was
    // dropped would show.
    m.device = 1;
    m.row = 12;
    m.changed = true;
    m.capturing = true;
    Bindings b = Bindings::defaults();
    b.deadzone = 55;
    m.open(b);
    EXPECT_TRUE(m.visible);
    EXPECT_FALSE(m.capturing);
    EXPECT_FALSE(m.changed);
    EXPECT_EQ(m.row, 3);
    EXPECT_EQ(m.device, 1) << "the device survives opening";
    EXPECT_EQ(m.bindings, b);
    // Compares addresses: editing() has to return the menu's own gamepad bindings, since a copy
    // would lose whatever is written through it.
    EXPECT_EQ(&m.editing(), &m.bindings.gamepad);
}

TEST(InputMenu, MoveWraps) {
    // Start row, delta, expected row. 41 % 20 is 1, so row 3 goes to 4 or to 2. INT32_MIN % 20 is
    // -8, giving 0 - 8 + 20 = 12, and INT32_MAX % 20 is 7.
    const int cases[][3] = {{0, -1, 19}, {19, 1, 0}, {3, 41, 4},         {3, -41, 2},
                            {5, 0, 5},   {7, 20, 7}, {0, INT32_MIN, 12}, {0, INT32_MAX, 7}};
    for (const auto& c : cases) {
        InputMenu m = opened();
        m.row = c[0];
        m.move(c[1]);
        EXPECT_EQ(m.row, c[2]) << c[0] << " by " << c[1];
    }
    InputMenu m = opened();
    m.capturing = true;
    m.move(1);
    EXPECT_EQ(m.row, 3) << "ignored while capturing";
}

TEST(InputMenu, Adjust) {
    struct Case {
        int row, device, deadzone;
        bool ramp;
        int delta;
        unsigned devices;
        int want_device, want_deadzone;
        bool want_ramp, want_changed;
    };
    // The fields up to devices are the input, the rest the expected state. With three devices, -7
    // % 3 is -1, which wraps to device 2; with none, the count is taken as 1 and device stays 0. A
    // dead zone of 3 less one step is -2, clamped to 0, while at 90 it cannot rise but still
    // counts as changed. The ramp flips for either direction, and a delta of 0 does nothing.
    const Case cases[] = {
        {0, 0, 20, true, 1, 2, 1, 20, true, false},
        {0, 1, 20, true, 1, 2, 0, 20, true, false},
        {0, 0, 20, true, -1, 2, 1, 20, true, false},
        {0, 0, 20, true, 5, 0, 0, 20, true, false},
        {0, 0, 20, true, -7, 3, 2, 20, true, false},
        {0, 4, 20, true, 1, 2, 1, 20, true, false},  // the pad it named went away
        {1, 0, 90, true, 1, 2, 0, 90, true, true},
        {1, 0, 3, true, -1, 2, 0, 0, true, true},
        {1, 0, 20, true, 3, 2, 0, 35, true, true},
        {1, 0, 20, true, INT32_MIN, 2, 0, 0, true, true},
        {2, 0, 20, true, 1, 2, 0, 20, false, true},
        {2, 0, 20, false, -1, 2, 0, 20, true, true},
        {2, 0, 20, true, 0, 2, 0, 20, true, false},
        {5, 0, 20, true, 1, 2, 0, 20, true, false},
    };
    for (const Case& k : cases) {
        InputMenu m = opened();
        m.row = k.row;
        m.device = k.device;
        m.bindings.deadzone = k.deadzone;
        m.bindings.trigger_ramp = k.ramp;
        m.adjust(k.delta, k.devices);
        EXPECT_EQ(m.device, k.want_device) << "row " << k.row << " delta " << k.delta;
        EXPECT_EQ(m.bindings.deadzone, k.want_deadzone) << "row " << k.row;
        EXPECT_EQ(m.bindings.trigger_ramp, k.want_ramp) << "row " << k.row;
        EXPECT_EQ(m.changed, k.want_changed) << "row " << k.row;
    }
    // Without the capturing check this step would raise the dead zone from 20 to 25.
    InputMenu m = opened();
    m.row = 1;
    m.capturing = true;
    m.adjust(1, 2);
    EXPECT_EQ(m.bindings.deadzone, 20);
}

TEST(InputMenu, Activate) {
    InputMenu m = opened();
    // Rows 0 and 1 respond to adjust() alone, so activating them neither edits nor answers
    // anything but kNothing.
    m.row = 0;
    EXPECT_EQ(m.activate(), InputMenu::kNothing);
    m.row = 1;
    EXPECT_EQ(m.activate(), InputMenu::kNothing);
    EXPECT_FALSE(m.changed);
    m.row = 2;
    EXPECT_EQ(m.activate(), InputMenu::kEdited);
    EXPECT_FALSE(m.bindings.trigger_ramp);
    EXPECT_TRUE(m.changed);
    m.row = 19;
    EXPECT_EQ(m.activate(), InputMenu::kClose);
    // Starting a capture also answers kNothing, so the caller has to look at capturing to learn of
    // it. The capture is left running for the next check, where the close row, which answered
    // kClose above, must now be ignored.
    m.row = 7;
    EXPECT_EQ(m.activate(), InputMenu::kNothing);
    EXPECT_TRUE(m.capturing);
    m.row = 19;
    EXPECT_EQ(m.activate(), InputMenu::kNothing) << "nothing while capturing";
}

TEST(InputMenu, ResetRestoresOnlyTheEditedDevice) {
    InputMenu m = opened();
    // The dead zone and trigger ramp belong to the bindings as a whole, not to a device, so they
    // must come through the reset. Both keyboard lists are altered because the reset replaces the
    // two together.
    m.bindings.deadzone = 60;
    m.bindings.trigger_ramp = false;
    m.bindings.keyboard.primary[0] = {Binding::kKey, "Space", 1};
    m.bindings.keyboard.secondary[3] = {Binding::kKey, "F", 1};
    m.bindings.gamepad.primary[0] = {Binding::kButton, "back", 1};
    m.row = 18;
    EXPECT_EQ(m.activate(), InputMenu::kEdited);
    EXPECT_EQ(m.bindings.keyboard, Bindings::defaults().keyboard);
    EXPECT_EQ(m.bindings.gamepad.primary[0].name, "back");
    EXPECT_EQ(m.bindings.deadzone, 60);
    EXPECT_FALSE(m.bindings.trigger_ramp);
    // The same row now resets the pads, whose altered button had survived the keyboard's reset.
    m.device = 1;
    m.activate();
    EXPECT_EQ(m.bindings.gamepad, Bindings::defaults().gamepad);
}

TEST(InputMenu, BackCancelsACaptureThenCloses) {
    InputMenu m = opened();
    // Row 3 is a control row, so this begins a capture. The first back() may end only that; the
    // second one hides the menu.
    m.activate();
    ASSERT_TRUE(m.capturing);
    m.back();
    EXPECT_FALSE(m.capturing);
    EXPECT_TRUE(m.visible);
    m.back();
    EXPECT_FALSE(m.visible);
}

TEST(InputMenu, CaptureMovesTheInputFromOtherControls) {
    InputMenu m = opened();
    // Space is planted in a secondary list, which the menu never assigns itself, to show that a
    // capture searches that list as well as the primary one.
    m.bindings.keyboard.secondary[idx(PadControl::y)] = {Binding::kKey, "Space", 1};
    m.row = 3 + idx(PadControl::b);
    m.activate();
    m.apply_capture({Binding::kKey, "Space", 1}, false);
    EXPECT_FALSE(m.capturing);
    EXPECT_TRUE(m.changed);
    EXPECT_EQ(m.bindings.keyboard.primary[idx(PadControl::b)],
              Binding({Binding::kKey, "Space", 1}));
    // Y's entry becomes an empty Binding rather than keeping a second claim on Space.
    EXPECT_EQ(m.bindings.keyboard.secondary[idx(PadControl::y)], Binding{});

    // Z, already the A button's key, moves to START; A's row then shows "--".
    m.changed = false;
    m.row = 3 + idx(PadControl::start);
    m.activate();
    m.apply_capture({Binding::kKey, "Z", 1}, false);
    EXPECT_EQ(m.bindings.keyboard.primary[idx(PadControl::a)], Binding{});
    EXPECT_EQ(m.row_value(3 + idx(PadControl::a), {}), "--");
    EXPECT_EQ(m.row_value(3 + idx(PadControl::start), {}), "Z");
}

TEST(InputMenu, CaptureOfAnAxisHalfLeavesTheOtherHalf) {
    InputMenu m = opened();
    m.device = 1;
    m.row = 3 + idx(PadControl::a);
    m.activate();
    // The sign is part of what identifies an axis input. Taking the negative half of lefty for A
    // leaves stick_up empty, while stick_down keeps the positive half.
    m.apply_capture({Binding::kAxis, "lefty", -1}, false);
    const DeviceBindings& pad = m.bindings.gamepad;
    EXPECT_EQ(pad.primary[idx(PadControl::a)], Binding({Binding::kAxis, "lefty", -1}));
    EXPECT_EQ(pad.primary[idx(PadControl::stick_up)], Binding{});
    EXPECT_EQ(pad.primary[idx(PadControl::stick_down)], Binding({Binding::kAxis, "lefty", 1}));
    EXPECT_EQ(m.bindings.keyboard, Bindings::defaults().keyboard) << "the other device untouched";
}

TEST(InputMenu, CapturesThatBindNothing) {
    struct Case {
        const char* what;
        int row;
        bool capturing;
        Binding input;
        bool cancelled;
    };
    // In each case the capture is over afterwards and the bindings equal the defaults, whichever
    // check turned the input away. Row 18 gets there only because the test sets capturing by hand:
    // activate() starts captures on control rows alone, and move() is ignored while one runs. The
    // last three inputs are refused by storable().
    const Case cases[] = {
        {"cancelled", 5, true, {Binding::kKey, "Space", 1}, true},
        {"not capturing", 5, false, {Binding::kKey, "Space", 1}, false},
        {"not a control row", 18, true, {Binding::kKey, "Space", 1}, false},
        {"empty name", 5, true, {Binding::kKey, "", 1}, false},
        {"no kind", 5, true, {Binding::kNone, "Space", 1}, false},
        {"a line break in the name", 5, true, {Binding::kKey, "A\nB", 1}, false},
    };
    for (const Case& k : cases) {
        InputMenu m = opened();
        m.row = k.row;
        m.capturing = k.capturing;
        m.apply_capture(k.input, k.cancelled);
        EXPECT_FALSE(m.capturing) << k.what;
        EXPECT_FALSE(m.changed) << k.what;
        EXPECT_EQ(m.bindings, Bindings::defaults()) << k.what;
    }
}

TEST(InputMenu, RowTexts) {
    InputMenu m = opened();
    EXPECT_EQ(m.row_label(0), "DEVICE");
    EXPECT_EQ(m.row_value(0, {}), "< KEYBOARD >");
    EXPECT_EQ(m.row_value(0, {"KEYBOARD", "XBOX PAD"}), "< KEYBOARD >");
    m.device = 1;
    EXPECT_EQ(m.row_value(0, {"KEYBOARD", "XBOX PAD"}), "< XBOX PAD >");
    // Device 1 has no entry in a list of one name, so the text falls back to KEYBOARD instead of
    // indexing past the end.
    EXPECT_EQ(m.row_value(0, {"KEYBOARD"}), "< KEYBOARD >");
    EXPECT_EQ(m.row_value(1, {}), "< 20% >");
    EXPECT_EQ(m.row_value(2, {}), "< ON >");
    EXPECT_EQ(m.row_label(3 + idx(PadControl::stick_left)), "STICK LEFT");
    EXPECT_EQ(m.row_value(3 + idx(PadControl::stick_left), {}), "LEFTX -");
    EXPECT_EQ(m.row_label(18), "RESET THIS DEVICE");
    EXPECT_EQ(m.row_value(18, {}), "");
    EXPECT_EQ(m.row_label(19), "CLOSE");
    // Row 6 is the one being captured, so it alone shows the prompt; row 7 keeps its own label.
    m.row = 6;
    m.activate();
    EXPECT_EQ(m.row_value(6, {}), "PRESS ANY INPUT");
    EXPECT_EQ(m.row_value(7, {}), "START") << "the pads' binding, as the device is 1";
}

// Differs from the grey fill and from the menu's colours, so an overwritten guard word stands out.
constexpr u32 kGuard = 0x5A5A5A5A;
constexpr u32 kGrey = 0xFF808080;

// A picture of width * height pixels with no gap between rows, followed by 64 guard words. The
// size is computed as size_t so that large dimensions do not wrap in 32 bits.
struct Buffer {
    u32 width, height;
    std::vector<u32> px;
    Buffer(u32 w, u32 h) : width(w), height(h), px(size_t{w} * h + 64, kGuard) {
        std::fill(px.begin(), px.begin() + size_t{w} * h, kGrey);
    }
    // Unchecked: an x at or past the width reads from the next row.
    u32 at(u32 x, u32 y) const { return px[size_t{y} * width + x]; }
    // Notices writes past the last row only. A line running over the right edge lands in the next
    // row instead, which the wide-stride check at the end of these tests covers.
    bool guard_intact() const {
        return std::all_of(px.begin() + size_t{width} * height, px.end(),
                           [](u32 v) { return v == kGuard; });
    }
};

TEST(InputMenuDraw, PanelOfAWideBuffer) {
    InputMenu m = opened();
    Buffer b(1280, 720);
    m.draw(b.px.data(), b.width, b.width, b.height, {"KEYBOARD"});
    // s = 4: the panel is 1,000 wide from x = 140; rows are 36 high, so the panel (948 high)
    // is cut to 720 - 48 = 672 and placed at y = 24; the header is 60 high.
    const u32 backdrop = 0xFF262626;  // grey under 0xB4000000
    EXPECT_EQ(b.at(139, 400), backdrop);
    EXPECT_EQ(b.at(1140, 400), backdrop);
    EXPECT_EQ(b.at(600, 23), backdrop);
    EXPECT_EQ(b.at(600, 24), 0xFF2D8BEEu) << "the header";
    // The header's last line and, below it, the first white one: 60 lines from y = 24 end at 83.
    EXPECT_EQ(b.at(140, 24 + 59), 0xFF2D8BEEu);
    EXPECT_EQ(b.at(140, 24 + 60), 0xFFFFFFFFu);
    EXPECT_EQ(b.at(1139, 695), 0xFFFFFFFFu);
    EXPECT_EQ(b.at(1139, 696), backdrop);
    // The selected row (3, the first control) is drawn at y = 236; its bar starts at
    // (xl - 2s, y - s) = (156, 232).
    EXPECT_EQ(b.at(156, 232), 0xFF2D8BEEu);
    EXPECT_EQ(b.at(156, 231), 0xFFFFFFFFu);
    EXPECT_EQ(b.at(155, 240), 0xFFFFFFFFu);
    // The bar is one row height, 36 lines, so it covers 232 to 267.
    EXPECT_EQ(b.at(156, 267), 0xFF2D8BEEu);
    EXPECT_EQ(b.at(156, 268), 0xFFFFFFFFu);
    EXPECT_TRUE(b.guard_intact());
}

TEST(InputMenuDraw, HeaderAndLastRowsOfATallBuffer) {
    InputMenu m = opened();
    // Selecting the reset row puts the bar near the bottom, where its position depends on every
    // row height and gap above it.
    m.row = 18;
    Buffer b(1280, 1200);
    m.draw(b.px.data(), b.width, b.width, b.height, {"KEYBOARD"});
    // s = 4: the whole panel (948 high) fits, at x = 140, y = 126; the header is 60 high.
    const u32 accent = 0xFF2D8BEE, white = 0xFFFFFFFF;
    // The header's square, q = 20, at (x0 + 6s, y0 + (hh - q) / 2) = (164, 146).
    EXPECT_EQ(b.at(164, 146), white);
    // The square covers 164 to 183 across and 146 to 165 down; the four accent probes lie one
    // pixel outside its corners.
    EXPECT_EQ(b.at(183, 165), white);
    EXPECT_EQ(b.at(163, 146), accent);
    EXPECT_EQ(b.at(164, 145), accent);
    EXPECT_EQ(b.at(184, 165), accent);
    EXPECT_EQ(b.at(183, 166), accent);
    // The title at (x0 + 12s + q, y0 + 3s) = (208, 138): C's first row has dots in columns 1
    // to 3, its second in column 0.
    EXPECT_EQ(b.at(208, 138), accent);
    // A dot is 4 pixels wide, so column 1 starts at 208 + 4 = 212, and the glyph's second row at
    // 138 + 4 = 142.
    EXPECT_EQ(b.at(212, 138), white);
    EXPECT_EQ(b.at(212, 137), accent);
    EXPECT_EQ(b.at(208, 142), white);
    // Rows 0-2 from y = 210, the separator 2s below them, 3s more to row 3 (y = 338), fifteen
    // control rows, 2s more: row 18 at y = 886, its bar from y - s.
    EXPECT_EQ(b.at(164, 325), white);
    EXPECT_EQ(b.at(164, 326), 0xFF8A8A8Au) << "the separator";
    EXPECT_EQ(b.at(164, 329), 0xFF8A8A8Au);
    EXPECT_EQ(b.at(164, 330), white);
    // Row 18 is at 338 + 15 * 36 + 8 = 886, so its bar covers 882 to 917.
    EXPECT_EQ(b.at(156, 882), accent);
    EXPECT_EQ(b.at(156, 881), white);
    EXPECT_EQ(b.at(156, 917), accent);
    EXPECT_EQ(b.at(156, 918), white);
    EXPECT_TRUE(b.guard_intact());
}

TEST(InputMenuDraw, NarrowBufferScaleOne) {
    InputMenu m = opened();
    Buffer b(256, 600);
    m.draw(b.px.data(), b.width, b.width, b.height, {});
    // s = 1: the panel is min(250, 244) = 244 wide, from x = 6.
    EXPECT_NE(b.at(5, 300), 0xFFFFFFFFu);
    // 256 / 320 is 0, which draw() raises to a scale of 1. The panel then covers columns 6 to 249,
    // with equal margins of 6.
    EXPECT_EQ(b.at(6, 300), 0xFFFFFFFFu);
    EXPECT_EQ(b.at(249, 300), 0xFFFFFFFFu);
    EXPECT_NE(b.at(250, 300), 0xFFFFFFFFu);
}

// The texts of a row, drawn where the menu draws them, on a copy of the menu's own picture
// with the row's area repainted: equal pictures mean the menu drew those texts there.
TEST(InputMenuDraw, ValuesAreRightAligned) {
    InputMenu m = opened();
    // The first row is selected so that the repainted area is a single plain accent bar, with no
    // need to restore the panel beneath it.
    m.row = 0;
    Buffer b(640, 480);
    m.draw(b.px.data(), b.width, b.width, b.height, {});
    // s = 2, row height 18, panel 500 x 456 at (70, 12); header 30; rows from y = 54.
    const int s = 2, xl = 82, xr = 558, y = 12 + 30 + 12;
    Buffer expect = b;
    // Wipes the two texts that draw() put in the row. Drawing them again must give back the same
    // picture, so a wrong position, colour or string leaves a difference.
    fill_rect(expect.px.data(), 640, 640, 480, xl - 2 * s, y - s, xr - xl + 4 * s, 18, 0xFF2D8BEE);
    draw_text(expect.px.data(), 640, 640, 480, xl, y, "DEVICE", {0xFFFFFFFF, 0, s});
    draw_text(expect.px.data(), 640, 640, 480, xr - static_cast<int>(text_width("< KEYBOARD >", s)),
              y, "< KEYBOARD >", {0xFFFFFFFF, 0, s});
    EXPECT_EQ(b.px, expect.px);
    // The last dot of '>' is one dot left of the right edge.
    EXPECT_EQ(b.at(xr - s - 1, y + 3 * s), 0xFFFFFFFFu);
    EXPECT_EQ(b.at(xr - s, y + 3 * s), 0xFF2D8BEEu);
}

TEST(InputMenuDraw, FooterFollowsTheCapture) {
    InputMenu m = opened();
    Buffer idle(640, 480), capturing(640, 480);
    m.draw(idle.px.data(), 640, 640, 480, {});
    m.activate();
    m.draw(capturing.px.data(), 640, 640, 480, {});
    // The footer and the selected row's value both change with the capture, so this shows only
    // that something differs; the comparison below pins down the footer.
    EXPECT_NE(idle.px, capturing.px);
    // The footer line: y0 + ph - row height = 12 + 456 - 18.
    Buffer expect(640, 480);
    m.draw(expect.px.data(), 640, 640, 480, {});
    // The strip spans xl = 82 to xr = 558, hence 476 wide. The close row is at y = 410, clear of
    // this strip, so the wipe removes nothing but the footer.
    fill_rect(expect.px.data(), 640, 640, 480, 82, 450, 476, 18, 0xFFFFFFFF);
    draw_text(expect.px.data(), 640, 640, 480, 82, 450,
              "PRESS AN INPUT TO BIND IT, OR ESCAPE TO CANCEL", {0xFF8A8A8A, 0, 2});
    EXPECT_EQ(capturing.px, expect.px);
}

TEST(InputMenuDraw, NothingWhenHiddenOrEmpty) {
    // Not opened, so visible is still false and the first draw must leave the grey alone.
    InputMenu m;
    Buffer b(320, 240);
    m.draw(b.px.data(), 320, 320, 240, {});
    EXPECT_EQ(b.at(160, 120), kGrey) << "not visible";
    m.open(Bindings::defaults());
    // Zero width, zero height and a null picture are tried one at a time on a visible menu, so
    // each has to be caught by itself.
    m.draw(b.px.data(), 320, 0, 240, {});
    m.draw(b.px.data(), 320, 320, 0, {});
    m.draw(nullptr, 320, 320, 240, {});
    EXPECT_EQ(b.at(160, 120), kGrey);
}

TEST(InputMenuDraw, BuffersSmallerThanTheMargins) {
    InputMenu m = opened();
    // A running capture brings in the longer footer and the prompt, which give the clipping more
    // to cut off.
    m.activate();
    // At scale 1 the margins take 12 pixels, so 11, 12 and 13 leave a panel width of -1, 0 and 1.
    // 319 and 320 both draw at scale 1, and 641 at scale 2, where the margins double.
    for (u32 w : {1u, 2u, 5u, 11u, 12u, 13u, 40u, 319u, 320u, 641u})
        for (u32 h : {1u, 3u, 11u, 12u, 50u, 200u}) {
            Buffer b(w, h);
            m.draw(b.px.data(), w, w, h, {"KEYBOARD", "PAD"});
            EXPECT_TRUE(b.guard_intact()) << w << "x" << h;
            // Compared with grey rather than with the backdrop's own colour, because in a tiny
            // buffer other parts of the menu may cover the corner.
            EXPECT_NE(b.at(0, 0), kGrey) << "the backdrop covers the buffer";
        }
    // 10 lines high: the panel's height (10 - 12) is negative, so the panel is left out and the
    // header lands at y0 = (10 + 2) / 2 = 6; unsigned arithmetic would put it 2^31 lines down.
    Buffer low(320, 10);
    m.draw(low.px.data(), 320, 320, 10, {});
    // x = 38 is inside the header, which starts at x0 = 35, but left of its square and texts at
    // 41, so only the backdrop and the header colour can appear there. The header is 15 lines high
    // and is cut at the last line, 9.
    EXPECT_EQ(low.at(38, 5), 0xFF262626u);
    EXPECT_EQ(low.at(38, 6), 0xFF2D8BEEu);
    EXPECT_EQ(low.at(38, 9), 0xFF2D8BEEu);
    // A stride wider than the picture: nothing right of the width is touched.
    std::vector<u32> wide(100 * 30, kGuard);
    // The footer starts at x = 12, y = 15 and is longer than the 48 pixels left in the row, so it
    // has to stop at the width of 60 and not at the stride of 100.
    m.draw(wide.data(), 100, 60, 30, {});
    for (u32 y = 0; y < 30; ++y)
        for (u32 x = 60; x < 100; ++x) ASSERT_EQ(wide[y * 100 + x], kGuard);
}

}  // namespace
}  // namespace vesta::render
