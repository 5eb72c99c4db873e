/*
 * Turns RGBA pixels into PNG bytes and back, in memory or through files. Encoding filters each row
 * five ways, keeps the result with the smallest score, compresses all rows as one stream and wraps
 * it in chunks. Decoding walks the chunks in file order and gathers header, palette, transparency
 * and compressed data; the picture is built when IEND arrives, by inflating, undoing the row
 * filters in place and expanding to RGBA. The file functions sit on top of these two and add the
 * temporary name on writing and the size cap on reading.
 */
#include "render/png/png.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "render/png/zlib.h"

namespace vesta::render::png {
namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

void set_error(std::string* error, const char* text) {
    if (error) *error = text;
}

u32 be32(const u8* p) {
    return u32{p[0]} << 24 | u32{p[1]} << 16 | u32{p[2]} << 8 | p[3];
}

void put_be32(std::vector<u8>& out, u32 v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<u8>(v >> shift));
}

// Appends length, type, body and CRC. The CRC covers type and body but not the length, so `start`
// is noted after the length is written; it is an offset because the inserts may move the buffer.
// `data` may be null when `length` is 0, and must not point into `out`.
void put_chunk(std::vector<u8>& out, const char type[4], const u8* data, std::size_t length) {
    put_be32(out, static_cast<u32>(length));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    if (length > 0) out.insert(out.end(), data, data + length);
    put_be32(out, crc32(out.data() + start, 4 + length));
}

// PNG's chunk lengths (and image sizes) are limited to 2^31 - 1.
constexpr u32 kMaxPngLength = 0x7FFFFFFF;

// Written as selects, not branches: on noisy pictures the choice is unpredictable.
int paeth(int a, int b, int c) {
    // With the estimate p = a + b - c, these are the distances |p - a|, |p - b| and |p - c|. Ties
    // go to a, then b, as the PNG format demands; another order would decode files wrongly. For a
    // = 10, b = 20, c = 15 they are 5, 5 and 0, so c is returned.
    const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
    const int b_or_c = pb <= pc ? b : c;
    return (pa <= pb && pa <= pc) ? a : b_or_c;
}

// The Paeth reconstruction for BPP bytes a pixel. The pixel to the left and the one above-left
// stay in locals: read back from the row just written they would wait on the store of each byte.
template <std::size_t BPP>
void unpaeth(u8* row, const u8* prev, std::size_t length) {
    // Zeros stand for the pixels left of the row. `length` must be a multiple of BPP, since the
    // inner loop handles whole pixels without a bounds check.
    int left[BPP] = {}, upleft[BPP] = {};
    for (std::size_t i = 0; i < length; i += BPP) {
        for (std::size_t k = 0; k < BPP; ++k) {
            const int up = prev[i + k];
            // The sum is cut to a byte before it is kept, because the next pixel predicts from the
            // reconstructed byte: 250 + 10 is stored as 4.
            const int v = static_cast<u8>(row[i + k] + paeth(left[k], up, upleft[k]));
            row[i + k] = static_cast<u8>(v);
            left[k] = v;
            upleft[k] = up;
        }
    }
}

// Reverses one row's filter in place. `prev` is the reconstructed row above (all zeros for the
// first row); `length` is a whole number of pixels of `bpp` (1-4) bytes. False for a filter type
// above 4, with the row unchanged.
bool unfilter_row(u8 type, u8* row, const u8* prev, std::size_t length, std::size_t bpp) {
    switch (type) {
        case 0:
            return true;
        case 1:
            for (std::size_t i = bpp; i < length; ++i)
                row[i] = static_cast<u8>(row[i] + row[i - bpp]);
            return true;
        case 2:
            for (std::size_t i = 0; i < length; ++i) row[i] = static_cast<u8>(row[i] + prev[i]);
            return true;
        case 3:
            for (std::size_t i = 0; i < length; ++i) {
                // The average is taken before any cut to 8 bits: 200 and 100 give 150, whereas a
                // byte sum would wrap to 44 and give 22.
                const unsigned a = i >= bpp ? row[i - bpp] : 0;
                row[i] = static_cast<u8>(row[i] + ((a + prev[i]) >> 1));
            }
            return true;
        case 4:
            switch (bpp) {
                case 1:
                    unpaeth<1>(row, prev, length);
                    break;
                case 2:
                    unpaeth<2>(row, prev, length);
                    break;
                case 3:
                    unpaeth<3>(row, prev, length);
                    break;
                default:
                    unpaeth<4>(row, prev, length);
                    break;
            }
            return true;
        default:
            return false;
    }
}

