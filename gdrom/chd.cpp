/*
 * Opens a version 5 CHD disc image and hands back its hunks decompressed. File::open works in a
 * fixed order: the header gives the hunk size, hunk count and map offset, the map then gets one
 * entry per hunk, and the metadata chain is indexed last. read_hunk follows copies to the entry
 * that holds data, has decode rebuild CD frames from two compressed streams where a codec was
 * used, and checks the hunk's CRC if the map carries one. Compressed input and work space live in
 * the File, so concurrent read_hunk calls on one File would overwrite each other's data.
 */
#include "gdrom/chd.h"

#include <FLAC/stream_decoder.h>
#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>

#include "gdrom/cd_sector.h"

namespace vesta::gdrom::chd {
namespace {

constexpr u32 kHeaderBytes = 124;
constexpr u32 kMapHeaderBytes = 16;
constexpr u32 kMetaHeaderBytes = 16;
constexpr u32 kMapEntryBytes = 12;

// Compared with the big-endian words at header byte 16 on; a hunk's type from 0 to 3 picks one of
// those four slots, not a codec directly.
constexpr u32 kCodecLzma = make_tag("cdlz");
constexpr u32 kCodecZlib = make_tag("cdzl");
constexpr u32 kCodecZstd = make_tag("cdzs");
constexpr u32 kCodecFlac = make_tag("cdfl");

// Hunk types of the compressed map; the ones from 7 on occur only in its coded form.
enum : u8 {
    kType0 = 0,  // codec slots 0 to 3
    kType3 = 3,
    kTypeNone = 4,
    kTypeSelf = 5,
    kTypeParent = 6,
    // Types 7 to 13 are gone once the map is read: the two run codes become repeats of the type
    // before them, and the others are rewritten as kTypeSelf or kTypeParent.
    kRleSmall = 7,
    kRleLarge = 8,
    kSelf0 = 9,
    kSelf1 = 10,
    kParentSelf = 11,
    kParent0 = 12,
    kParent1 = 13,
    kTypeRaw = 0xFF,  // an entry of an uncompressed map
};

u16 be16(const u8* p) {
    return u16(p[0] << 8 | p[1]);
}
// The casts come before the shifts because a byte of 0x80 or more shifted by 24 would not fit a
// signed int.
u32 be32(const u8* p) {
    return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3];
}
u64 be48(const u8* p) {
    return u64(be16(p)) << 32 | be32(p + 2);
}
u64 be64(const u8* p) {
    return u64(be32(p)) << 32 | be32(p + 4);
}

// CRC-16-CCITT (polynomial 0x1021, initial value 0xFFFF), as the format uses for hunks and map.
struct Crc16 {
    // Entry i is the remainder left by byte i after eight shifts, so update takes a whole byte per
    // lookup.
    u16 table[256];
    Crc16() {
        for (u32 i = 0; i < 256; ++i) {
            u16 v = u16(i << 8);
            for (int k = 0; k < 8; ++k) v = u16((v & 0x8000) ? (v << 1) ^ 0x1021 : v << 1);
            table[i] = v;
        }
    }
    // Takes the running value and returns the new one, so the map's CRC can be carried from entry
    // to entry while a hunk's is done in one call.
    u16 update(u16 crc, const u8* p, size_t n) const {
        for (size_t i = 0; i < n; ++i) crc = u16(crc << 8 ^ table[(crc >> 8) ^ p[i]]);
        return crc;
    }
};
// Built on the first call and shared from then on.
const Crc16& crc16() {
    static const Crc16 c;
    return c;
}

// Bits taken most significant first; past the end it reads zeros and notes the overflow.
class BitReader {
  public:
    BitReader(const u8* data, size_t n) : data_(data), bytes_(n) {}
    // Gathers five bytes, 40 bits, which covers up to 7 bits of offset plus the 32 bits that n may
    // reach at most. At bit 5 with n = 4 the shift is 40 - 5 - 4 = 31, leaving the last three bits
    // of the first byte and the top bit of the next.
    u32 peek(u32 n) const {
        if (n == 0) return 0;
        const u64 byte = pos_ >> 3;
        const u32 shift = u32(pos_ & 7);
        u64 acc = 0;
        for (u64 i = 0; i < 5; ++i) acc = acc << 8 | (byte + i < bytes_ ? data_[byte + i] : 0);
        return u32((acc >> (40 - shift - n)) & ((u64{1} << n) - 1));
    }
    void skip(u32 n) { pos_ += n; }
    u32 read(u32 n) {
        const u32 v = peek(n);
        pos_ += n;
        return v;
    }
    // Standing exactly at the end is no overflow; one bit further is.
    bool overflow() const { return pos_ > u64{bytes_} * 8; }

