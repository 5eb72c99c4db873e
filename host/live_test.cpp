// The window driver on a machine of its own (memory, scheduler, interrupt controllers, the
// PowerVR core), drawing into a window under an X server of the test's own with lavapipe.
// Display lists are fed to it directly and keys are pushed into SDL's queue.
#include "host/live.h"

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "holly/intc.h"
#include "pvr/regs.h"
#include "pvr/spg.h"
#include "render/font.h"
#include "render/test_words.h"
#include "render/vk/testing/vk_test.h"
#include "sched/scheduler.h"
#include "sh4/intc.h"

namespace vesta::host {
namespace {

namespace reg = pvr::reg;
using render::vk::Control;

constexpr u32 kFrameAddress = 0x200000;    // where renders go and the display reads
constexpr u32 kPictureAddress = 0x400000;  // a framebuffer the CPU drew
constexpr u32 kRed = 0xFFFF0000, kBlue = 0xFF0000FF, kGreen = 0xFF00FF00;  // ARGB

struct Machine {
    sched::Scheduler sched;
    sh4::Intc cpu;
    holly::Intc holly{cpu};
    pvr::Spg spg{sched, holly};
    mem::DcMemory memory;
    pvr::Core core{sched, holly, spg, memory};
    Machine() { holly.reset(); }