// Forms filter type F of one RGBA row (bytes left of the row count as 0) and returns its score:
// the sum of the filtered bytes' magnitudes, each read as signed.
template <unsigned F>
u64 filter_row(const u8* cur, const u8* prev, u8* out, std::size_t length) {
    u64 score = 0;
    for (std::size_t i = 0; i < length; ++i) {
        // Predictions use the unfiltered bytes of `cur` and `prev`, the same values the reader has
        // rebuilt by the time it needs them. The distance of 4 is the size of an RGBA pixel.
        const int a = i >= 4 ? cur[i - 4] : 0;
        const int b = prev[i];
        int pred = 0;
        if constexpr (F == 1) pred = a;
        if constexpr (F == 2) pred = b;
        if constexpr (F == 3) pred = (a + b) >> 1;
        if constexpr (F == 4) pred = paeth(a, b, i >= 4 ? prev[i - 4] : 0);
        const u8 v = static_cast<u8>(cur[i] - pred);
        out[i] = v;
        // Widening to int before abs lets -128 count as 128. A byte of 240 reads as -16 and adds
        // 16.
        score += static_cast<u64>(std::abs(static_cast<int>(static_cast<std::int8_t>(v))));
    }
    return score;
}

using FilterFn = u64 (*)(const u8*, const u8*, u8*, std::size_t);
// The index is the filter type byte written to the file, so the order must not change.
constexpr FilterFn kFilters[5] = {filter_row<0>, filter_row<1>, filter_row<2>, filter_row<3>,
                                  filter_row<4>};

// Colour type 0 is also the state before any IHDR, so a tRNS that comes first is taken as a grey
// key. `seen` tells a real header from these defaults.
struct Header {
    bool seen = false;
    u32 width = 0, height = 0;
    u8 bit_depth = 0, colour_type = 0, interlace = 0;
};

// Kept at 16 bits as stored in the file: a key above 255 then matches no 8-bit sample instead of
// matching by its low byte.
struct Transparency {
    bool grey = false, rgb = false;
    u16 value[3] = {};  // grey in [0], or R, G, B
};

