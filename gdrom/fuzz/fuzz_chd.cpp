// CHD files: opened as discs, and read hunk by hunk and entry by entry through the file reader.
#include "gdrom/chd.h"
#include "gdrom/fuzz/fuzz_disc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace vesta::gdrom;
    const std::string path = fuzz::write_input("input.chd", data, size);
    std::string error;
    if (auto disc = open_disc(path, error)) fuzz::exercise(*disc);
    std::unique_ptr<chd::File> f;
    if (chd::File::open(path, f) != chd::Error::kNone) return 0;
    std::vector<vesta::u8> hunk(f->header().hunk_bytes);
    for (vesta::u32 h = 0; h < f->header().hunk_count && h < 16; ++h) f->read_hunk(h, hunk.data());
    vesta::u8 meta[64];
    vesta::u32 length;
    for (vesta::u32 i = 0; i < 4; ++i)
        f->get_metadata(chd::make_tag("CHT2"), i, meta, sizeof meta, length);
    return 0;
}