    // A 640 x 480 RGB565 display at `address`, shown.
    void display(u32 address, bool on = true) {
        core.reg(reg::FB_R_CTRL) = (on ? 1u : 0u) | (1u << 2) | (1u << 23);
        core.reg(reg::FB_R_SOF1) = address;
        core.reg(reg::FB_R_SIZE) = 319u | (479u << 10) | (1u << 20);
    }
    void render_to(u32 address) {
        core.reg(reg::FB_W_SOF1) = address;
        core.reg(reg::FB_W_CTRL) = 1;  // RGB565
        core.reg(reg::FB_W_LINESTRIDE) = 160;
    }
};

// Opaque quads in ARGB colours, drawn with depth test "always".
std::vector<u32> quads(std::initializer_list<std::array<float, 4>> rects,
                       std::initializer_list<u32> colours) {
    using namespace render::test;
    Stream s;
    const u32 isp = 7u << 29;
    const u32 tsp = (1u << 29) | (2u << 22);
    auto c = colours.begin();
    for (const auto& r : rects) {
        s.header(0, 0, isp, tsp);
        s.vertex(r[0], r[1], 1.0f, *c);
        s.vertex(r[2], r[1], 1.0f, *c);
        s.vertex(r[0], r[3], 1.0f, *c);
        s.vertex(r[2], r[3], 1.0f, *c, true);
        ++c;
    }
    s.end(0);
    return s.words;
}

std::vector<u32> two_halves() {
    return quads({{0, 0, 320, 480}, {320, 0, 640, 480}}, {kRed, kBlue});
}

// RGBA host pixel from ARGB.
u32 host_pixel(u32 argb) {
    return ((argb >> 16) & 0xFF) | (argb & 0xFF00) | ((argb & 0xFF) << 16) | 0xFF000000u;
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void push_key(SDL_Scancode code, bool down) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.keysym.scancode = code;
    SDL_PushEvent(&e);
}

TEST(LiveSizes, WindowAndTargetFollowScaleAndAspect) {
    struct Case {
        u32 scale;
        float aspect;
        u32 window, width, height;
    };
    const Case cases[] = {
        {1, 0, 960, 640, 480},           {1, 1.7777778f, 1280, 853, 480},
        {2, 0, 960, 1280, 960},          {3, 1.7777778f, 1280, 2560, 1440},
        {1, 4.0f / 3.0f, 960, 640, 480}, {8, 0.25f, 180, 960, 3840},
    };
    for (const Case& c : cases) {
        u32 w = 0, h = 0;
        Live::target_size(c.scale, c.aspect, w, h);
        EXPECT_EQ(Live::window_width(c.aspect), c.window) << c.aspect;
        EXPECT_EQ(w, c.width) << c.scale << " " << c.aspect;
        EXPECT_EQ(h, c.height) << c.scale << " " << c.aspect;
    }
}

TEST(LiveSizes, RenderAspectIsBounded) {
    EXPECT_EQ(Live::bounded_aspect(0), 0.0f);
    EXPECT_EQ(Live::bounded_aspect(-1), 0.0f);
    EXPECT_EQ(Live::bounded_aspect(std::nanf("")), 0.0f);
    EXPECT_EQ(Live::bounded_aspect(0.1f), 0.25f);
    EXPECT_EQ(Live::bounded_aspect(100.0f), 4.0f);
    EXPECT_EQ(Live::bounded_aspect(INFINITY), 4.0f);
    EXPECT_EQ(Live::bounded_aspect(1.5f), 1.5f);
}

// Controls without a window: key events as the main thread would queue them.
TEST(LiveControls, PadPortsBecomeTheControllerState) {
    Machine m;
    Live live(m.memory, m.core);
    render::vk::Window& w = live.window;
    w.threaded = 1;
    w.set_bindings(render::Bindings::defaults());
    for (SDL_Scancode code :
         {SDL_SCANCODE_Z, SDL_SCANCODE_S, SDL_SCANCODE_RETURN, SDL_SCANCODE_LEFT, SDL_SCANCODE_W}) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = code;
        w.event_queue->events.push_back({e, nullptr});
    }
    w.poll_at(1'000'000'000);
    w.poll_at(1'200'000'000);  // the trigger's ramp is full after 0.15 s
    maple::ControllerState s;
    s.stick2_x = 0x12;
    s.stick2_y = 0x34;
    live.read_controls(s, 0);
    using S = maple::ControllerState;
    EXPECT_EQ(s.buttons, static_cast<u16>(~(S::kA | S::kY | S::kStart | S::kLeft)));
    EXPECT_EQ(s.rtrigger, 255);
    EXPECT_EQ(s.ltrigger, 0);
    EXPECT_EQ(s.stick_x, 0x00) << "the arrows drive the stick too";
    EXPECT_EQ(s.stick_y, 0x80);
    EXPECT_EQ(s.stick2_x, 0x12) << "the second stick is left alone";
    EXPECT_EQ(s.stick2_y, 0x34);
    // Port 1 has no pad: everything released and centred.
    live.read_controls(s, 1);
    EXPECT_EQ(s.buttons, 0xFFFF);
    EXPECT_EQ(s.stick_x, 0x80);
    EXPECT_EQ(s.rtrigger, 0);
}

class LiveWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(render::vk::vktest::ensure_own_display()) << "no X server";
        dir = render::vk::vktest::temp_root() + "/live-" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::create_directories(dir);
        old_cwd = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        messages = render::vk::debug_message_count();
    }
    void TearDown() override {
        live.reset();
        std::filesystem::current_path(old_cwd);
        EXPECT_EQ(render::vk::debug_message_count(), messages) << "validation messages above";
    }
    Live& open(bool readback = false, float aspect = 0) {
        live = std::make_unique<Live>(m.memory, m.core);
        live->target.readback = readback;
        live->paced = false;
        EXPECT_TRUE(live->start(1, true, "vesta live test", aspect, false)) << live->error;
        live->window.keep_presented = 1;
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        return *live;
    }
    // One vertical blank's present; the window's image read back.
    std::vector<u8> present_and_read(u64 frame) {
        EXPECT_TRUE(live->present(frame, frame * 3'333'333));
        std::vector<u8> rgb;
        u32 w = 0, h = 0;
        EXPECT_TRUE(live->window.read_pixels(rgb, w, h)) << live->window.error;
        width = w;
        return rgb;
    }
    std::array<u8, 3> window_pixel(const std::vector<u8>& rgb, u32 x, u32 y) const {
        const size_t i = (size_t{y} * width + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }

    Machine m;
    std::unique_ptr<Live> live;
    std::string dir;
    std::filesystem::path old_cwd;
    u64 messages = 0;
    u32 width = 0;
};

TEST_F(LiveWindow, StartsWithTheWindowAndTargetSizes) {
    Live& l = open(false, 1.7777778f);
    EXPECT_EQ(l.target.width, 853u);
    EXPECT_EQ(l.target.height, 480u);
    int w = 0, h = 0;
    l.window.pixel_size(w, h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    EXPECT_EQ(l.window.device_names, std::vector<std::string>{"KEYBOARD"});
}

TEST_F(LiveWindow, RenderedFramebufferIsPresentedFromTheRender) {
    Live& l = open();
    m.display(kFrameAddress);
    m.render_to(kFrameAddress);
    l.render(two_halves());
    EXPECT_EQ(l.renders, 1u);
    EXPECT_EQ(l.rendered_addresses, std::vector<u32>{kFrameAddress});
    const std::vector<u8> rgb = present_and_read(1);
    EXPECT_TRUE(l.showing_render);
    EXPECT_EQ(l.presents, 1u);
    EXPECT_EQ(l.decodes, 0u);
    EXPECT_EQ(l.picture.width, 640u);
    // 640 x 480 fills the 960 x 720 window: the left half red, the right blue.
    EXPECT_EQ(window_pixel(rgb, 100, 360), (std::array<u8, 3>{255, 0, 0}));
    EXPECT_EQ(window_pixel(rgb, 860, 360), (std::array<u8, 3>{0, 0, 255}));
    // An empty list changes nothing.
    const std::vector<u32> before = l.last_words;
    l.render(render::test::Stream().end(0).words);
    EXPECT_EQ(l.renders, 1u);
    EXPECT_EQ(l.last_words, before);
}

TEST_F(LiveWindow, DirectAndReadBackPresentsGiveTheSamePixels) {
    m.display(kFrameAddress);
    m.render_to(kFrameAddress);
    const std::vector<u32> words =
        quads({{0, 0, 640, 480}, {100, 50, 300, 400}, {410, 10, 630, 170}, {5, 400, 637, 479}},
              {0xFF204060, kRed, kGreen, 0xFF8844CC});
    open(false);
    live->render(words);
    const std::vector<u8> direct = present_and_read(1);
    ASSERT_FALSE(live->target.readback);
    open(true);
    live->render(words);
    const std::vector<u8> read_back = present_and_read(1);
    ASSERT_EQ(direct.size(), read_back.size());
    EXPECT_TRUE(direct == read_back) << "the two present paths differ";
    EXPECT_EQ(window_pixel(read_back, 300, 300), (std::array<u8, 3>{255, 0, 0}));
}

TEST_F(LiveWindow, FramebufferNoRenderWroteIsDecoded) {
    Live& l = open();
    // A CPU-drawn picture: encoded into video memory as the guest would store it.
    std::vector<u32> px(640 * 480, host_pixel(kGreen));
    for (u32 y = 0; y < 480; ++y)
        for (u32 x = 0; x < 80; ++x) px[y * 640 + x] = host_pixel(kBlue);
    render::FramebufferInfo fb;
    fb.address = kPictureAddress;
    fb.format = 1;
    ASSERT_TRUE(render::encode_framebuffer(fb, px.data(), 640, 480, m.memory.vram, 0x800000));
    m.display(kPictureAddress);
    m.render_to(kFrameAddress);
    l.render(two_halves());
    const std::vector<u8> rgb = present_and_read(1);
    EXPECT_FALSE(l.showing_render);
    EXPECT_EQ(l.decodes, 1u);
    // RGB565 keeps the top 5 or 6 bits of each channel.
    EXPECT_EQ(window_pixel(rgb, 30, 300), (std::array<u8, 3>{0, 0, 248}));
    EXPECT_EQ(window_pixel(rgb, 700, 300), (std::array<u8, 3>{0, 252, 0}));
    // With the last frame held, the render is shown instead.
    l.hold_last_frame = true;
    present_and_read(2);
    EXPECT_TRUE(l.showing_render);
    EXPECT_EQ(l.held, 1u);
}

TEST_F(LiveWindow, WithNothingNewTheLastPictureKeepsItsSourceAndSize) {
    Live& l = open();
    l.requested_scale = 2;  // the render target becomes 1280 x 960 at the first present
    m.display(kFrameAddress);
    m.render_to(kFrameAddress);
    present_and_read(1);  // nothing rendered yet: the framebuffer is decoded
    EXPECT_FALSE(l.showing_render);
    EXPECT_EQ(l.decodes, 1u);
    ASSERT_EQ(l.target.width, 1280u);
    l.render(two_halves());
    present_and_read(2);
    ASSERT_TRUE(l.showing_render);
    // The display goes off: nothing new to show, so the render is shown again at its size.
    m.display(kFrameAddress, false);
    const std::vector<u8> rgb = present_and_read(3);
    EXPECT_TRUE(l.showing_render);
    EXPECT_EQ(l.presents, 3u);
    EXPECT_EQ(window_pixel(rgb, 100, 360), (std::array<u8, 3>{255, 0, 0}));
    ASSERT_TRUE(l.screenshot_to("shot.ppm"));
    EXPECT_EQ(slurp("shot.ppm").substr(0, 16), "P6\n1280 960\n255\n");
    EXPECT_EQ(slurp("shot.ppm").size(), 16 + 1280u * 960 * 3);
}

TEST_F(LiveWindow, DecodedPictureKeepsItsOwnSizeBesideALargerTarget) {
    Live& l = open();
    l.requested_scale = 2;  // a 1280 x 960 target beside the 640 x 480 framebuffer
    std::vector<u32> px(640 * 480, host_pixel(kGreen));
    for (u32 y = 0; y < 480; ++y)
        for (u32 x = 0; x < 80; ++x) px[y * 640 + x] = host_pixel(kBlue);
    render::FramebufferInfo fb;
    fb.address = kPictureAddress;
    fb.format = 1;
    ASSERT_TRUE(render::encode_framebuffer(fb, px.data(), 640, 480, m.memory.vram, 0x800000));
    m.display(kPictureAddress);
    const std::vector<u8> rgb = present_and_read(1);
    ASSERT_EQ(l.target.width, 1280u);
    EXPECT_FALSE(l.showing_render);
    EXPECT_EQ(window_pixel(rgb, 30, 300), (std::array<u8, 3>{0, 0, 248}));
    EXPECT_EQ(window_pixel(rgb, 700, 300), (std::array<u8, 3>{0, 252, 0}));
    ASSERT_TRUE(l.screenshot_to("shot.ppm"));
    EXPECT_EQ(slurp("shot.ppm").substr(0, 15), "P6\n640 480\n255\n");
}

TEST_F(LiveWindow, ARebuiltTargetIsNotShownAgainWithNothingNew) {
    Live& l = open();
    m.display(kFrameAddress);
    m.render_to(kFrameAddress);
    l.render(two_halves());
    present_and_read(1);
    ASSERT_TRUE(l.showing_render);
    // The display goes off and the target is made anew: what it held is gone, so the last
    // render cannot be shown again from it.
    m.display(kFrameAddress, false);
    l.requested_scale = 2;
    present_and_read(2);
    ASSERT_EQ(l.target.width, 1280u);
    EXPECT_FALSE(l.showing_render);
    EXPECT_EQ(l.presents, 2u);
}

TEST_F(LiveWindow, RebuiltTargetShowsTheDecodedPictureFirst) {
    Live& l = open();
    m.display(kFrameAddress);
    m.render_to(kFrameAddress);
    l.render(two_halves());
    present_and_read(1);
    ASSERT_TRUE(l.showing_render);
    testing::internal::CaptureStdout();
    l.requested_aspect = 1.7777778f;
    present_and_read(2);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("window: render target now 853x480 (aspect 1.778)\n"), std::string::npos)
        << out;
    EXPECT_EQ(l.target.width, 853u);
    EXPECT_FALSE(l.showing_render) << "the target holds nothing yet: the framebuffer is decoded";
    EXPECT_EQ(l.decodes, 1u);
    EXPECT_EQ(l.picture.width, 640u);
    // A change smaller than 0.005 rebuilds nothing and prints nothing; neither does an aspect
    // outside what a target can be, once it is bounded to the one in use.
    testing::internal::CaptureStdout();
    l.requested_aspect = 1.7797778f;
    present_and_read(3);
    l.requested_aspect = 1e30f;
    present_and_read(4);
    l.requested_aspect = 4.001f;
    present_and_read(5);
    const std::string quiet = testing::internal::GetCapturedStdout();
    EXPECT_NE(quiet.find("render target now 1920x480 (aspect 4.000)"), std::string::npos) << quiet;
    EXPECT_EQ(quiet.find("render target now", quiet.find("1920x480") + 1), std::string::npos)
        << quiet;
    l.render(two_halves());
    present_and_read(6);
    EXPECT_TRUE(l.showing_render);
}

TEST_F(LiveWindow, HiddenRunUpPresentsNothingAndCanStillBeClosed) {
    live = std::make_unique<Live>(m.memory, m.core);
    Live& l = *live;
    l.hide_until_frame = 100;
    l.unthrottled = true;
    ASSERT_TRUE(l.start(1, true, "vesta live test", 0, false)) << l.error;
    EXPECT_EQ(SDL_GetWindowFlags(l.window.sdl_window) & SDL_WINDOW_HIDDEN, u32(SDL_WINDOW_HIDDEN));
    m.display(kFrameAddress);
    m.render_to(kFrameAddress);
    l.render(two_halves());
    for (u64 f = 1; f < 100; ++f) ASSERT_TRUE(l.present(f, f * 3'333'333));
    EXPECT_EQ(l.presents, 0u);
    EXPECT_FALSE(l.have_picture);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(l.present(100, 100 * 3'333'333));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "window: shown at guest frame 100\n");
    EXPECT_TRUE(l.shown);
    EXPECT_FALSE(l.unthrottled) << "showing the window ends the unpaced run-up";
    EXPECT_EQ(l.presents, 1u);

