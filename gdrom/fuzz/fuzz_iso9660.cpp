// libFuzzer entry: the bytes are a data track of raw 2352-byte sectors at LBA 45000 behind a
// blank single-density track, as a hostile or damaged disc would present its filesystem. The
// listing and the boot-file read must neither crash nor run away.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gdrom/iso9660.h"

namespace {

using namespace vesta;
using namespace vesta::gdrom;

class BytesDisc : public Disc {
  public:
    BytesDisc(const uint8_t* data, size_t size) : bytes_(data, data + size) {
        tracks.push_back({1, 0, 300, kRawSectorBytes, true});
        tracks.push_back({3, kHdAreaLba,
                          static_cast<u32>((size + kRawSectorBytes - 1) / kRawSectorBytes),
                          kRawSectorBytes, true});
        finish_tracks();
    }
    bool read_raw(u32 lba, u8* out) override {
        const Track* t = track_for(lba);
        if (!t) return false;
        std::memset(out, 0, kRawSectorBytes);
        if (t->start == kHdAreaLba) {
            const size_t at = size_t{lba - kHdAreaLba} * kRawSectorBytes;
            std::memcpy(out, bytes_.data() + at,
                        std::min<size_t>(kRawSectorBytes, bytes_.size() - at));
        }
        return true;
    }

  private:
    std::vector<u8> bytes_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 22)) return 0;  // a few thousand sectors are room enough
    BytesDisc disc(data, size);
    std::vector<IsoEntry> entries;
    list_iso9660(disc, entries);
    std::vector<u8> boot;
    read_root_file(disc, "", boot);
    return 0;
}
