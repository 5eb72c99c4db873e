// Screenshots and frame captures, written into the working folder between two presents. Each
// file goes through a temporary name and is renamed into place only when it was written whole.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/live.h"

namespace vesta::host {
namespace {

using ull = unsigned long long;

// Both values are in bytes, counted from the start of main_ram: a capture saves 0x500000 up to,
// not including, 0x620000. The range has to stay inside main RAM, because capture passes it to
// save as a bare pointer and size.
constexpr u32 kCaptureRamOffset = 0x500000;
constexpr u32 kCaptureRamBytes = 0x120000;

// The format must take exactly one unsigned value. %03u sets a minimum width, so 7 gives 007 and
// 1000 still prints in full; a name longer than 63 characters would be cut.
std::string numbered(const char* format, u32 n) {
    char name[64];
    std::snprintf(name, sizeof name, format, n);
    return name;
}

// A binary PPM of RGBA host pixels (alpha dropped).
std::vector<u8> ppm_of_pixels(const u32* pixels, u32 width, u32 height) {
    char header[64];
    const int n = std::snprintf(header, sizeof header, "P6\n%u %u\n255\n", width, height);
    // n leaves out the terminating null, which must not reach the file: a 640 by 480 picture gets
    // a 15-byte header with the pixels right behind it.
    std::vector<u8> out(header, header + n);
    out.reserve(out.size() + size_t{width} * height * 3);
    for (size_t i = 0; i < size_t{width} * height; ++i) {
        // Red sits in the lowest byte of a pixel, so 0xFF332211 is written as 11 22 33.
        out.push_back(static_cast<u8>(pixels[i]));
        out.push_back(static_cast<u8>(pixels[i] >> 8));
        out.push_back(static_cast<u8>(pixels[i] >> 16));
    }
    return out;
}

// The rgb bytes are copied as they are, so they must already be packed as width * height * 3 bytes
// with no row padding.
std::vector<u8> ppm_of_rgb(const std::vector<u8>& rgb, u32 width, u32 height) {
    char header[64];
    const int n = std::snprintf(header, sizeof header, "P6\n%u %u\n255\n", width, height);
    std::vector<u8> out(header, header + n);
    out.insert(out.end(), rgb.begin(), rgb.end());
    return out;
}

bool save(const std::string& path, const void* data, size_t size) {
    std::string why;
    if (write_file_replacing(path, data, size, why)) return true;
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), why.c_str());
    return false;
}

}  // namespace

bool Live::screenshot_to(const std::string& path) {
    // This path has no fallback: when the window cannot be read back, the shot fails even if a
    // source picture exists.
    if (screenshot_presented) {
        std::vector<u8> rgb;
        u32 w = 0, h = 0;
        if (!window.read_pixels(rgb, w, h)) {
            std::fprintf(stderr, "could not read the presented image back\n");
            return false;
        }
        const std::vector<u8> file = ppm_of_rgb(rgb, w, h);
        return save(path, file.data(), file.size());
    }
    const u32* pixels = nullptr;
    u32 w = 0, h = 0;
    // A null from the render target stays null instead of falling through to the decoded picture,
    // which would save something other than what is shown.
    if (showing_render) {
        pixels = target.pixels();
        w = target.width;
        h = target.height;
    } else if (!decoded.empty() && decoded.size() == size_t{decoded_width} * decoded_height) {
        pixels = decoded.data();
        w = decoded_width;
        h = decoded_height;
    }
    if (pixels == nullptr) {
        std::fprintf(stderr, "%s: no picture to write (%s)\n", path.c_str(),
                     showing_render ? "the render target could not be read back"
                                    : "nothing has been shown yet");
        return false;
    }
    const std::vector<u8> file = ppm_of_pixels(pixels, w, h);
    return save(path, file.data(), file.size());
}

void Live::screenshot() {
    // The number is used up even when writing fails, and both pictures of one shot share it.
    const u32 n = screenshot_count++;
    std::string name = numbered("screenshot-%03u.ppm", n);
    const bool picture_written = screenshot_to(name);
    bool interp_written = false;
    // The variable only has to exist; its value is not looked at.
    if (interpolate && blends_drawn != 0 && std::getenv("VESTA_SHOT_INTERP") != nullptr) {
        if (const u32* px = blend_target.pixels()) {
            const std::string interp = numbered("screenshot-%03u-interp.ppm", n);
            const std::vector<u8> file = ppm_of_pixels(px, blend_target.width, blend_target.height);
            interp_written = save(interp, file.data(), file.size());
            // The message has room for one name, so the blended picture's name takes over once
            // that file is in place.
            if (interp_written) name = interp;
        }
    }
    // Only a file that is in place is announced; a failure was named on standard error.
    if (picture_written || interp_written)
        std::printf("wrote %s: presented frame %llu, guest frame %llu\n", name.c_str(),
                    static_cast<ull>(presents), static_cast<ull>(guest_frame));
}

void Live::capture() {
    const std::string base = numbered("capture-%03u", capture_count++);
    // Each file that fails is named on standard error; the others are still written, and the
    // capture is announced only when it is whole.
    bool whole = screenshot_to(base + ".ppm");
    if (!last_words.empty()) {
        std::vector<u8> bytes;
        bytes.reserve(last_words.size() * 4);
        // Shifting puts the lowest byte first whatever the host's byte order: 0x12345678 becomes
        // 78 56 34 12.
        for (u32 w : last_words)
            for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<u8>(w >> (8 * i)));
        // Unlike &&, &= still calls save after an earlier failure, so the remaining files get
        // written.
        whole &= save(base + ".ta", bytes.data(), bytes.size());
    }
    whole &= save(base + ".vram", memory.vram, kVramBytes);
    whole &= save(base + ".ram", memory.main_ram + kCaptureRamOffset, kCaptureRamBytes);
    std::vector<u8> regs;
    regs.reserve(sizeof core.regs);
    for (u32 w : core.regs)
        for (int i = 0; i < 4; ++i) regs.push_back(static_cast<u8>(w >> (8 * i)));
    whole &= save(base + ".vram.regs", regs.data(), regs.size());
    const render::vk::TextureCache& cache = renderer.textures;
    char text[1024];
    const int n = std::snprintf(
        text, sizeof text,
        "guest frame %llu, presented frame %llu\nrenders %llu, backgrounds %llu, written back "
        "%llu\ntextures: %u decoded, %u failed, %u overwritten\ndisplay: %s\nsource: %s\n"
        "parameter words: %zu\n",
        static_cast<ull>(guest_frame), static_cast<ull>(presents), static_cast<ull>(renders),
        static_cast<ull>(backgrounds), static_cast<ull>(written_back), cache.decoded, cache.failed,
        cache.overwritten, picture.describe().c_str(),
        showing_render ? "the renderer" : "video memory", last_words.size());
    // snprintf returns the length the full text needed, which can exceed the buffer: for 1100
    // characters only the 1023 that were stored are written.
    whole &= save(base + ".txt", text, static_cast<size_t>(std::min(n, int(sizeof text) - 1)));
    if (!whole) {
        std::fprintf(stderr, "capture %s is incomplete: the files above were not written\n",
                     base.c_str());
        return;
    }
    std::printf("captured %s.{ppm,ta,vram,vram.regs,txt} at guest frame %llu\n", base.c_str(),
                static_cast<ull>(guest_frame));
}

}  // namespace vesta::host