    // A second run-up: closing the window ends it at once.
    Live again(m.memory, m.core);
    again.hide_until_frame = 100;
    again.unthrottled = true;
    live.reset();
    ASSERT_TRUE(again.start(1, true, "vesta live test", 0, false)) << again.error;
    ASSERT_TRUE(again.present(1, 3'333'333));
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    EXPECT_FALSE(again.present(2, 2 * 3'333'333));
}

TEST_F(LiveWindow, ShowWhenAWordAppears) {
    live = std::make_unique<Live>(m.memory, m.core);
    Live& l = *live;
    l.hide_until_frame = 1000;
    l.unthrottled = true;
    l.show_when_address = 0x8C123450;
    l.show_when_value = 0xC0FFEE11;
    ASSERT_TRUE(l.start(1, true, "vesta live test", 0, false)) << l.error;
    ASSERT_TRUE(l.present(1, 0));
    EXPECT_FALSE(l.shown);
    const u32 word = 0xC0FFEE11;
    std::memcpy(m.memory.main_ram + 0x123450, &word, 4);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(l.present(2, 0));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "window: shown when 8c123450 became c0ffee11 (guest frame 2)\n");
    EXPECT_FALSE(l.unthrottled);
    // An address whose low 24 bits leave no whole word never matches.
    Live edge(m.memory, m.core);
    edge.show_when_address = 0x8CFFFFFD;
    edge.show_when_value = 0;
    edge.present(1, 0);
    EXPECT_FALSE(edge.shown);
}