  private:
    const u8* data_;
    size_t bytes_;
    u64 pos_ = 0;
};

// The map's Huffman code of hunk types: 16 symbols, codes of at most 8 bits, its code lengths
// sent run-length coded in 4-bit fields.
class Huffman {
  public:
    // Reads the code lengths and builds the lookup table decode needs, so it must succeed before
    // the first decode. It leaves the reader at the first coded hunk type.
    bool import(BitReader& in) {
        u32 node = 0;
        while (node < kCodes) {
            u32 bits = in.read(4);
            // A field of 1 is an escape: a second 1 means a length of 1, anything else is a length
            // to repeat, with the count less 3 in a third field. The fields 1, 0, 2 give five
            // symbols of length 0, meaning unused.
            if (bits != 1) {
                bits_[node++] = u8(bits);
                continue;
            }
            bits = in.read(4);
            if (bits == 1) {
                bits_[node++] = 1;
                continue;
            }
            const u32 repeat = in.read(4) + 3;
            // Keeps a run from writing past bits_; node is below kCodes here, so the subtraction
            // cannot wrap.
            if (repeat > kCodes - node) return false;
            for (u32 i = 0; i < repeat; ++i) bits_[node++] = u8(bits);
        }
        // Canonical codes: count the lengths, then hand out codes from the longest length up.
        u32 start_of[33] = {};
        for (u32 i = 0; i < kCodes; ++i) {
            // A 4-bit field can say up to 15, but the lookup table is indexed by 8 bits.
            if (bits_[i] > kMaxBits) return false;
            ++start_of[bits_[i]];
        }
        // The codes of one length, taken in pairs, become the prefixes in use one bit shorter, so
        // an odd sum is refused except at length 1. With lengths 1, 2, 2 the two long codes are 00
        // and 01, next is (0 + 2) / 2 = 1, and the short code is 1.
        u32 start = 0;
        for (u32 len = 32; len > 0; --len) {
            const u32 next = (start + start_of[len]) >> 1;
            if (len != 1 && next * 2 != start + start_of[len]) return false;
            start_of[len] = start;
            start = next;
        }
        std::fill(std::begin(lookup_), std::end(lookup_), u16{0});
        for (u32 i = 0; i < kCodes; ++i) {
            if (bits_[i] == 0) continue;
            const u32 code = start_of[bits_[i]]++;
            const u32 shift = kMaxBits - bits_[i];
            // Too many short codes would run past 8 bits; this refuses them before the loop below
            // could write outside lookup_. A third code of length 1 would be 2, and (2 + 1) << 7
            // is 384, above 256.
            if (((code + 1) << shift) > (1u << kMaxBits)) return false;
            // Fills every 8-bit value that begins with the code, so decode needs a single lookup.
            // Symbol 5 with the code 01 takes entries 64 to 127, each holding 5 << 5 | 2, the
            // symbol above its length.
            for (u32 k = code << shift; k < (code + 1) << shift; ++k)
                lookup_[k] = u16(i << 5 | bits_[i]);
        }
        return !in.overflow();
    }
    // Looks at 8 bits but consumes just the code's own length. A pattern no code covers holds 0,
    // which gives type 0 and does not advance.
    u32 decode(BitReader& in) const {
        const u16 v = lookup_[in.peek(kMaxBits)];
        in.skip(v & 0x1F);
        return v >> 5;
    }

