#include "render/png/zlib.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace vesta::render::png {
namespace {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

void set_error(std::string* error, const char* text) {
    if (error) *error = text;
}

constexpr std::array<u32, 256> make_crc_table() {
    std::array<u32, 256> t{};
    for (u32 n = 0; n < 256; ++n) {
        u32 c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[n] = c;
    }
    return t;
}
constexpr std::array<u32, 256> crc_table = make_crc_table();

// Slicing by eight: table k gives the CRC of a byte followed by k zero bytes, so eight input bytes
// are folded with eight lookups and no dependency between them.
constexpr std::array<std::array<u32, 256>, 8> make_crc_slices() {
    std::array<std::array<u32, 256>, 8> t{};
    t[0] = crc_table;
    for (int k = 1; k < 8; ++k)
        for (u32 n = 0; n < 256; ++n) t[k][n] = (t[k - 1][n] >> 8) ^ crc_table[t[k - 1][n] & 0xFF];
    return t;
}
constexpr std::array<std::array<u32, 256>, 8> kCrcSlices = make_crc_slices();

constexpr u16 kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr u8 kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr u16 kDistBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                               33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr u8 kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                               6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr u8 kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                     11, 4,  12, 3, 13, 2, 14, 1, 15};

constexpr u32 reverse_bits(u32 code, unsigned length) {
    u32 r = 0;
    for (unsigned i = 0; i < length; ++i, code >>= 1) r = (r << 1) | (code & 1);
    return r;
}

// ---- Reading ----------------------------------------------------------------------------------

// Bits of the input, least significant first. Bytes past the end load as 0 while the position
// still advances, so a stream that runs out is noticed by comparing the bits consumed with the
// input's size at the points where that matters, not by a test on every load.
class BitReader {
  public:
    BitReader(const u8* data, std::size_t size) : data_(data), size_(size) {}

    void need(unsigned count) {
        if (bits_ < count) refill();
    }
    u32 peek(unsigned count) const { return static_cast<u32>(buf_ & ((u64{1} << count) - 1)); }
    void drop(unsigned count) {
        buf_ >>= count;
        bits_ -= count;
    }
    u32 take(unsigned count) {
        need(count);
        const u32 v = peek(count);
        drop(count);
        return v;
    }
    // Bits consumed so far lie past the end of the input.
    bool overrun() const { return consumed() > u64{size_} * 8; }
    u64 consumed() const { return u64{pos_} * 8 - bits_; }

    void align_to_byte() { drop(bits_ & 7); }
    // Offset of the next unread byte; valid only on a byte boundary.
    std::size_t byte_offset() const { return pos_ - bits_ / 8; }
    // Continues at `offset` with an empty buffer (after a stored block was copied directly).
    void restart_at(std::size_t offset) {
        pos_ = offset;
        buf_ = 0;
        bits_ = 0;
    }

  private:
    void refill() {
        if (pos_ + 8 <= size_) {
            // Eight bytes at once: whole bytes enter until the buffer holds at least 56 bits; the
            // part of a byte that does not fit is loaded again by the next refill.
            u64 w;
            std::memcpy(&w, data_ + pos_, 8);
            if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
            buf_ |= w << bits_;
            pos_ += (63 - bits_) >> 3;
            bits_ |= 56;
            return;
        }
        while (bits_ < 57) {
            const u64 b = pos_ < size_ ? data_[pos_] : 0;
            buf_ |= b << bits_;
            ++pos_;
            bits_ += 8;
        }
    }

    const u8* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    u64 buf_ = 0;
    unsigned bits_ = 0;
};

// A canonical Huffman code as one flat table indexed by the next max_len input bits: each entry
// is symbol << 4 | code length, 0 where no code ends.
struct Huffman {
    std::vector<u16> table;
    unsigned max_len = 0;