TEST_F(LiveWindow, HotKeysToggleTheCounterAndWriteFiles) {
    Live& l = open();
    m.display(kFrameAddress);
    m.render_to(kFrameAddress);
    l.render(two_halves());
    const std::vector<u8> plain = present_and_read(1);
    push_key(SDL_SCANCODE_F10, true);
    present_and_read(2);  // the poll of this present sees F10
    EXPECT_TRUE(l.show_fps);
    push_key(SDL_SCANCODE_F10, false);
    const std::vector<u8> counted = present_and_read(3);
    EXPECT_NE(plain, counted);
    // The counter's box is drawn into the picture at (6, 6) upwards: a dark red at the top
    // left of the window, the picture's red elsewhere.
    const auto corner = window_pixel(counted, 10, 10);
    EXPECT_LT(corner[0], 100);
    EXPECT_EQ(window_pixel(counted, 100, 300), (std::array<u8, 3>{255, 0, 0}));
    testing::internal::CaptureStdout();
    push_key(SDL_SCANCODE_F12, true);
    push_key(SDL_SCANCODE_K, true);  // F11's second key
    present_and_read(4);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("wrote screenshot-000.ppm: presented frame 4, guest frame 4\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("captured capture-000.{ppm,ta,vram,vram.regs,txt} at guest frame 4\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(slurp("screenshot-000.ppm").size(), 15 + 640u * 480 * 3);
    EXPECT_EQ(slurp("capture-000.vram").size(), 0x800000u);
    EXPECT_EQ(slurp("capture-000.ram").size(), 0x120000u);
    EXPECT_EQ(slurp("capture-000.vram.regs").size(), 8192u);
    EXPECT_EQ(slurp("capture-000.ta").size(), l.last_words.size() * 4);
    EXPECT_EQ(slurp("capture-000.txt"),
              "guest frame 4, presented frame 4\nrenders 1, backgrounds 0, written back 0\n"
              "textures: 0 decoded, 0 failed, 0 overwritten\ndisplay: " +
                  l.picture.describe() + "\nsource: the renderer\nparameter words: " +
                  std::to_string(l.last_words.size()) + "\n");
    EXPECT_FALSE(std::filesystem::exists("screenshot-000.ppm.tmp"));
}

// The files hold exactly what was drawn and what the machine held: the picture painted here by
// hand from the quads' rectangles, video memory, the RAM stretch, the registers and the list.
TEST_F(LiveWindow, ScreenshotsAndCapturesHoldTheTargetsPixelsAndTheMachine) {
    Live& l = open();
    m.display(kFrameAddress);
    m.render_to(kFrameAddress);
    struct Rect {
        float x0, y0, x1, y1;
        u32 argb;
    };
    const Rect rects[] = {{0, 0, 640, 480, 0xFF204060},
                          {100, 50, 300, 400, kRed},
                          {410, 10, 630, 170, kGreen},
                          {5, 400, 637, 479, 0xFF8844CC}};
    l.render(quads({{rects[0].x0, rects[0].y0, rects[0].x1, rects[0].y1},
                    {rects[1].x0, rects[1].y0, rects[1].x1, rects[1].y1},
                    {rects[2].x0, rects[2].y0, rects[2].x1, rects[2].y1},
                    {rects[3].x0, rects[3].y0, rects[3].x1, rects[3].y1}},
                   {rects[0].argb, rects[1].argb, rects[2].argb, rects[3].argb}));
    for (u32 i = 0; i < 0x120000; ++i) m.memory.main_ram[0x500000 + i] = static_cast<u8>(i * 7);
    m.memory.main_ram[0x4FFFFF] = 0xEE;  // just outside the stretch
    for (u32 i = 0; i < 0x800000; i += 4093) m.memory.vram[i] = static_cast<u8>(i >> 3);
    present_and_read(1);
    ASSERT_TRUE(l.showing_render);

    std::string want = "P6\n640 480\n255\n";
    std::vector<u32> painted(640 * 480);
    for (const Rect& r : rects)
        for (u32 y = u32(r.y0); y < u32(r.y1); ++y)
            for (u32 x = u32(r.x0); x < u32(r.x1); ++x) painted[y * 640 + x] = r.argb;
    for (u32 argb : painted) want += {char(argb >> 16), char(argb >> 8), char(argb)};
    // The target's own pixels, as the screenshot takes them, agree with the painting.
    const u32* target = l.target.pixels();
    ASSERT_NE(target, nullptr);
    u32 differ = 0;
    for (u32 i = 0; i < 640 * 480; ++i)
        differ += (target[i] & 0xFFFFFF) != (host_pixel(painted[i]) & 0xFFFFFF);
    EXPECT_EQ(differ, 0u);

    testing::internal::CaptureStdout();
    l.screenshot();
    l.capture();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "wrote screenshot-000.ppm: presented frame 1, guest frame 1\n"
              "captured capture-000.{ppm,ta,vram,vram.regs,txt} at guest frame 1\n");
    EXPECT_TRUE(slurp("screenshot-000.ppm") == want) << "the screenshot is not the picture";
    EXPECT_TRUE(slurp("capture-000.ppm") == want) << "the capture's picture is not the screenshot";
    EXPECT_TRUE(slurp("capture-000.vram") ==
                std::string(reinterpret_cast<const char*>(m.memory.vram), 0x800000));
    EXPECT_TRUE(slurp("capture-000.ram") ==
                std::string(reinterpret_cast<const char*>(m.memory.main_ram) + 0x500000, 0x120000));
    std::string regs, ta;
    for (u32 w : m.core.regs) regs += {char(w), char(w >> 8), char(w >> 16), char(w >> 24)};
    for (u32 w : l.last_words) ta += {char(w), char(w >> 8), char(w >> 16), char(w >> 24)};
    EXPECT_TRUE(slurp("capture-000.vram.regs") == regs);
    ASSERT_FALSE(ta.empty());
    EXPECT_TRUE(slurp("capture-000.ta") == ta);
    for (const char* tmp : {"screenshot-000.ppm.tmp", "capture-000.ppm.tmp", "capture-000.vram.tmp",
                            "capture-000.txt.tmp"})
        EXPECT_FALSE(std::filesystem::exists(tmp)) << tmp;
}