// Header values are judged here, at IEND, and not when IHDR is read, so a later IHDR can still
// replace one with unsupported values. `image` is assigned only after every check has passed.
bool decode_pixels(const Header& h, const std::vector<u8>& idat, const u8 (&palette)[256][4],
                   unsigned palette_entries, const Transparency& trns, Image& image,
                   std::string* error) {
    // These limits come before any size arithmetic: with at most 16384 pixels a side and 4
    // channels, `expected` below cannot exceed 65537 * 16384 bytes.
    if (h.width == 0 || h.height == 0 || h.width > kMaxDimension || h.height > kMaxDimension) {
        set_error(error, "png: unsupported dimensions");
        return false;
    }
    if (h.bit_depth != 8) {
        set_error(error, "png: only 8-bit channels are supported");
        return false;
    }
    if (h.interlace != 0) {
        set_error(error, "png: interlaced images are not supported");
        return false;
    }
    std::size_t channels = 0;
    switch (h.colour_type) {
        case 0:
            channels = 1;
            break;
        case 2:
            channels = 3;
            break;
        case 3:
            if (palette_entries == 0) {
                set_error(error, "png: palette image without PLTE");
                return false;
            }
            channels = 1;
            break;
        case 4:
            channels = 2;
            break;
        case 6:
            channels = 4;
            break;
        default:
            set_error(error, "png: unknown colour type");
            return false;
    }
    const std::size_t row_bytes = std::size_t{h.width} * channels;
    // Each row is stored as one filter type byte and its samples; a 2x2 RGB picture takes (1 + 6)
    // * 2 = 14 bytes.
    const std::size_t expected = (1 + row_bytes) * h.height;
    std::vector<u8> raw;
    // `expected` serves as the upper limit while inflating, so too much data fails there; the size
    // check after it catches too little.
    if (!zlib_decompress(idat.data(), idat.size(), raw, expected, error)) return false;
    if (raw.size() != expected) {
        set_error(error, "png: image data is the wrong size");
        return false;
    }

    const std::vector<u8> zeros(row_bytes, 0);
    const u8* prev = zeros.data();
    // Rows must go from top to bottom: each filter needs the row above already reconstructed, and
    // `prev` points at it inside `raw`, which must not be resized meanwhile.
    for (std::size_t y = 0; y < h.height; ++y) {
        u8* line = raw.data() + y * (1 + row_bytes);
        if (!unfilter_row(line[0], line + 1, prev, row_bytes, channels)) {
            set_error(error, "png: unknown filter type");
            return false;
        }
        prev = line + 1;
    }

    // Pixel words hold R, G, B, A in memory order: written as bytes, whatever the host's order.
    std::vector<u32> pixels(std::size_t{h.width} * h.height);
    u8* out = reinterpret_cast<u8*>(pixels.data());
    const std::size_t w = h.width;
    for (std::size_t y = 0; y < h.height; ++y, out += 4 * w) {
        const u8* s = raw.data() + y * (1 + row_bytes) + 1;
        switch (h.colour_type) {
            case 0:
                for (std::size_t x = 0; x < w; ++x) {
                    const u8 v = s[x];
                    out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = v;
                    out[4 * x + 3] = (trns.grey && trns.value[0] == v) ? 0 : 255;
                }
                break;
            case 2:
                for (std::size_t x = 0; x < w; ++x, s += 3) {
                    out[4 * x] = s[0];
                    out[4 * x + 1] = s[1];
                    out[4 * x + 2] = s[2];
                    const bool clear = trns.rgb && trns.value[0] == s[0] && trns.value[1] == s[1] &&
                                       trns.value[2] == s[2];
                    out[4 * x + 3] = clear ? 0 : 255;
                }
                break;
            case 3:
                for (std::size_t x = 0; x < w; ++x) {
                    if (s[x] >= palette_entries) {
                        set_error(error, "png: palette index out of range");
                        return false;
                    }
                    std::memcpy(out + 4 * x, palette[s[x]], 4);
                }
                break;
            case 4:
                for (std::size_t x = 0; x < w; ++x, s += 2) {
                    out[4 * x] = out[4 * x + 1] = out[4 * x + 2] = s[0];
                    out[4 * x + 3] = s[1];
                }
                break;
            // Only colour type 6 gets here, since the first switch refused the unknown ones; its
            // samples already have the output layout.
            default:
                std::memcpy(out, s, 4 * w);
                break;
        }
    }
    image.width = h.width;
    image.height = h.height;
    image.pixels = std::move(pixels);
    return true;
}

}  // namespace