    bool build(const u8* lengths, unsigned count) {
        unsigned counts[16] = {};
        max_len = 0;
        for (unsigned i = 0; i < count; ++i) {
            ++counts[lengths[i]];
            max_len = std::max<unsigned>(max_len, lengths[i]);
        }
        counts[0] = 0;
        int left = 1;
        for (unsigned len = 1; len <= 15; ++len) {
            left = left * 2 - static_cast<int>(counts[len]);
            if (left < 0) return false;
        }
        u32 next[16] = {};
        u32 code = 0;
        for (unsigned len = 1; len <= 15; ++len) {
            code = (code + counts[len - 1]) << 1;
            next[len] = code;
        }
        table.assign(std::size_t{1} << max_len, 0);
        for (unsigned sym = 0; sym < count; ++sym) {
            const unsigned len = lengths[sym];
            if (len == 0) continue;
            const u16 entry = static_cast<u16>(sym << 4 | len);
            for (std::size_t i = reverse_bits(next[len]++, len); i < table.size(); i += 1u << len)
                table[i] = entry;
        }
        return true;
    }

    // The entry of the next code, consumed; 0 (nothing consumed) where no code ends.
    u16 decode(BitReader& in) const {
        in.need(max_len);
        const u16 entry = table[in.peek(max_len)];
        in.drop(entry & 15);
        return entry;
    }
};

