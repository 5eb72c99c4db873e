/*
 * Prepares the process for Vulkan tests, then gives them hand-built frames to draw and pixels to
 * compare. The context and the display both begin with temp_root(), whose static redirects the
 * user folders and pins the driver before either is made. Each of these is set up once, on first
 * use, and its outcome is kept, so a failed attempt is not repeated for later tests. Frames go
 * from FrameBuilder through draw(), which returns the pixels as words that near() compares channel
 * by channel.
 */
#include "render/vk/testing/vk_test.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

namespace vesta::render::vk::vktest {
namespace {

// The loader unloads the driver and the validation layer when the last instance goes, and
// with them the roots of what they keep for the life of the process (lavapipe's LLVM state,
// the synchronisation checker's tables); the leak checker at exit would then report those as
// leaks it cannot even name. Loading both once more, never to be unloaded, keeps their memory
// reachable, so what the checker reports is our own.
void keep_loaded(const char* manifest) {
    if (manifest == nullptr) return;
    std::ifstream in(manifest);
    const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t key = json.find("\"library_path\"");
    if (key == std::string::npos) return;
    // The value is the text between the first two quotes after the key's colon: "library_path":
    // "libx.so" gives libx.so. Without a closing quote nothing is loaded.
    const size_t open = json.find('"', json.find(':', key) + 1);
    const size_t close = open == std::string::npos ? open : json.find('"', open + 1);
    if (close == std::string::npos) return;
    // The handle is not kept: RTLD_NODELETE leaves the library mapped whoever closes it later.
    dlopen(json.substr(open + 1, close - open - 1).c_str(), RTLD_NOW | RTLD_NODELETE);
}

void keep_driver_loaded() {
    keep_loaded(std::getenv("VK_ICD_FILENAMES"));
    keep_loaded("/usr/share/vulkan/explicit_layer.d/VkLayer_khronos_validation.json");
}

struct TempRoot {
    std::string path;
    TempRoot() {
        char pattern[] = "/tmp/vesta-vk-XXXXXX";
        const char* made = mkdtemp(pattern);
        // When no folder can be made, /tmp itself is the root, and the destructor checks for that
        // name so that it does not delete /tmp.
        path = made != nullptr ? made : "/tmp";
        for (const char* sub : {"home", "runtime", "data", "config"})
            std::filesystem::create_directories(path + "/" + sub);
        // The XDG rules want a runtime folder that only its owner can enter.
        chmod((path + "/runtime").c_str(), 0700);
        setenv("HOME", (path + "/home").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (path + "/runtime").c_str(), 1);
        setenv("XDG_DATA_HOME", (path + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (path + "/config").c_str(), 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        keep_driver_loaded();
    }
    ~TempRoot() {
        std::error_code ec;
        if (path != "/tmp") std::filesystem::remove_all(path, ec);
    }
};

// The server started for this program, stopped at exit (and with the program if it dies).
struct Xvfb {
    // Above zero only in the parent after a successful fork, so the destructor never passes 0 or
    // -1 to kill(), which would signal many processes.
    pid_t pid = -1;
    ~Xvfb() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    // The server writes its display number and a newline to the pipe named by -displayfd once it
    // accepts clients, so the read loop also waits for it to be ready. "99\n" makes DISPLAY ":99".
    bool start() {
        int fds[2];
        if (pipe(fds) != 0) return false;
        pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            // This setting survives exec, so it still applies to the server.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            const int null = open("/dev/null", O_WRONLY);
            if (null >= 0) {
                dup2(null, 1);
                dup2(null, 2);
            }
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x720x24",
                   "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            // Reached only when exec fails. _exit skips the static destructors copied from the
            // parent, which would remove the parent's temporary folder.
            _exit(127);
        }
        // With the parent's write end still open, the read below would never see end of file if
        // the child died without a number.
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) return false;
        setenv("DISPLAY", (":" + number).c_str(), 1);
        return true;
    }
};

}  // namespace

const std::string& temp_root() {
    static TempRoot root;
    return root.path;
}

// temp_root() finishes its static first, so at exit the context is destroyed before the folders
// are removed.
Context* shared_context() {
    static std::unique_ptr<Context> ctx = [] {
        temp_root();
        auto c = std::make_unique<Context>();
        if (!c->create({}, true)) {
            std::fprintf(stderr, "vulkan: %s\n", c->error.c_str());
            return std::unique_ptr<Context>{};
        }
        return c;
    }();
    return ctx.get();
}

void VulkanTest::SetUp() {
    // Counted before the shared context is made, so the first test also sees what its
    // creation reported.
    messages_at_start_ = debug_message_count();
    context_ = shared_context();
    // A fatal failure here skips the test body but not TearDown, which therefore checks for null.
    ASSERT_NE(context_, nullptr) << "no Vulkan context on this machine";
}

void VulkanTest::TearDown() {
    if (context_ != nullptr) context_->wait_idle();
    EXPECT_EQ(debug_message_count(), messages_at_start_)
        << "the validation layers reported problems (see the \"vulkan: \" lines above)";
}

bool ensure_own_display() {
    static const bool cleared = [] {
        // Done once only: a second call must not wipe the DISPLAY that the started server has set.
        unsetenv("DISPLAY");
        return true;
    }();
    return cleared && ensure_display();
}

bool ensure_display() {
    temp_root();
    static const bool ok = [] {
        const char* d = std::getenv("DISPLAY");
        if (d != nullptr && *d != '\0') return true;
        static Xvfb server;
        return server.start();
    }();
    return ok;
}

Polygon& FrameBuilder::quad(u32 list, float x0, float y0, float x1, float y1, u32 color, float z,
                            u32 isp, u32 tsp, u32 pcw) {
    return textured_quad(list, x0, y0, x1, y1, 0, 0, 0, 0, 0, tsp, color, z, isp, pcw);
}

// Appends four vertices and one polygon that refers to them by index, so the second quad of a
// frame has first = 4. Use the returned reference before adding to the same list again, as growth
// may move the polygon.
Polygon& FrameBuilder::textured_quad(u32 list, float x0, float y0, float x1, float y1, float u0,
                                     float v0, float u1, float v1, u32 tcw, u32 tsp, u32 color,
                                     float z, u32 isp, u32 pcw) {
    Polygon p;
    p.first = static_cast<u32>(frame.vertices.size());
    p.count = 4;
    p.pcw = pcw;
    p.isp = isp;
    p.tsp = tsp;
    p.tcw = tcw;
    // Strip order: (x0,y0) (x1,y0) (x0,y1) (x1,y1).
    const float xs[4] = {x0, x1, x0, x1};
    const float ys[4] = {y0, y0, y1, y1};
    const float us[4] = {u0, u1, u0, u1};
    const float vs[4] = {v0, v0, v1, v1};
    for (int i = 0; i < 4; ++i) {
        Vertex v;
        v.x = xs[i];
        v.y = ys[i];
        v.z = z;
        v.u = us[i];
        v.v = vs[i];
        v.base = color;
        frame.vertices.push_back(v);
    }
    frame.lists[list].push_back(p);
    frame.strips += 1;
    return frame.lists[list].back();
}

// Returns a copy, or an empty vector after recording a test failure; check for empty before
// indexing.
std::vector<u32> draw(Offscreen& target, Renderer& renderer, const Frame& frame,
                      const FrameGeometry& geometry) {
    if (!target.render(renderer, frame, geometry)) {
        ADD_FAILURE() << "render failed: " << target.error;
        return {};
    }
    const u32* px = target.pixels();
    if (px == nullptr) {
        ADD_FAILURE() << "read-back failed: " << target.error;
        return {};
    }
    return std::vector<u32>(px, px + size_t{target.width} * target.height);
}

bool near(u32 a, u32 b, int tolerance) {
    // Bytes are widened to int so that a difference can go negative: 0xFD against 0xFF is 2 apart.
    for (int i = 0; i < 4; ++i) {
        const int ca = int((a >> (8 * i)) & 0xFF);
        const int cb = int((b >> (8 * i)) & 0xFF);
        if (std::abs(ca - cb) > tolerance) return false;
    }
    return true;
}

std::string hex(u32 v) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%08x", v);
    return buf;
}

}  // namespace vesta::render::vk::vktest