  private:
    static constexpr u32 kCodes = 16;
    static constexpr u32 kMaxBits = 8;
    u8 bits_[kCodes] = {};
    u16 lookup_[1u << kMaxBits] = {};
};

bool inflate_raw(const u8* src, u32 n, u8* out, u32 out_bytes) {
    z_stream z{};
    // Negative window bits select bare deflate data, with no zlib header or checksum.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(src);
    z.avail_in = n;
    z.next_out = out;
    z.avail_out = out_bytes;
    const int r = inflate(&z, Z_FINISH);
    // inflate can stop on a full output buffer before it has seen the end of the stream, so the
    // result codes for that are accepted and the byte count decides.
    const bool ok =
        (r == Z_STREAM_END || r == Z_OK || r == Z_BUF_ERROR) && z.total_out == out_bytes;
    inflateEnd(&z);
    return ok;
}

// Raw LZMA without a header, with the properties the writer's level 9 gives (lc 3, lp 0, pb 2)
// and the uncompressed size known.
bool lzma_raw(const u8* src, u32 n, u8* out, u32 out_bytes) {
    lzma_options_lzma opt{};
    // A dictionary as large as the output lets a match reach back to the first byte; small outputs
    // still get the library's minimum.
    opt.dict_size = std::max<u32>(out_bytes, LZMA_DICT_SIZE_MIN);
    opt.lc = 3;
    opt.lp = 0;
    opt.pb = 2;
    // Without a header the decoder cannot learn the size from the stream, so it is given here; the
    // extended LZMA1 filter is the one that accepts it.
    opt.ext_size_low = out_bytes;
    const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_raw_decoder(&s, filters) != LZMA_OK) return false;
    s.next_in = src;
    s.avail_in = n;
    s.next_out = out;
    s.avail_out = out_bytes;
    const lzma_ret r = lzma_code(&s, LZMA_FINISH);
    // LZMA_OK also counts, as long as the output is full.
    const bool ok = (r == LZMA_STREAM_END || r == LZMA_OK) && s.total_out == out_bytes;
    lzma_end(&s);
    return ok;
}

bool zstd_raw(const u8* src, u32 n, u8* out, u32 out_bytes) {
    const size_t r = ZSTD_decompress(out, out_bytes, src, n);
    // A frame that decodes to fewer bytes is refused, since the rest of the reused buffer would
    // still hold an earlier hunk.
    return !ZSTD_isError(r) && r == out_bytes;
}

// FLAC frames of 16-bit stereo at 44,100 Hz, without a stream header: the writer leaves it out,
// so the decoder is fed one made from the block size, then the frames. Samples come out
// big-endian, as the CHD stores CD audio. `used` receives the bytes of `src` the frames took.
class FlacReader {
  public:
    bool decode(const u8* src, u32 n, u8* out, u32 out_bytes, u32 block, u32& used) {
        static constexpr u8 kTemplate[kStreamHeader] = {
            'f',  'L',  'a',  'C',  0x80, 0x00, 0x00, 0x22, 0,    0,    0,    0,    0x00, 0x00,
            0x00, 0x00, 0x00, 0x00, 0x0A, 0xC4, 0x42, 0xF0, 0x00, 0x00, 0x00, 0x00, 0,    0,
            0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};
        std::memcpy(header_, kTemplate, kStreamHeader);
        // The stream header's minimum and maximum block size, big-endian and equal: 2048 gives
        // 0x08, 0x00 in both.
        header_[8] = header_[10] = u8(block >> 8);
        header_[9] = header_[11] = u8(block);
        src_ = src;
        src_bytes_ = n;
        pos_ = 0;
        out_ = out;
        // Counted in stereo samples, two channels of two bytes.
        wanted_ = out_bytes / 4;
        done_ = 0;
        FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
        if (!d) return false;
        // The tell callback is required for the decode position asked for below; seek, length and
        // end-of-file callbacks are not needed for reading straight through.
        bool ok = FLAC__stream_decoder_init_stream(d, read_cb, nullptr, tell_cb, nullptr, nullptr,
                                                   write_cb, nullptr, error_cb,
                                                   this) == FLAC__STREAM_DECODER_INIT_STATUS_OK &&
                  FLAC__stream_decoder_process_until_end_of_metadata(d);
        while (ok && done_ < wanted_) {
            const u32 before = done_;
            // At the end of the input the decoder can report success without delivering a frame;
            // requiring progress keeps that from looping forever.
            ok = FLAC__stream_decoder_process_single(d) && done_ > before;
        }
        FLAC__uint64 position = 0;
        // pos_ cannot serve as the count because the decoder reads ahead. Its decode position
        // stops after the last frame consumed, and taking off the made-up header leaves the bytes
        // of `src` used, which is where the subcode stream begins.
        ok = ok && FLAC__stream_decoder_get_decode_position(d, &position) &&
             position >= kStreamHeader && position - kStreamHeader <= n;
        used = ok ? u32(position - kStreamHeader) : 0;
        FLAC__stream_decoder_delete(d);
        return ok;
    }