// The inflater's output: a vector used as a plain buffer while inflating, cut to the bytes
// written when done (whatever the outcome). The buffer doubles as data arrives, never past the
// limit: memory follows what the stream delivers, not what a header claims, and a stream that
// wants more than the limit fails before anything beyond it is written.
class Output {
  public:
    Output(std::vector<u8>& v, std::size_t limit)
        : v_(v), limit_(limit == 0 ? SIZE_MAX : limit), n_(v.size()) {
        v_.resize(std::min(v_.capacity(), std::max(limit_, n_)));
        avail_ = std::min(v_.size(), limit_);
    }
    ~Output() { v_.resize(n_); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    std::size_t size() const { return n_; }
    // Room for `count` more bytes; false when that would pass the limit.
    bool room(std::size_t count) {
        if (count <= avail_ - n_) return true;
        if (count > limit_ - n_) return false;
        const std::size_t target = std::min(limit_, std::max(n_ + count, v_.size() * 2));
        v_.reserve(target);  // exactly this much: a growing resize alone may take more
        v_.resize(target);
        avail_ = std::min(v_.size(), limit_);
        return true;
    }
    // Appends after `room`.
    void put(u8 byte) { v_[n_++] = byte; }
    void put(const u8* src, std::size_t count) {
        if (count == 0) return;  // an empty buffer may have no storage at all
        std::memcpy(v_.data() + n_, src, count);
        n_ += count;
    }
    // Copies `length` bytes from `distance` back, after `room`; overlapping copies repeat the
    // pattern, as each byte may be one this copy just wrote.
    void copy(std::size_t distance, std::size_t length) {
        u8* p = v_.data() + n_;
        const u8* src = p - distance;
        if (distance >= length) {
            std::memcpy(p, src, length);
        } else {
            for (std::size_t i = 0; i < length; ++i) p[i] = src[i];
        }
        n_ += length;
    }

  private:
    std::vector<u8>& v_;
    std::size_t limit_;
    std::size_t n_;
    std::size_t avail_ = 0;
};

bool inflate_codes(BitReader& in, const Huffman& lit, const Huffman& dist, Output& out,
                   std::string* error) {
    for (;;) {
        const u16 entry = lit.decode(in);
        if (entry == 0 || in.overrun()) {
            set_error(error, "inflate: bad literal/length code or truncated data");
            return false;
        }
        const unsigned sym = entry >> 4;
        if (sym < 256) {
            if (!out.room(1)) {
                set_error(error, "inflate: more data than the image needs");
                return false;
            }
            out.put(static_cast<u8>(sym));
            continue;
        }
        if (sym == 256) return true;
        if (sym >= 286) {
            set_error(error, "inflate: invalid length symbol");
            return false;
        }
        const unsigned li = sym - 257;
        const std::size_t length = kLengthBase[li] + in.take(kLengthExtra[li]);
        const u16 dentry = dist.decode(in);
        if (dentry == 0 || (dentry >> 4) >= 30) {
            set_error(error, "inflate: bad distance code");
            return false;
        }
        const unsigned di = dentry >> 4;
        const std::size_t distance = kDistBase[di] + in.take(kDistExtra[di]);
        if (distance > out.size()) {
            set_error(error, "inflate: distance reaches before the start of the data");
            return false;
        }
        if (!out.room(length)) {
            set_error(error, "inflate: more data than the image needs");
            return false;
        }
        out.copy(distance, length);
    }
}

bool inflate_stored(BitReader& in, const u8* data, std::size_t size, Output& out,
                    std::string* error) {
    in.align_to_byte();
    const u32 len = in.take(16);
    const u32 nlen = in.take(16);
    if ((len ^ 0xFFFFu) != nlen) {
        set_error(error, "inflate: stored block length check failed");
        return false;
    }
    const std::size_t at = in.byte_offset();
    if (in.overrun() || at > size || size - at < len) {
        set_error(error, "inflate: truncated stored block");
        return false;
    }
    if (!out.room(len)) {
        set_error(error, "inflate: more data than the image needs");
        return false;
    }
    out.put(data + at, len);
    in.restart_at(at + len);
    return true;
}

bool read_dynamic_tables(BitReader& in, Huffman& lit, Huffman& dist, std::string* error) {
    const unsigned hlit = in.take(5) + 257;
    const unsigned hdist = in.take(5) + 1;
    const unsigned hclen = in.take(4) + 4;
    if (hlit > 286 || hdist > 30) {
        set_error(error, "inflate: too many codes in a dynamic block");
        return false;
    }
    u8 cl_lengths[19] = {};
    for (unsigned i = 0; i < hclen; ++i)
        cl_lengths[kCodeLengthOrder[i]] = static_cast<u8>(in.take(3));
    Huffman cl;
    if (!cl.build(cl_lengths, 19)) {
        set_error(error, "inflate: bad code-length code");
        return false;
    }
    u8 lengths[286 + 30] = {};
    const unsigned total = hlit + hdist;
    for (unsigned i = 0; i < total;) {
        const u16 entry = cl.decode(in);
        if (entry == 0) {
            set_error(error, "inflate: bad code length");
            return false;
        }
        const unsigned sym = entry >> 4;
        if (sym < 16) {
            lengths[i++] = static_cast<u8>(sym);
            continue;
        }
        u8 value = 0;
        unsigned repeat = 0;
        if (sym == 16) {
            if (i == 0) {
                set_error(error, "inflate: repeat with no previous length");
                return false;
            }
            value = lengths[i - 1];
            repeat = 3 + in.take(2);
        } else if (sym == 17) {
            repeat = 3 + in.take(3);
        } else {
            repeat = 11 + in.take(7);
        }
        if (i + repeat > total) {
            set_error(error, "inflate: code lengths overrun");
            return false;
        }
        std::fill_n(lengths + i, repeat, value);
        i += repeat;
    }
    if (in.overrun()) {
        set_error(error, "inflate: truncated data");
        return false;
    }
    if (lengths[256] == 0) {
        set_error(error, "inflate: no end-of-block code");
        return false;
    }
    if (!lit.build(lengths, hlit) || !dist.build(lengths + hlit, hdist)) {
        set_error(error, "inflate: over-subscribed Huffman code");
        return false;
    }
    return true;
}

// ---- Writing ----------------------------------------------------------------------------------

// Bits appended least significant first; Huffman codes go in bit-reversed beforehand.
class BitWriter {
  public:
    explicit BitWriter(std::vector<u8>& out) : out_(out) {}
    void put(u32 value, unsigned count) {
        acc_ |= u64{value} << bits_;
        bits_ += count;
        while (bits_ >= 8) {
            out_.push_back(static_cast<u8>(acc_));
            acc_ >>= 8;
            bits_ -= 8;
        }
    }
    void flush() {
        if (bits_ > 0) out_.push_back(static_cast<u8>(acc_));
        acc_ = 0;
        bits_ = 0;
    }