// A file that cannot be written is named on standard error and never announced; the old file of
// that name stays whole, and the other files of a capture are still written.
TEST_F(LiveWindow, FilesThatCannotBeWrittenAreReportedNotAnnounced) {
    Live& l = open();
    m.display(kFrameAddress);
    m.render_to(kFrameAddress);
    present_and_read(1);  // nothing rendered: the picture is the decoded framebuffer

    std::filesystem::create_directories("screenshot-000.ppm.tmp");  // cannot be opened
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    l.screenshot();
    l.screenshot();
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "wrote screenshot-001.ppm: presented frame 1, guest frame 1\n");
    EXPECT_EQ(err, "cannot write screenshot-000.ppm: Is a directory\n");
    EXPECT_FALSE(std::filesystem::exists("screenshot-000.ppm"));
    EXPECT_EQ(slurp("screenshot-001.ppm").substr(0, 15), "P6\n640 480\n255\n");

    // The capture's video memory cannot be opened, its RAM stretch meets a full device.
    std::filesystem::create_directories("capture-000.vram.tmp");
    { std::ofstream("capture-000.ram") << "an earlier capture"; }
    const bool full = std::filesystem::exists("/dev/full");
    if (full) std::filesystem::create_symlink("/dev/full", "capture-000.ram.tmp");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    l.capture();
    err = testing::internal::GetCapturedStderr();
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");
    std::string want = "cannot write capture-000.vram: Is a directory\n";
    if (full) want += "cannot write capture-000.ram: No space left on device\n";
    want += "capture capture-000 is incomplete: the files above were not written\n";
    EXPECT_EQ(err, want);
    if (full) {
        EXPECT_EQ(slurp("capture-000.ram"), "an earlier capture");
    }
    EXPECT_FALSE(std::filesystem::exists("capture-000.vram"));
    EXPECT_EQ(slurp("capture-000.vram.regs").size(), 8192u);
    EXPECT_EQ(slurp("capture-000.ppm").substr(0, 15), "P6\n640 480\n255\n");
    // Nothing was rendered: no display list file, and the text says so.
    EXPECT_FALSE(std::filesystem::exists("capture-000.ta"));
    const std::string text = slurp("capture-000.txt");
    EXPECT_NE(text.find("source: video memory\nparameter words: 0\n"), std::string::npos) << text;
}