  private:
    static constexpr u32 kStreamHeader = 0x2A;

    // Presents header_ and then src_ as one stream. A single call may take the end of the first
    // and the start of the second, and zero bytes signal the end.
    static FLAC__StreamDecoderReadStatus read_cb(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                                 size_t* bytes, void* self) {
        auto* r = static_cast<FlacReader*>(self);
        size_t got = 0;
        if (r->pos_ < kStreamHeader) {
            got = std::min<size_t>(*bytes, kStreamHeader - r->pos_);
            std::memcpy(buffer, r->header_ + r->pos_, got);
            r->pos_ += got;
        }
        if (got < *bytes && r->pos_ < kStreamHeader + u64{r->src_bytes_}) {
            const size_t n =
                std::min<u64>(*bytes - got, kStreamHeader + u64{r->src_bytes_} - r->pos_);
            std::memcpy(buffer + got, r->src_ + (r->pos_ - kStreamHeader), n);
            got += n;
            r->pos_ += n;
        }
        *bytes = got;
        return got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                        : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    // Reports how far the input was handed over; the library takes off what it still holds unread
    // to get the decode position.
    static FLAC__StreamDecoderTellStatus tell_cb(const FLAC__StreamDecoder*, FLAC__uint64* offset,
                                                 void* self) {
        *offset = static_cast<FlacReader*>(self)->pos_;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }
    static FLAC__StreamDecoderWriteStatus write_cb(const FLAC__StreamDecoder*,
                                                   const FLAC__Frame* frame,
                                                   const FLAC__int32* const buffer[], void* self) {
        auto* r = static_cast<FlacReader*>(self);
        // The loop below reads two channels and keeps 16 bits of each sample, so any other layout
        // has to stop the decode.
        if (frame->header.channels != 2 || frame->header.bits_per_sample != 16)
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        // The last frame may carry more samples than the hunk needs; the surplus is dropped so
        // that out_ is not overrun.
        for (u32 i = 0; i < frame->header.blocksize && r->done_ < r->wanted_; ++i, ++r->done_) {
            u8* p = r->out_ + u64{r->done_} * 4;
            for (u32 c = 0; c < 2; ++c) {
                // The conversion keeps the two's complement bits: a sample of -2 becomes 0xFFFE
                // and is stored as FF FE.
                const u16 v = u16(buffer[c][i]);
                p[2 * c] = u8(v >> 8);
                p[2 * c + 1] = u8(v);
            }
        }
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    // A damaged frame shows in the hunk's CRC.
    static void error_cb(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {}

    u8 header_[kStreamHeader] = {};
    // Borrowed from the caller of decode, as out_ is; both need to stay valid only during that
    // call.
    const u8* src_ = nullptr;
    u32 src_bytes_ = 0;
    // Position in the joined stream, so byte 0 of src_ is at kStreamHeader.
    u64 pos_ = 0;
    u8* out_ = nullptr;
    u32 wanted_ = 0;
    u32 done_ = 0;
};

// The block size the writer chose: a quarter of the bytes, halved down to at most 2048.
u32 flac_block(u32 bytes) {
    // For 18,816 bytes of sector data: 4704, then 2352, then 1176, the first value not above 2048.
    u32 b = bytes / 4;
    while (b > 2048) b /= 2;
    return b;
}

}  // namespace

const char* error_string(Error e) {
    switch (e) {
        case Error::kNone:
            return "no error";
        case Error::kFileNotFound:
            return "file not found";
        case Error::kReadError:
            return "read error";
        case Error::kInvalidData:
            return "invalid data";
        case Error::kUnsupportedVersion:
            return "unsupported CHD version";
        case Error::kRequiresParent:
            return "requires parent";
        case Error::kDecompressionError:
            return "decompression error";
        case Error::kUnsupportedFormat:
            return "unsupported format";
        case Error::kMetadataNotFound:
            return "can't find metadata";
        case Error::kHunkOutOfRange:
            return "hunk out of range";
    }
    // Reached by a value outside the cases above.
    return "unknown error";
}

File::~File() {
    // open's failure paths destroy the File too, possibly with no descriptor to close.
    if (fd_ >= 0) ::close(fd_);
}

// Sets `out` on success alone; on an error it is left as it was, and the half-built File closes
// its descriptor on the way out.
Error File::open(const std::string& path, std::unique_ptr<File>& out) {
    std::unique_ptr<File> f(new File);
    f->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (f->fd_ < 0) return Error::kFileNotFound;
    struct stat st;
    // A directory or device has no dependable size, and the bounds checks in read_at rest on that
    // size.
    if (fstat(f->fd_, &st) != 0 || !S_ISREG(st.st_mode)) return Error::kFileNotFound;
    f->file_bytes_ = u64(st.st_size);
    Error e = f->read_header();
    if (e == Error::kNone) e = f->read_map();
    if (e == Error::kNone) e = f->read_meta_index();
    if (e != Error::kNone) return e;
    out = std::move(f);
    return Error::kNone;
}

// Reads exactly n bytes or fails. It names its offset in each call, so the descriptor's own file
// position plays no part.
bool File::read_at(u64 offset, void* out, u64 n) const {
    // Written as a subtraction because offset + n, with an offset taken from the file, could wrap
    // around.
    if (offset > file_bytes_ || n > file_bytes_ - offset) return false;
    auto* p = static_cast<u8*>(out);
    while (n > 0) {
        // pread may return fewer bytes than asked for, hence the loop; a return of 0 means the
        // file ended early.
        const ssize_t r = ::pread(fd_, p, n, off_t(offset));
        if (r <= 0) return false;
        p += r;
        offset += u64(r);
        n -= u64(r);
    }
    return true;
}

Error File::read_header() {
    u8 h[kHeaderBytes];
    if (!read_at(0, h, kHeaderBytes)) return Error::kReadError;
    if (std::memcmp(h, "MComprHD", 8) != 0) return Error::kInvalidData;
    header_.version = be32(h + 12);
    // Tested before the header length, so that another version is reported as unsupported and not
    // as invalid data.
    if (header_.version != 5) return Error::kUnsupportedVersion;
    if (be32(h + 8) != kHeaderBytes) return Error::kInvalidData;
    for (int i = 0; i < 4; ++i) header_.compressors[i] = be32(h + 16 + 4 * i);
    header_.logical_bytes = be64(h + 32);
    header_.map_offset = be64(h + 40);
    header_.meta_offset = be64(h + 48);
    header_.hunk_bytes = be32(h + 56);
    header_.unit_bytes = be32(h + 60);
    // The parent's SHA-1. A nonzero one means the image holds differences from another file.
    if (std::any_of(h + 104, h + 124, [](u8 b) { return b != 0; })) return Error::kRequiresParent;
    // Both sizes are divisors later, here and in the map, so zero has to be refused first.
    if (header_.hunk_bytes == 0 || header_.hunk_bytes > kMaxHunkBytes || header_.unit_bytes == 0)
        return Error::kInvalidData;
    // Rounds up, so a partial last hunk counts: 100,000 bytes in hunks of 19,584 make 6.
    const u64 hunks = (header_.logical_bytes + header_.hunk_bytes - 1) / header_.hunk_bytes;
    // The sum above can wrap for a size near the 64-bit limit and give a small count; comparing
    // the size itself with the largest allowed product catches that.
    if (header_.logical_bytes > u64{kMaxHunks} * header_.hunk_bytes || hunks > kMaxHunks)
        return Error::kInvalidData;
    header_.hunk_count = u32(hunks);
    for (u32 c : header_.compressors)
        if (c != 0 && c != kCodecLzma && c != kCodecZlib && c != kCodecZstd && c != kCodecFlac)
            return Error::kUnsupportedFormat;
    // An empty first slot marks an uncompressed image, whose map has another layout.
    compressed_ = header_.compressors[0] != 0;
    return Error::kNone;
}

Error File::read_map() {
    if (compressed_) return read_compressed_map();
    // One big-endian word per hunk: its offset in hunks; 0 for a hunk of zeros.
    std::vector<u8> raw(u64{header_.hunk_count} * 4);
    if (!read_at(header_.map_offset, raw.data(), raw.size())) return Error::kReadError;
    map_.resize(header_.hunk_count);
    for (u32 i = 0; i < header_.hunk_count; ++i) {
        map_[i].type = kTypeRaw;
        // With hunks of 19,584 bytes the word 3 means byte 58,752. The word 0 stays 0, which
        // read_hunk takes as zeros.
        map_[i].offset = u64{be32(&raw[u64{i} * 4])} * header_.hunk_bytes;
    }
    return Error::kNone;
}

Error File::read_compressed_map() {
    u8 mh[kMapHeaderBytes];
    if (!read_at(header_.map_offset, mh, kMapHeaderBytes)) return Error::kReadError;
    // The map header holds the coded size, the 48-bit offset of the first stored hunk, the CRC of
    // the expanded map, and the bit widths of the length, self and parent fields.
    const u32 map_bytes = be32(mh);
    const u64 first_offset = be48(mh + 4);
    const u16 map_crc = be16(mh + 10);
    const u32 length_bits = mh[12], self_bits = mh[13], parent_bits = mh[14];
    // Refuses an impossible size before memory is set aside for it.
    if (map_bytes > file_bytes_) return Error::kReadError;
    std::vector<u8> coded(map_bytes);
    if (!read_at(header_.map_offset + kMapHeaderBytes, coded.data(), map_bytes))
        return Error::kReadError;
    // BitReader can deliver at most 32 bits at a time.
    if (length_bits > 32 || self_bits > 32 || parent_bits > 32) return Error::kDecompressionError;

    BitReader in(coded.data(), coded.size());
    Huffman types;
    if (!types.import(in)) return Error::kDecompressionError;
    map_.resize(header_.hunk_count);
    // The types first, with runs of the last type coded as repeats.
    u8 last = 0;
    // Entries still to be given the last type. `last` starts at 0, so a run code ahead of any type
    // repeats type 0.
    u32 repeat = 0;
    for (MapEntry& e : map_) {
        if (repeat > 0) {
            e.type = last;
            --repeat;
            continue;
        }
        const u32 v = types.decode(in);
        // This entry takes the last type and so do 2 more plus the next symbol, making a run of at
        // least 3.
        if (v == kRleSmall) {
            e.type = last;
            repeat = 2 + types.decode(in);
        } else if (v == kRleLarge) {
            e.type = last;
            // Two symbols give the high and low half of the count, read in separate statements to
            // fix their order. Symbols 1 and 2 give 18 + 16 + 2 = 36 further entries.
            repeat = 2 + 16 + (types.decode(in) << 4);
            repeat += types.decode(in);
        } else {
            e.type = last = u8(v);
        }
    }
    // Then each hunk's length, offset and CRC, as its type needs them.
    u64 offset = first_offset;
    // Kept apart from `offset` because copies name a hunk number, and parent entries a unit
    // number, not a byte offset.
    u64 last_self = 0, last_parent = 0;
    u16 crc = 0xFFFF;
    for (u32 hunk = 0; hunk < header_.hunk_count; ++hunk) {
        MapEntry& e = map_[hunk];
        // Stored hunks lie back to back, so their offsets are not coded. With a first offset of
        // 1000, a hunk of length 300 followed by a copy puts the next stored hunk at 1300, as a
        // copy does not advance it.
        e.offset = offset;
        switch (e.type) {
            case kType0:
            case kType0 + 1:
            case kType0 + 2:
            case kType3:
                e.length = in.read(length_bits);
                offset += e.length;
                e.crc = u16(in.read(16));
                break;
            case kTypeNone:
                // Stored as is, so its length is known and takes no bits in the map.
                e.length = header_.hunk_bytes;
                offset += e.length;
                e.crc = u16(in.read(16));
                break;
            case kTypeSelf:
                e.offset = last_self = in.read(self_bits);
                break;
            case kTypeParent:
                e.offset = last_parent = in.read(parent_bits);
                break;
            case kSelf1:
                // A run of copies from consecutive hunks needs no numbers: after a copy of hunk
                // 40, kSelf1 means 41 and a following kSelf0 means 41 again.
                ++last_self;
                [[fallthrough]];
            case kSelf0:
                e.type = kTypeSelf;
                e.offset = last_self;
                break;
            case kParentSelf:
                e.type = kTypeParent;
                // The same position in the parent, converted from hunks to units.
                e.offset = last_parent = u64{hunk} * header_.hunk_bytes / header_.unit_bytes;
                break;
            case kParent1:
                // One hunk further on in the parent, counted in units.
                last_parent += header_.hunk_bytes / header_.unit_bytes;
                [[fallthrough]];
            case kParent0:
                e.type = kTypeParent;
                e.offset = last_parent;
                break;
            default:
                // Symbols 14 and 15 have no meaning and end here.
                return Error::kDecompressionError;
        }
        // The map's CRC covers each entry in its 12-byte form: type, u24 length, u48 offset, CRC.
        const u8 form[kMapEntryBytes] = {e.type,
                                         u8(e.length >> 16),
                                         u8(e.length >> 8),
                                         u8(e.length),
                                         u8(e.offset >> 40),
                                         u8(e.offset >> 32),
                                         u8(e.offset >> 24),
                                         u8(e.offset >> 16),
                                         u8(e.offset >> 8),
                                         u8(e.offset),
                                         u8(e.crc >> 8),
                                         u8(e.crc)};
        // Computed after the short forms were rewritten, since the CRC covers the expanded types
        // and offsets.
        crc = crc16().update(crc, form, kMapEntryBytes);
    }
    // Reads beyond the coded bytes return zeros without an error of their own; this comparison
    // judges the result.
    if (crc != map_crc) return Error::kDecompressionError;
    return Error::kNone;
}

Error File::read_meta_index() {
    // Each entry takes at least its header, so a longer chain than the file holds is a loop.
    const u64 max_entries = file_bytes_ / kMetaHeaderBytes;
    u64 offset = header_.meta_offset;
    while (offset != 0 && meta_.size() < max_entries) {
        u8 h[kMetaHeaderBytes];
        // A damaged chain ends the walk without failing open; the entries found so far stay
        // usable.
        if (!read_at(offset, h, kMetaHeaderBytes)) break;
        // The top byte of this word holds flags; the length is the lower 24 bits.
        const u32 length = be32(h + 4) & 0xFFFFFF;
        if (offset + kMetaHeaderBytes + length > file_bytes_) break;
        meta_.push_back({be32(h), offset + kMetaHeaderBytes, length});
        offset = be64(h + 8);
    }
    return Error::kNone;
}

// `length` receives the entry's full length even when `capacity` is smaller, so the caller can
// tell that the data was cut short.
Error File::get_metadata(u32 tag, u32 index, u8* out, u32 capacity, u32& length) const {
    for (const Meta& m : meta_) {
        // The index goes down on matching tags alone, because the first test skips the second.
        // With index 1 the first match lowers it to 0 and the second match is returned.
        if (m.tag != tag || index-- != 0) continue;
        length = m.length;
        return read_at(m.offset, out, std::min(capacity, m.length)) ? Error::kNone
                                                                    : Error::kReadError;
    }
    return Error::kMetadataNotFound;
}

// `out` must have room for a whole hunk. After an error its contents are not to be used, as the
// CRC is checked once the data is already there.
Error File::read_hunk(u32 hunk, u8* out) {
    if (hunk >= header_.hunk_count) return Error::kHunkOutOfRange;
    // A copy of another hunk may name a copy in turn; a chain longer than the map is a loop.
    for (u32 hops = 0; map_[hunk].type == kTypeSelf; ++hops) {
        // Checks the target before it is used as an index into map_.
        if (hops >= header_.hunk_count || map_[hunk].offset >= header_.hunk_count)
            return Error::kDecompressionError;
        hunk = u32(map_[hunk].offset);
    }
    const MapEntry& e = map_[hunk];
    const u32 n = header_.hunk_bytes;
    switch (e.type) {
        case kTypeRaw:
            if (e.offset == 0) {
                std::memset(out, 0, n);
                return Error::kNone;
            }
            // Returns past the CRC check below, as an uncompressed map has no CRCs.
            return read_at(e.offset, out, n) ? Error::kNone : Error::kReadError;
        case kTypeNone:
            if (!read_at(e.offset, out, n)) return Error::kReadError;
            break;
        case kTypeParent:
            return Error::kRequiresParent;
        default: {  // codec slots 0 to 3
            const u32 codec = header_.compressors[e.type];
            // The map may name a slot the header left empty.
            if (codec == 0) return Error::kDecompressionError;
            // Bounds the buffer by the file size before it is resized.
            if (e.length > file_bytes_) return Error::kReadError;
            compressed_buffer_.resize(e.length);
            if (!read_at(e.offset, compressed_buffer_.data(), e.length)) return Error::kReadError;
            const Error d = decode(codec, compressed_buffer_.data(), e.length, out);
            if (d != Error::kNone) return d;
            break;
        }
    }
    // Covers the finished hunk, with the regenerated sync and ECC and the zeroed tail, so those
    // must match the original bytes exactly.
    return crc16().update(0xFFFF, out, n) == e.crc ? Error::kNone : Error::kDecompressionError;
}

// The CD codecs split a hunk into its frames' sector bytes and their subcode, and compress the
// two streams apart. cdlz, cdzl and cdzs first strip the sync and ECC of every Mode 1 frame whose
// ECC checks, flagging it in a bitmap ahead of the data; those are regenerated here.
Error File::decode(u32 codec, const u8* src, u32 n, u8* out) {
    const u32 hunk = header_.hunk_bytes;
    const u32 frames = hunk / kFrameBytes;
    const u32 sector_stream = frames * kSectorBytes;
    // Holds the sector bytes of all frames first and then their subcode, the order in which the
    // two streams are decompressed.
    work_.resize(u64{frames} * kFrameBytes);
    u8* sectors = work_.data();
    u8* subcode = sectors + sector_stream;

    // Stays null for FLAC, whose data has no bitmap, and so turns off the regeneration below.
    const u8* ecc_bitmap = nullptr;
    const u8* sub_src;
    u32 sub_bytes;
    if (codec == kCodecFlac) {
        u32 used;
        FlacReader flac;
        if (!flac.decode(src, n, sectors, sector_stream, flac_block(sector_stream), used))
            return Error::kDecompressionError;
        // The FLAC data carries no length field; the subcode starts wherever the frames ended.
        // `used` is at most n, so the remainder cannot wrap.
        sub_src = src + used;
        sub_bytes = n - used;
    } else {
        // The length field grows to three bytes once a hunk reaches 64 KB. A hunk of 8 frames and
        // 19,584 bytes has one bitmap byte and two length bytes, so its sector stream starts at
        // byte 3.
        const u32 length_bytes = hunk < 65536 ? 2 : 3;
        const u32 ecc_bytes = (frames + 7) / 8;
        const u32 header = ecc_bytes + length_bytes;
        if (n < header) return Error::kDecompressionError;
        u32 base = u32(src[ecc_bytes]) << 8 | src[ecc_bytes + 1];
        if (length_bytes > 2) base = base << 8 | src[ecc_bytes + 2];
        // Keeps both streams inside the input; n is at least `header` by the check above, so the
        // subtraction holds.
        if (base > n - header) return Error::kDecompressionError;
        const u8* base_src = src + header;
        const bool ok = codec == kCodecLzma   ? lzma_raw(base_src, base, sectors, sector_stream)
                        : codec == kCodecZlib ? inflate_raw(base_src, base, sectors, sector_stream)
                                              : zstd_raw(base_src, base, sectors, sector_stream);
        if (!ok) return Error::kDecompressionError;
        ecc_bitmap = src;
        sub_src = base_src + base;
        sub_bytes = n - header - base;
    }
    const u32 sub_stream = frames * kSubcodeBytes;
    // The subcode is deflated even when the sectors use LZMA or FLAC; cdzs is the one codec with
    // Zstandard for both streams.
    const bool sub_ok = codec == kCodecZstd ? zstd_raw(sub_src, sub_bytes, subcode, sub_stream)
                                            : inflate_raw(sub_src, sub_bytes, subcode, sub_stream);
    if (!sub_ok) return Error::kDecompressionError;

    for (u32 f = 0; f < frames; ++f) {
        u8* frame = out + u64{f} * kFrameBytes;
        std::memcpy(frame, sectors + u64{f} * kSectorBytes, kSectorBytes);
        std::memcpy(frame + kSectorBytes, subcode + u64{f} * kSubcodeBytes, kSubcodeBytes);
        // The bitmap runs from the lowest bit up: frame 10 is bit 2 of byte 1.
        if (ecc_bitmap && (ecc_bitmap[f / 8] >> (f % 8) & 1)) {
            std::memcpy(frame, cd::kSync, cd::kSyncBytes);
            // Has to follow the sector copy, because the parity is computed from the header, data
            // and EDC already in the frame.
            cd::ecc_generate(frame);
            ++frames_regenerated_;
        }
    }
    // Bytes after the last whole frame are in neither stream, yet the CRC covers them, so they
    // need a fixed value.
    std::memset(out + u64{frames} * kFrameBytes, 0, hunk - u64{frames} * kFrameBytes);
    return Error::kNone;
}

}  // namespace vesta::gdrom::chd