  private:
    std::vector<u8>& out_;
    u64 acc_ = 0;
    unsigned bits_ = 0;
};

struct FixedCode {
    u16 code;  // bit-reversed, ready for BitWriter
    u8 length;
};

constexpr std::array<FixedCode, 288> make_fixed_literals() {
    std::array<FixedCode, 288> t{};
    for (u32 s = 0; s < 288; ++s) {
        u32 code = 0, len = 0;
        if (s < 144)
            code = 0x30 + s, len = 8;
        else if (s < 256)
            code = 0x190 + (s - 144), len = 9;
        else if (s < 280)
            code = s - 256, len = 7;
        else
            code = 0xC0 + (s - 280), len = 8;
        t[s] = {static_cast<u16>(reverse_bits(code, len)), static_cast<u8>(len)};
    }
    return t;
}
constexpr std::array<FixedCode, 288> kFixedLiterals = make_fixed_literals();

// Length 3-258 to its length code index (0-28): the largest base not above the length.
constexpr std::array<u8, 259> make_length_codes() {
    std::array<u8, 259> t{};
    for (u32 len = 3; len <= 258; ++len) {
        u8 c = 0;
        while (c + 1 < 29 && kLengthBase[c + 1] <= len) ++c;
        t[len] = c;
    }
    return t;
}
constexpr std::array<u8, 259> kLengthCode = make_length_codes();

// Distance 1-32768 to its code index (0-29): two codes per power of two above 4.
unsigned distance_code(u32 distance) {
    const u32 d = distance - 1;
    if (d < 4) return d;
    const unsigned top = std::bit_width(d) - 1;
    return 2 * top + ((d >> (top - 1)) & 1);
}

constexpr unsigned kWindow = 32768;
constexpr unsigned kMaxMatch = 258;
constexpr unsigned kMaxCandidates = 32;

u32 hash3(const u8* p) {
    const u32 v = u32{p[0]} | u32{p[1]} << 8 | u32{p[2]} << 16;
    return (v * 0x9E3779B1u) >> 17;
}

}  // namespace