TEST_F(LiveWindow, FrameRateCounterMeasuresPresentsAndGuestSpeed) {
    Live& l = open();
    m.display(kFrameAddress);
    m.render_to(kFrameAddress);
    l.render(two_halves());
    // Presents for 1.2 s of host time, each a 60th of a guest second after the last: the
    // counter takes a sample every half second, and the guest's speed is the presents' rate
    // over 60.
    u64 f = 1;
    ASSERT_TRUE(l.present(f, f * 3'333'333));  // the first present makes the pipelines
    const PaceTime end = PaceClock::now() + std::chrono::milliseconds(1200);
    while (PaceClock::now() < end) {
        ++f;
        ASSERT_TRUE(l.present(f, f * 3'333'333));
    }
    EXPECT_GT(l.fps, 0.0);
    EXPECT_NEAR(l.speed, l.fps / 60.0, 1e-6 * l.fps);
    EXPECT_LE(l.fps, double(f) / 0.5);
}

TEST_F(LiveWindow, MenuRebindsAKeyAndSavesTheFile) {
    Live& l = open();
    l.bindings_path = dir + "/bindings.txt";
    l.load_bindings();
    m.display(kFrameAddress);
    m.render_to(kFrameAddress);
    l.render(two_halves());
    u64 frame = 0;
    auto step = [&] {
        ++frame;
        return l.present(frame, frame * 3'333'333);
    };
    // A key pressed in one present and released in the next.
    auto tap = [&](SDL_Scancode code) {
        push_key(code, true);
        const bool a = step();
        push_key(code, false);
        return step() && a;
    };
    ASSERT_TRUE(tap(SDL_SCANCODE_F1));
    ASSERT_TRUE(l.menu.visible);
    EXPECT_EQ(l.window.escape_quits, 0);
    // Down twice: from A (row 3) to X (row 5); Return starts the capture; Space is captured.
    ASSERT_TRUE(tap(SDL_SCANCODE_DOWN));
    ASSERT_TRUE(tap(SDL_SCANCODE_DOWN));
    EXPECT_EQ(l.menu.row, 5);
    push_key(SDL_SCANCODE_RETURN, true);
    ASSERT_TRUE(step());
    ASSERT_TRUE(l.menu.capturing);
    ASSERT_TRUE(l.window.capturing);
    push_key(SDL_SCANCODE_RETURN, false);
    push_key(SDL_SCANCODE_SPACE, true);
    ASSERT_TRUE(step());
    push_key(SDL_SCANCODE_SPACE, false);
    EXPECT_FALSE(l.menu.capturing);
    EXPECT_TRUE(l.bindings_dirty);
    EXPECT_EQ(l.window.bindings.keyboard.primary[2], render::Binding({1, "Space", 1}))
        << "the window takes the edit at once";
    // The menu is drawn over the picture: the read-back path is used.
    const std::vector<u8> with_menu = present_and_read(++frame);
    EXPECT_NE(window_pixel(with_menu, 480, 360), (std::array<u8, 3>{0, 0, 255}));
    // Escape closes the menu and saves; a second Escape after its release ends the run.
    testing::internal::CaptureStdout();
    push_key(SDL_SCANCODE_ESCAPE, true);
    ASSERT_TRUE(step());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(l.menu.visible);
    EXPECT_NE(out.find("bindings saved to " + l.bindings_path + "\n"), std::string::npos) << out;
    render::Bindings want = render::Bindings::defaults();
    want.keyboard.primary[2] = {1, "Space", 1};
    EXPECT_EQ(slurp(l.bindings_path), want.to_text());
    ASSERT_TRUE(step()) << "Escape still held: the run goes on";
    push_key(SDL_SCANCODE_ESCAPE, false);
    ASSERT_TRUE(step());
    EXPECT_EQ(l.window.escape_quits, 1);
    // The file reads back into the same bindings.
    l.window.set_bindings(render::Bindings::defaults());
    l.load_bindings();
    EXPECT_EQ(l.window.bindings, want);
    push_key(SDL_SCANCODE_ESCAPE, true);
    EXPECT_FALSE(step()) << "Escape now ends the run";
}

