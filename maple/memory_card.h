#pragma once
// The Visual Memory card: a Maple device that serves block reads and writes from a 128 KB image
// held in memory and writes the whole image back to its file after every block write, so the
// game's saves persist. The file is replaced whole or not at all: a kill or a full disk during
// a save leaves the previous card.
#include <cstddef>
#include <string>
#include <vector>

#include "maple/device.h"
#include "sh4/types.h"

namespace vesta::maple {

class MemoryCard : public Device {
  public:
    static constexpr std::size_t kImageSize = 0x20000;
    static constexpr std::size_t kBlockSize = 512;
    static constexpr std::size_t kPhaseSize = 128;
    static constexpr u32 kBlocks = 256;
    static constexpr u32 kRootBlock = 255;
    static constexpr u32 kFatBlock = 254;
    static constexpr u32 kDirFirstBlock = 253;
    static constexpr u32 kDirBlocks = 13;
    static constexpr std::size_t kRootOffset = kRootBlock * kBlockSize;
    static constexpr std::size_t kMediaInfoOffset = kRootOffset + 0x40;
    static constexpr std::size_t kMediaInfoSize = 24;
    static constexpr std::size_t kFormattedMarkSize = 16;
    static constexpr u8 kFormattedMark = 0x55;

    // Results of `load`.
    static constexpr int kLoaded = 0;
    static constexpr int kMissing = 1;    // the file does not exist
    static constexpr int kWrongSize = 2;  // left untouched
    static constexpr int kUnreadable = 3;

    MemoryCard() : image(kImageSize, 0) {}

    // Reads the card from `path`: kLoaded, or one of the failures above with `error` set. The
    // remembered path is forgotten first and set to `path` only on success; on a failure the
    // image is unchanged.
    int load(const std::string& path);
    // Replaces the file at the remembered path with the image: a temporary file beside it is
    // written, flushed and closed, then renamed over it. False (with `error`) when no path is
    // remembered or any step fails; the file then keeps what it held.
    bool save() const;
    // Remembers `path`, then saves.
    bool save_as(const std::string& path);
    // Saves the image as a new file at `path`, which must not exist yet: nothing that appears
    // there meanwhile is overwritten. Remembers `path` on success.
    bool create(const std::string& path);
    // The image of a freshly formatted, empty card (not saved).
    void format();
    bool formatted() const;

    u32 functions() const override { return kFunctionStorage | kFunctionScreen | kFunctionClock; }
    u8 handle(u8 command, const u32* payload, std::size_t words, Payload& reply) override;

    static const Identity kIdentity;

    std::vector<u8> image;
    std::string path;
    u64 block_reads = 0;
    u64 block_writes = 0;
    u64 media_reads = 0;
    u64 screen_writes = 0;
    // What the last failed load or save could not do, naming the file.
    mutable std::string error;

  private:
    u8 block_read(u32 location, Payload& reply);
    u8 block_write(u32 location, const u32* data, std::size_t words);
    void media_info(Payload& reply) const;

    bool failing_ = false;  // the last block write could not be saved
};

}  // namespace vesta::maple