std::uint32_t crc32(const std::uint8_t* data, std::size_t length, std::uint32_t crc) {
    crc = ~crc;
    const auto& t = kCrcSlices;
    for (; length >= 8; data += 8, length -= 8) {
        const u32 lo =
            crc ^ (u32{data[0]} | u32{data[1]} << 8 | u32{data[2]} << 16 | u32{data[3]} << 24);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
    }
    for (; length > 0; ++data, --length) crc = crc_table[(crc ^ *data) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

std::uint32_t adler32(const std::uint8_t* data, std::size_t length, std::uint32_t adler) {
    constexpr u32 kMod = 65521;
    // 5552 is the longest run whose sums cannot overflow 32 bits before the reduction.
    constexpr std::size_t kRun = 5552;
    u32 a = adler & 0xFFFF, b = adler >> 16;
    while (length > 0) {
        const std::size_t run = std::min(length, kRun);
        for (std::size_t i = 0; i < run; ++i) {
            a += data[i];
            b += a;
        }
        a %= kMod;
        b %= kMod;
        data += run;
        length -= run;
    }
    return b << 16 | a;
}

std::vector<std::uint8_t> zlib_compress(const std::uint8_t* data, std::size_t n) {
    std::vector<u8> out;
    out.reserve(n / 2 + 64);
    // Deflate with a 32 KiB window, fastest level, no dictionary: 0x7801 is a multiple of 31.
    out.push_back(0x78);
    out.push_back(0x01);
    BitWriter bits(out);
    bits.put(1, 1);  // final block
    bits.put(1, 2);  // fixed codes

    auto literal = [&](u8 byte) {
        const FixedCode c = kFixedLiterals[byte];
        bits.put(c.code, c.length);
    };
    std::vector<std::int64_t> head(kWindow, -1), link(kWindow, -1);
    auto insert = [&](std::size_t pos) {
        const u32 h = hash3(data + pos);
        link[pos & (kWindow - 1)] = head[h];
        head[h] = static_cast<std::int64_t>(pos);
    };

    std::size_t p = 0;
    while (p < n) {
        const std::size_t remain = n - p;
        if (remain < 3) {
            literal(data[p++]);
            continue;
        }
        std::size_t best_len = 0, best_dist = 0;
        std::int64_t cand = head[hash3(data + p)];
        if (cand >= 0) {
            const std::size_t max_len = std::min<std::size_t>(kMaxMatch, remain);
            for (unsigned tries = 0; tries < kMaxCandidates; ++tries) {
                const std::size_t c = static_cast<std::size_t>(cand);
                const std::size_t dist = p - c;
                if (dist >= kWindow) break;
                // A candidate that differs at the held length cannot beat the held match.
                if (best_len == 0 || data[c + best_len] == data[p + best_len]) {
                    std::size_t len = 0;
                    while (len < max_len && data[c + len] == data[p + len]) ++len;
                    if (len > best_len) {
                        best_len = len;
                        best_dist = dist;
                        if (len == max_len) break;
                    }
                }
                const std::int64_t next = link[c & (kWindow - 1)];
                if (next < 0 || next >= cand) break;  // end of chain, or a slot reused since
                cand = next;
            }
        }
        if (best_len >= 3) {
            const unsigned lc = kLengthCode[best_len];
            const FixedCode c = kFixedLiterals[257 + lc];
            bits.put(c.code, c.length);
            bits.put(static_cast<u32>(best_len - kLengthBase[lc]), kLengthExtra[lc]);
            const unsigned dc = distance_code(static_cast<u32>(best_dist));
            bits.put(reverse_bits(dc, 5), 5);
            bits.put(static_cast<u32>(best_dist - kDistBase[dc]), kDistExtra[dc]);
            for (std::size_t q = p; q < p + best_len && q + 3 <= n; ++q) insert(q);
            p += best_len;
        } else {
            literal(data[p]);
            insert(p);
            ++p;
        }
    }
    const FixedCode eob = kFixedLiterals[256];
    bits.put(eob.code, eob.length);
    bits.flush();
    const u32 adler = adler32(data, n);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<u8>(adler >> shift));
    return out;
}

bool inflate(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out,
             std::size_t limit, std::string* error) {
    out.clear();
    Output output(out, limit);
    BitReader in(data, size);
    Huffman fixed_lit, fixed_dist, lit, dist;
    bool have_fixed = false;
    for (;;) {
        const bool final = in.take(1) != 0;
        const u32 type = in.take(2);
        if (in.overrun()) {
            set_error(error, "inflate: truncated data");
            return false;
        }
        switch (type) {
            case 0:
                if (!inflate_stored(in, data, size, output, error)) return false;
                break;
            case 1:
                if (!have_fixed) {
                    u8 lengths[288];
                    std::fill_n(lengths, 144, 8);
                    std::fill_n(lengths + 144, 112, 9);
                    std::fill_n(lengths + 256, 24, 7);
                    std::fill_n(lengths + 280, 8, 8);
                    fixed_lit.build(lengths, 288);
                    std::fill_n(lengths, 30, 5);
                    fixed_dist.build(lengths, 30);
                    have_fixed = true;
                }
                if (!inflate_codes(in, fixed_lit, fixed_dist, output, error)) return false;
                break;
            case 2:
                if (!read_dynamic_tables(in, lit, dist, error)) return false;
                if (!inflate_codes(in, lit, dist, output, error)) return false;
                break;
            default:
                set_error(error, "inflate: reserved block type");
                return false;
        }
        if (final) break;
    }
    if (in.overrun()) {
        set_error(error, "inflate: truncated data");
        return false;
    }
    return true;
}

bool zlib_decompress(const std::uint8_t* data, std::size_t size, std::vector<std::uint8_t>& out,
                     std::size_t expected, std::string* error) {
    out.clear();
    if (size < 6) {
        set_error(error, "zlib: stream too short");
        return false;
    }
    const u32 cmf = data[0], flg = data[1];
    if ((cmf & 0x80) != 0 || (cmf & 0x0F) != 8 || (cmf * 256 + flg) % 31 != 0) {
        set_error(error, "zlib: bad header");
        return false;
    }
    if (flg & 0x20) {
        set_error(error, "zlib: preset dictionaries are not supported");
        return false;
    }
    // Start from what the compressed size suggests; the buffer grows as the data arrives.
    constexpr std::size_t kMinStart = 64 * 1024;
    std::size_t start = std::max(kMinStart, size <= SIZE_MAX / 4 ? size * 4 : SIZE_MAX);
    if (expected != 0) start = std::min(start, expected);
    out.reserve(start);
    if (!inflate(data + 2, size - 6, out, expected, error)) return false;
    const u8* t = data + size - 4;
    const u32 trailer = u32{t[0]} << 24 | u32{t[1]} << 16 | u32{t[2]} << 8 | t[3];
    if (adler32(out.data(), out.size()) != trailer) {
        set_error(error, "zlib: Adler-32 mismatch");
        return false;
    }
    return true;
}

}  // namespace vesta::render::png
