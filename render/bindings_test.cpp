// The pad controls, the binding forms and bindings.txt: the file as written, as read back, and
// every warning the reader gives.
#include "render/bindings.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace vesta::render {
namespace {

// PadControl is a scoped enum and doesn't convert to an integer by itself; this gives the index
// into the primary and secondary arrays.
constexpr int idx(PadControl c) {
    return static_cast<int>(c);
}

// The literal key list repeats the enum's order, so position i has to be the control with value i.
// Going from value to key and back checks both lookups against the same table.
TEST(PadControls, KeysAndLabelsByValue) {
    const char* keys[] = {"a",        "b",         "x",          "y",          "start",
                          "dpad_up",  "dpad_down", "dpad_left",  "dpad_right", "ltrigger",
                          "rtrigger", "stick_up",  "stick_down", "stick_left", "stick_right"};
    for (int i = 0; i < kPadControls; ++i) {
        const auto c = static_cast<PadControl>(i);
        EXPECT_STREQ(pad_control_key(c), keys[i]);
        PadControl back;
        // ASSERT rather than EXPECT, because `back` holds no value when the lookup fails.
        ASSERT_TRUE(pad_control_from_key(keys[i], back));
        EXPECT_EQ(back, c);
    }
    EXPECT_STREQ(pad_control_label(PadControl::dpad_left), "D-PAD LEFT");
    EXPECT_STREQ(pad_control_label(PadControl::rtrigger), "R TRIGGER");
    PadControl c;
    EXPECT_FALSE(pad_control_from_key("A", c)) << "case matters";
    // The reader strips ".2" before it asks for the control, so the lookup itself knows no such
    // suffix.
    EXPECT_FALSE(pad_control_from_key("a.2", c));
    EXPECT_FALSE(pad_control_from_key("", c));
}

// Fifteen threads each set their own bit of one shared word. If the update were a plain read and
// write, one thread could erase another's bit and a control would read as released.
TEST(PadControls, TouchMaskFromAnyThread) {
    std::vector<std::thread> threads;
    for (int i = 0; i < kPadControls; ++i)
        threads.emplace_back([i] { set_touch_control(static_cast<PadControl>(i), true); });
    // The joins make sure every write has finished before the mask is read.
    for (auto& t : threads) t.join();
    for (int i = 0; i < kPadControls; ++i) EXPECT_TRUE(touch_control(static_cast<PadControl>(i)));
    // Now a single control, number 4 (start), stays held: clearing the other bits must leave it
    // alone.
    for (int i = 0; i < kPadControls; ++i) set_touch_control(static_cast<PadControl>(i), i == 4);
    for (int i = 0; i < kPadControls; ++i)
        EXPECT_EQ(touch_control(static_cast<PadControl>(i)), i == 4);
    // The mask is process-wide and outlives the test, so the last held bit is cleared.
    set_touch_control(PadControl::start, false);
    EXPECT_FALSE(touch_control(PadControl::start));
}

// Feeds accepted and refused spellings to parse. The refused ones fail at different points:
// "Space" has no colon, "key:" has no name, "axis:leftx" has no half, "axis:+" has nothing before
// its sign, and "Key:Space" has its kind in the wrong case.
TEST(Binding, ParseForms) {
    struct Case {
        const char* text;
        bool ok;
        Binding out;
    };
    const Case cases[] = {
        {"key:Space", true, {Binding::kKey, "Space", 1}},
        {"key:Left Shift", true, {Binding::kKey, "Left Shift", 1}},
        {"key::", true, {Binding::kKey, ":", 1}},
        {"key:Keypad :", true, {Binding::kKey, "Keypad :", 1}},
        {"button:dpup", true, {Binding::kButton, "dpup", 1}},
        {"axis:lefty-", true, {Binding::kAxis, "lefty", -1}},
        {"axis:righttrigger+", true, {Binding::kAxis, "righttrigger", 1}},
        {"axis:a:b+", true, {Binding::kAxis, "a:b", 1}},
        // Face buttons in the newer SDL's words read as this SDL's letters.
        {"button:south", true, {Binding::kButton, "a", 1}},
        {"button:east", true, {Binding::kButton, "b", 1}},
        {"button:west", true, {Binding::kButton, "x", 1}},
        {"button:north", true, {Binding::kButton, "y", 1}},
        {"key:south", true, {Binding::kKey, "south", 1}},
        {"button:South", true, {Binding::kButton, "South", 1}},
        {"Space", false, {}},
        {"key:", false, {}},
        {"axis:leftx", false, {}},
        {"axis:+", false, {}},
        {"axis:-", false, {}},
        {"Key:Space", false, {}},
        {"mouse:left", false, {}},
        {":Space", false, {}},
    };
    for (const Case& k : cases) {
        // Filled with a name that no accepted case expects and, for keys and buttons, the wrong
        // sign, so a field left unset would show. After a failure the content isn't checked, since
        // it depends on where parse stopped: "Space" leaves it alone, "mouse:left" resets it.
        Binding b{Binding::kButton, "untouched", -1};
        EXPECT_EQ(Binding::parse(k.text, b), k.ok) << k.text;
        if (k.ok) {
            EXPECT_EQ(b, k.out) << k.text;
        }
    }
}

// text() and label() part ways for names that can't be stored: the file form is empty, while the
// menu form still shows the name. Kind 7 is not a known kind, so it is refused for the file
// although its name is fine.
TEST(Binding, TextAndLabel) {
    struct Case {
        Binding b;
        const char* text;
        const char* label;
    };
    const Case cases[] = {
        {{}, "", "--"},
        {{Binding::kKey, "Return", 1}, "key:Return", "RETURN"},
        {{Binding::kKey, "Left Shift", 1}, "key:Left Shift", "LEFT SHIFT"},
        {{Binding::kButton, "dpleft", 1}, "button:dpleft", "DPLEFT"},
        {{Binding::kAxis, "lefty", -1}, "axis:lefty-", "LEFTY -"},
        {{Binding::kAxis, "leftx", 1}, "axis:leftx+", "LEFTX +"},
        // Only ASCII letters change case.
        {{Binding::kKey, "\xc3\xa9t\xc3\xa9", 1}, "key:\xc3\xa9t\xc3\xa9", "\xc3\xa9T\xc3\xa9"},
        // Names that could not be read back are written as no binding.
        {{Binding::kKey, "", 1}, "", ""},
        {{Binding::kKey, "A\nversion = 1", 1}, "", "A\nVERSION = 1"},
        {{Binding::kButton, "a\r", 1}, "", "A\r"},
        {{Binding::kKey, " Space", 1}, "", " SPACE"},
        {{Binding::kKey, "Space\t", 1}, "", "SPACE\t"},
        {{7, "Space", 1}, "", "SPACE"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(k.b.text(), k.text) << k.b.name;
        EXPECT_EQ(k.b.label(), k.label) << k.b.name;
    }
}

// An axis half counts as an input of its own, so the two halves of lefty differ. For a key the
// sign is ignored, which sets this comparison apart from operator==.
TEST(Binding, SameInputComparesAxisHalves) {
    const Binding up{Binding::kAxis, "lefty", -1};
    const Binding down{Binding::kAxis, "lefty", 1};
    EXPECT_TRUE(up.same_input(up));
    EXPECT_FALSE(up.same_input(down));
    EXPECT_TRUE(Binding({Binding::kKey, "Z", 1}).same_input({Binding::kKey, "Z", -1}));
    EXPECT_FALSE(Binding({Binding::kKey, "a", 1}).same_input({Binding::kButton, "a", 1}));
}

// The whole file spelled out, so a change of order, spacing, comment or default name shows up as a
// difference. Secondary lines are missing because the defaults have none.
const char kDefaultFile[] =
    "# vesta-recomp input bindings. Rewritten whenever they change in the UI.\n"
    "# Physical inputs are SDL's own names, so this file survives an SDL upgrade.\n"
    "version = 1\n"
    "deadzone = 20\n"
    "trigger_ramp = 1\n"
    "\n"
    "[keyboard]\n"
    "a = key:Z\n"
    "b = key:X\n"
    "x = key:A\n"
    "y = key:S\n"
    "start = key:Return\n"
    "dpad_up = key:Up\n"
    "dpad_down = key:Down\n"
    "dpad_left = key:Left\n"
    "dpad_right = key:Right\n"
    "ltrigger = key:Q\n"
    "rtrigger = key:W\n"
    "stick_up = key:Up\n"
    "stick_down = key:Down\n"
    "stick_left = key:Left\n"
    "stick_right = key:Right\n"
    "\n"
    "[gamepad]\n"
    "a = button:a\n"
    "b = button:b\n"
    "x = button:x\n"
    "y = button:y\n"
    "start = button:start\n"
    "dpad_up = button:dpup\n"
    "dpad_down = button:dpdown\n"
    "dpad_left = button:dpleft\n"
    "dpad_right = button:dpright\n"
    "ltrigger = axis:lefttrigger+\n"
    "rtrigger = axis:righttrigger+\n"
    "stick_up = axis:lefty-\n"
    "stick_down = axis:lefty+\n"
    "stick_left = axis:leftx-\n"
    "stick_right = axis:leftx+\n";

TEST(BindingsFile, DefaultsAsWritten) {
    EXPECT_EQ(Bindings::defaults().to_text(), kDefaultFile);
}

// A Bindings built directly has settings but no inputs; the default inputs come from defaults(),
// which is what from_text starts with.
TEST(BindingsFile, DefaultConstructedIsEmpty) {
    const Bindings b;
    EXPECT_EQ(b.deadzone, 20);
    EXPECT_TRUE(b.trigger_ramp);
    for (int i = 0; i < kPadControls; ++i) {
        for (const DeviceBindings* d : {&b.keyboard, &b.gamepad}) {
            EXPECT_EQ(d->primary[i], Binding{});
            EXPECT_EQ(d->secondary[i], Binding{});
        }
    }
}

// The changes cover what could get lost on the way: settings that differ from the defaults, a name
// with a colon, secondary bindings on the first and last control, a cleared primary and a negative
// axis half.
TEST(BindingsFile, WrittenTextReadsBackTheSame) {
    Bindings b = Bindings::defaults();
    b.deadzone = 0;
    b.trigger_ramp = false;
    b.keyboard.primary[idx(PadControl::a)] = {Binding::kKey, "Keypad :", 1};
    // The section doesn't restrict the kind: a button may stand under keyboard and, further down,
    // a key under gamepad.
    b.keyboard.secondary[idx(PadControl::a)] = {Binding::kButton, "leftshoulder", 1};
    b.keyboard.secondary[idx(PadControl::stick_right)] = {Binding::kKey, "Left Shift", 1};
    b.gamepad.primary[idx(PadControl::start)] = Binding{};
    b.gamepad.secondary[idx(PadControl::ltrigger)] = {Binding::kAxis, "rightx", -1};
    b.gamepad.primary[idx(PadControl::b)] = {Binding::kKey, "Space", 1};
    std::string warnings;
    const std::string text = b.to_text();
    EXPECT_EQ(Bindings::from_text(text, &warnings), b);
    EXPECT_EQ(warnings, "");
    EXPECT_NE(text.find("a.2 = button:leftshoulder\n"), std::string::npos);
    EXPECT_NE(text.find("\nstart = \n"), std::string::npos) << "a cleared binding keeps its line";
    // Secondaries follow every primary of their section.
    EXPECT_LT(text.find("stick_right = key:Right"), text.find("a.2 = "));
    EXPECT_LT(text.find("a.2 = "), text.find("stick_right.2 = "));
}

// Blank lines, comments and CRLF ends leave the defaults as they are and give no warning. The
// indented comment counts as one because lines are trimmed before their first character is tested.
TEST(BindingsFile, EmptyOrCommentsOnlyGivesTheDefaults) {
    for (const char* text : {"", "\n\n", "# nothing here\n  # indented comment\n", "\r\n \t\n"}) {
        std::string warnings;
        EXPECT_EQ(Bindings::from_text(text, &warnings), Bindings::defaults()) << text;
        EXPECT_EQ(warnings, "") << text;
    }
}

// Each case gives a file, the exact warnings it must produce and a check of the result. The check
// is a plain function pointer, so its lambda can't capture anything.
TEST(BindingsFile, Readings) {
    struct Case {
        const char* text;
        const char* warnings;
        void (*expect)(const Bindings&);
    };
    const Case cases[] = {
        {"[gamepad]\na = key:Space\n", "",
         [](const Bindings& b) {
             EXPECT_EQ(b.gamepad.primary[0], Binding({Binding::kKey, "Space", 1}));
         }},
        {"[keyboard]\na.2 = button:b\na.3 = key:Z\n.2 = key:Z\n",
         "line 3: unknown control a.3\nline 4: unknown control .2\n",
         [](const Bindings& b) {
             // a.2 fills the second slot and leaves the default Z in the first. Neither a.3 nor a
             // bare .2 is taken for a secondary.
             EXPECT_EQ(b.keyboard.secondary[0], Binding({Binding::kButton, "b", 1}));
             EXPECT_EQ(b.keyboard.primary[0], Binding({Binding::kKey, "Z", 1}));
         }},
        {"deadzone = 150\n", "", [](const Bindings& b) { EXPECT_EQ(b.deadzone, 90); }},
        {"deadzone = -5\n", "", [](const Bindings& b) { EXPECT_EQ(b.deadzone, 0); }},
        {"deadzone = 35%\n", "", [](const Bindings& b) { EXPECT_EQ(b.deadzone, 35); }},
        {"deadzone = +7\n", "", [](const Bindings& b) { EXPECT_EQ(b.deadzone, 7); }},
        {"deadzone = fast\n", "line 1: deadzone is not a number: fast\n",
         [](const Bindings& b) { EXPECT_EQ(b.deadzone, 20); }},
        {"deadzone = 99999999999\n", "line 1: deadzone is not a number: 99999999999\n",
         [](const Bindings& b) { EXPECT_EQ(b.deadzone, 20); }},
        {"deadzone =\n", "line 1: deadzone is not a number: \n",
         [](const Bindings& b) { EXPECT_EQ(b.deadzone, 20); }},
        {"trigger_ramp = false\n", "", [](const Bindings& b) { EXPECT_TRUE(b.trigger_ramp); }},
        {"trigger_ramp = 0\n", "", [](const Bindings& b) { EXPECT_FALSE(b.trigger_ramp); }},
        {"trigger_ramp = 00\n", "", [](const Bindings& b) { EXPECT_TRUE(b.trigger_ramp); }},
        {"trigger_ramp =\n", "", [](const Bindings& b) { EXPECT_TRUE(b.trigger_ramp); }},
        {"[keyboard]\ndeadzone = 5\n", "line 2: unknown control deadzone\n",
         [](const Bindings& b) { EXPECT_EQ(b.deadzone, 20); }},
        {"a = key:Space\n", "line 1: unknown setting a\n",
         [](const Bindings& b) { EXPECT_EQ(b.keyboard.primary[0].name, "Z"); }},
        {"[keyboard]\nb = axis:leftx\nb = axis:+\nb\n",
         "line 2: cannot read binding axis:leftx\nline 3: cannot read binding axis:+\n"
         "line 4: not a setting\n",
         [](const Bindings& b) { EXPECT_EQ(b.keyboard.primary[1].name, "X"); }},
        {"[keyboard]\nb =\n", "",
         [](const Bindings& b) { EXPECT_EQ(b.keyboard.primary[1], Binding{}); }},
        {"[Keyboard]\na = key:Space\nversion = 2\n",
         "line 1: unknown section [Keyboard]\nline 2: unknown setting a\n",
         [](const Bindings& b) { EXPECT_EQ(b.keyboard.primary[0].name, "Z"); }},
        {"[ gamepad ]\n  x   =   button:y  \r\n", "",
         [](const Bindings& b) { EXPECT_EQ(b.gamepad.primary[2].name, "y"); }},
        {"[gamepad]\n[mouse]\nx = button:y\n[keyboard]\nx = key:F\n",
         "line 2: unknown section [mouse]\nline 3: unknown setting x\n",
         [](const Bindings& b) {
             // The unknown section ended the gamepad one, so the x line after it must not reach
             // the pad; [keyboard] then opens a section again.
             EXPECT_EQ(b.gamepad.primary[2].name, "x");
             EXPECT_EQ(b.keyboard.primary[2].name, "F");
         }},
        {"[keyboard]\na = key:Space # not a comment\n", "",
         [](const Bindings& b) { EXPECT_EQ(b.keyboard.primary[0].name, "Space # not a comment"); }},
        {"[keyboard]\na = key:Z=1\n", "",
         [](const Bindings& b) { EXPECT_EQ(b.keyboard.primary[0].name, "Z=1"); }},
        {"[keyboard]\nstart = key:Return", "",
         [](const Bindings& b) { EXPECT_EQ(b.keyboard.primary[4].name, "Return"); }},
        {"[]\n", "line 1: unknown section []\n", [](const Bindings&) {}},
        {"[\n", "line 1: not a setting\n", [](const Bindings&) {}},
        {"[gamepad]\na = button:south\n", "",
         [](const Bindings& b) { EXPECT_EQ(b.gamepad.primary[0].name, "a"); }},
    };
    // The warnings are compared as a whole, so an extra line fails a case just as a missing one
    // does.
    for (const Case& k : cases) {
        std::string warnings;
        const Bindings b = Bindings::from_text(k.text, &warnings);
        EXPECT_EQ(warnings, k.warnings) << k.text;
        k.expect(b);
    }
    // Without a warnings text the same reading happens.
    EXPECT_EQ(Bindings::from_text("deadzone = fast\ndeadzone = 40\n").deadzone, 40);
}

TEST(BindingsFile, LineNumbersCountEveryLine) {
    std::string warnings;
    Bindings::from_text("# one\n\n[keyboard]\n\n   \nnope\n", &warnings);
    EXPECT_EQ(warnings, "line 6: not a setting\n");
}

// A thousand bad lines must not give a thousand warnings. The first 32 are listed, and one closing
// line counts the other 1000 - 32 = 968.
TEST(BindingsFile, WarningsAreBounded) {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "junk\n";
    std::string warnings;
    Bindings::from_text(text, &warnings);
    const size_t lines = std::count(warnings.begin(), warnings.end(), '\n');
    EXPECT_EQ(lines, size_t(Bindings::kMaxWarnings) + 1);
    EXPECT_NE(warnings.find("line 32: not a setting\n"), std::string::npos);
    EXPECT_EQ(warnings.find("line 33:"), std::string::npos);
    EXPECT_NE(warnings.find("968 more problems not listed\n"), std::string::npos);
}

// Writes two names that can't be stored. The second would open a [gamepad] section among the
// keyboard lines if it were written as it stands. The primary comes back as none from its empty
// value, the secondary because its line is left out.
TEST(BindingsFile, UnreadableNamesAreWrittenAsNone) {
    Bindings b = Bindings::defaults();
    b.keyboard.primary[0] = {Binding::kKey, "", 1};
    b.keyboard.secondary[1] = {Binding::kKey, "Z\n[gamepad]", 1};
    const std::string text = b.to_text();
    std::string warnings;
    const Bindings back = Bindings::from_text(text, &warnings);
    EXPECT_EQ(warnings, "");
    EXPECT_EQ(back.keyboard.primary[0], Binding{});
    EXPECT_EQ(back.keyboard.secondary[1], Binding{});
    EXPECT_EQ(text.find("b.2"), std::string::npos);
}

// Characters next to the letters, such as { after z, stay as they are. 0xFF and 0x80 are negative
// where char is signed and must still fall outside the range from a to z.
TEST(BindingsFile, UpperAsciiLeavesOtherBytes) {
    EXPECT_EQ(upper_ascii("abz AZ 09 {}"), "ABZ AZ 09 {}");
    EXPECT_EQ(upper_ascii("\xff\x80q"), "\xff\x80Q");
}

}  // namespace
}  // namespace vesta::render