std::vector<std::uint8_t> encode(std::span<const std::uint32_t> pixels, std::uint32_t width,
                                 std::uint32_t height) {
    // Zero is tested first because `width` divides. Dividing instead of multiplying avoids
    // overflow, and rounding down does no harm: 4 pixels at width 3 make 1 full row, fewer than a
    // height of 2.
    if (width == 0 || height == 0 || width > kMaxPngLength || height > kMaxPngLength ||
        pixels.size() / width < height) {
        return {};
    }
    const std::size_t row_bytes = std::size_t{width} * 4;
    std::vector<u8> filtered;
    filtered.reserve((1 + row_bytes) * height);
    std::vector<u8> prev(row_bytes, 0), cur(row_bytes);
    std::array<std::vector<u8>, 5> cand;
    for (auto& c : cand) c.resize(row_bytes);
    for (std::size_t y = 0; y < height; ++y) {
        std::memcpy(cur.data(), pixels.data() + y * width, row_bytes);
        unsigned best = 0;
        // The largest value lets filter 0 take the lead at once; the strict comparison then leaves
        // a tie with the lower type.
        u64 best_score = ~u64{0};
        for (unsigned f = 0; f < 5; ++f) {
            const u64 score = kFilters[f](cur.data(), prev.data(), cand[f].data(), row_bytes);
            if (score < best_score) {
                best_score = score;
                best = f;
            }
        }
        filtered.push_back(static_cast<u8>(best));
        filtered.insert(filtered.end(), cand[best].begin(), cand[best].end());
        std::swap(prev, cur);
    }

    std::vector<u8> out(std::begin(kSignature), std::end(kSignature));
    u8 ihdr[13];
    for (int i = 0; i < 4; ++i) {
        ihdr[i] = static_cast<u8>(width >> (24 - 8 * i));
        ihdr[4 + i] = static_cast<u8>(height >> (24 - 8 * i));
    }
    ihdr[8] = 8;   // bit depth
    ihdr[9] = 6;   // RGBA
    ihdr[10] = 0;  // deflate
    ihdr[11] = 0;  // adaptive filtering
    ihdr[12] = 0;  // no interlace
    put_chunk(out, "IHDR", ihdr, sizeof ihdr);
    const std::vector<u8> z = zlib_compress(filtered.data(), filtered.size());
    put_chunk(out, "IDAT", z.data(), z.size());
    put_chunk(out, "IEND", nullptr, 0);
    return out;
}

bool decode(const std::uint8_t* data, std::size_t n, Image& image, std::string* error) {
    image = Image{};
    if (n < 8 || std::memcmp(data, kSignature, 8) != 0) {
        set_error(error, "png: not a PNG file");
        return false;
    }
    // 20 is the signature plus the smallest possible chunk of 12 bytes: length, type and CRC with
    // no body.
    if (n < 20) {
        set_error(error, "png: missing IHDR or IEND");
        return false;
    }
    Header header;
    u8 palette[256][4] = {};
    unsigned palette_entries = 0;
    Transparency trns;
    std::vector<u8> idat;

    std::size_t pos = 8;  // at least 12 bytes remain here
    for (;;) {
        const u32 length = be32(data + pos);
        if (length > kMaxPngLength) {
            set_error(error, "png: chunk length above 2^31-1");
            return false;
        }
        // Summed in 64 bits, so a length near 2^31 cannot wrap where size_t is 32 bits wide. Past
        // this check, body and CRC lie inside the buffer.
        if (u64{pos} + 12 + length > u64{n}) {
            set_error(error, "png: chunk runs past the end of the file");
            return false;
        }
        const u8* type = data + pos + 4;
        const u8* body = type + 4;
        // Checked before the type is looked at, so even a chunk that would be skipped must have a
        // correct CRC.
        if (crc32(type, 4 + std::size_t{length}) != be32(body + length)) {
            set_error(error, "png: chunk CRC mismatch");
            return false;
        }
        if (std::memcmp(type, "IHDR", 4) == 0) {
            if (length != 13) {
                set_error(error, "png: bad IHDR");
                return false;
            }
            if (body[10] != 0 || body[11] != 0) {
                set_error(error, "png: unknown compression or filter method");
                return false;
            }
            header.seen = true;
            header.width = be32(body);
            header.height = be32(body + 4);
            header.bit_depth = body[8];
            header.colour_type = body[9];
            header.interlace = body[12];
        } else if (std::memcmp(type, "PLTE", 4) == 0) {
            // A trailing partial entry is dropped and entries past 256 are ignored; 900 bytes hold
            // 300 entries, of which 256 are kept.
            palette_entries = std::min<u32>(length / 3, 256);
            for (unsigned i = 0; i < palette_entries; ++i) {
                std::memcpy(palette[i], body + 3 * i, 3);
                palette[i][3] = 255;
            }
        } else if (std::memcmp(type, "tRNS", 4) == 0) {
            // The meaning of the body depends on the colour type, so IHDR has to come first for
            // anything but grey. Palette entries beyond `count` keep the alpha of 255 that PLTE
            // gave them.
            if (header.colour_type == 3) {
                const u32 count = std::min<u32>(length, 256);
                for (u32 i = 0; i < count; ++i) palette[i][3] = body[i];
            } else if (header.colour_type == 0 && length >= 2) {
                trns.grey = true;
                trns.value[0] = static_cast<u16>(body[0] << 8 | body[1]);
            } else if (header.colour_type == 2 && length >= 6) {
                trns.rgb = true;
                for (int i = 0; i < 3; ++i)
                    trns.value[i] = static_cast<u16>(body[2 * i] << 8 | body[2 * i + 1]);
            }
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            // The pieces form one zlib stream and may be cut at any byte, so they are joined
            // before inflating.
            idat.insert(idat.end(), body, body + length);
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            if (!header.seen) {
                set_error(error, "png: missing IHDR or IEND");
                return false;
            }
            if (!decode_pixels(header, idat, palette, palette_entries, trns, image, error)) {
                image = Image{};
                return false;
            }
            return true;
        } else if (!(type[0] >= 'a' && type[0] <= 'z')) {
            // A lower-case first letter marks a chunk that can be skipped without harm to the
            // picture; such chunks fall through, and the rest end here.
            set_error(error, "png: unknown critical chunk");
            return false;
        }
        pos += 12 + std::size_t{length};
        // `pos` cannot exceed `n` after the extent check above, so the subtraction does not wrap.
        if (n - pos < 12) {
            set_error(error, "png: missing IHDR or IEND");
            return false;
        }
    }
}