TEST_F(LiveWindow, AFailedSaveIsReportedAndTheBindingsStay) {
    Live& l = open();
    l.bindings_path = dir + "/no-such-folder/bindings.txt";
    m.display(kFrameAddress);
    m.render_to(kFrameAddress);
    l.render(two_halves());
    l.menu.open(l.window.bindings);
    l.menu.row = 2;
    l.menu.activate();  // the trigger ramp off
    l.bindings_dirty = true;
    l.window.set_bindings(l.menu.bindings);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    l.close_menu();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(err.find("cannot write the bindings to " + l.bindings_path), std::string::npos)
        << err;
    EXPECT_EQ(out.find("saved"), std::string::npos);
    EXPECT_FALSE(l.window.bindings.trigger_ramp);
    // With no file at all the change is for this run only.
    l.bindings_path.clear();
    l.bindings_dirty = true;
    testing::internal::CaptureStdout();
    l.close_menu();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "bindings changed for this run only: no file to save them in\n");
}

TEST_F(LiveWindow, LoadingBindings) {
    Live& l = open();
    struct Case {
        const char* what;
        std::string text;  // empty: no file
        bool big;
        const char* err;  // a piece of what standard error shows
        bool defaults;
    };
    const std::string file = dir + "/bindings.txt";
    const Case cases[] = {
        {"missing", "", false, "", true},
        {"with problems", "deadzone = 45\nwhat\n", false, "line 2: not a setting\n", false},
        {"too big", "", true, "more than a bindings file holds", true},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(file);
        if (!c.text.empty()) std::ofstream(file) << c.text;
        if (c.big) std::ofstream(file) << std::string(Live::kMaxBindingsBytes + 1, '#');
        l.bindings_path = file;
        l.window.set_bindings(render::Bindings{});
        testing::internal::CaptureStderr();
        l.load_bindings();
        const std::string err = testing::internal::GetCapturedStderr();
        if (*c.err == '\0')
            EXPECT_EQ(err, "") << c.what;
        else
            EXPECT_NE(err.find(c.err), std::string::npos) << c.what << ": " << err;
        EXPECT_EQ(l.window.bindings == render::Bindings::defaults(), c.defaults) << c.what;
    }
    EXPECT_EQ(l.window.bindings.deadzone, 20);
}

TEST(LiveFiles, ReplacingWriteLeavesTheOldFileOnFailure) {
    const std::string dir = render::vk::vktest::temp_root() + "/replace";
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/file.txt";
    std::string why;
    ASSERT_TRUE(write_file_replacing(path, "first", 5, why)) << why;
    ASSERT_TRUE(write_file_replacing(path, "second", 6, why)) << why;
    EXPECT_EQ(slurp(path), "second");
    // The temporary name taken by a folder: the write fails and the file stays.
    std::filesystem::create_directories(path + ".tmp");
    EXPECT_FALSE(write_file_replacing(path, "third", 5, why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(slurp(path), "second");
    // A full device: the short write is noticed and nothing is renamed.
    std::filesystem::remove(path + ".tmp");
    if (std::filesystem::exists("/dev/full")) {
        std::filesystem::create_symlink("/dev/full", path + ".tmp");
        EXPECT_FALSE(write_file_replacing(path, std::string(65536, 'x').data(), 65536, why));
        EXPECT_EQ(slurp(path), "second");
    }
}

}  // namespace
}  // namespace vesta::host