bool write_file(const std::filesystem::path& path, std::span<const std::uint32_t> pixels,
                std::uint32_t width, std::uint32_t height) {
    const std::vector<u8> bytes = encode(pixels, width, height);
    if (bytes.empty()) return false;
    std::filesystem::path tmp = path;
    tmp += ".tmp";
    std::FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose is called whether or not the write succeeded, to release the handle, and its result
    // counts because buffered data may only fail at this flush.
    const bool closed = std::fclose(f) == 0;
    std::error_code ec;
    if (written && closed) {
        std::filesystem::rename(tmp, path, ec);
        if (!ec) return true;
    }
    std::filesystem::remove(tmp, ec);
    return false;
}

bool read_file(const std::filesystem::path& path, Image& image, std::string* error) {
    image = Image{};
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        set_error(error, "png: cannot open the file");
        return false;
    }
    std::vector<u8> bytes;
    std::error_code ec;
    // An early refusal for regular files. When no size can be had, as for a folder, `ec` is set
    // and the loop below decides.
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > kMaxFileBytes) {
        std::fclose(f);
        set_error(error, "png: the file is too large");
        return false;
    }
    if (!ec) bytes.reserve(static_cast<std::size_t>(size));
    // Read in pieces, not by the size looked up above: the file may grow, or not be a regular
    // file at all, and the cap must hold either way.
    constexpr std::size_t kPiece = 64 * 1024;
    // The comparison includes equality so that a file of exactly the cap gets one more read, which
    // shows whether anything follows. The buffer passes the cap by at most one piece.
    while (bytes.size() <= kMaxFileBytes) {
        const std::size_t at = bytes.size();
        bytes.resize(at + kPiece);
        const std::size_t got = std::fread(bytes.data() + at, 1, kPiece, f);
        bytes.resize(at + got);
        // A short read means end of file or an error; ferror tells which, and has to be asked
        // before fclose.
        if (got < kPiece) break;
    }
    const bool read_error = std::ferror(f) != 0;
    std::fclose(f);
    if (bytes.size() > kMaxFileBytes) {
        set_error(error, "png: the file is too large");
        return false;
    }
    if (read_error) {
        set_error(error, "png: cannot read the file");
        return false;
    }
    return decode(bytes.data(), bytes.size(), image, error);
}

}  // namespace vesta::render::png
