/*
 * Serves a card's Maple commands from an image in memory and keeps a copy of it in a host file.
 * Commands enter through `handle`, which checks the payload and hands block traffic to
 * `block_read` and `block_write`; a write changes the image first and then calls `save`. `save`
 * and `create` meet in `replace_file`, which fills a temporary file and only then gives it the
 * card's name. `path` links image and file: `load`, `save_as` and `create` set it, and `save`
 * refuses to run while it is empty. Failure texts collect in `error`.
 */
#include "maple/memory_card.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace vesta::maple {

// The function mask here is the same one `functions()` returns, so the two have to change
// together.
const Identity MemoryCard::kIdentity = {
    kFunctionStorage | kFunctionScreen | kFunctionClock,
    {0x403F7E7E, 0x00100500, 0x00410F00},
    "Visual Memory",
    kSegaLicence,
    0x007C,
    0x0082,
    "Version 1.005,1999/04/15,315-6208-03,SEGA Visual Memory System BIOS Produced by ",
};

namespace {

// Reads errno, so it has to run before another library call can change it.
std::string os_error(const char* what, const std::string& file) {
    return std::string(what) + " " + file + ": " + std::strerror(errno);
}

// Closes a descriptor and removes the temporary file unless the save went through.
class TempFile {
  public:
    explicit TempFile(std::string name) : name_(std::move(name)) {}
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!kept_) ::unlink(name_.c_str());
    }
    // A copy would close the same descriptor and unlink the same name a second time.
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    // A leftover of a save that was cut short is removed; the new file is made afresh, so a
    // link planted at its name is never followed.
    bool open(std::string& error) {
        ::unlink(name_.c_str());
        // The umask narrows 0666; `replace_file` then puts an existing card's mode over the
        // result.
        fd_ = ::open(name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0) error = os_error("cannot create", name_);
        return fd_ >= 0;
    }
    bool write_all(const u8* p, std::size_t n, std::string& error) {
        while (n > 0) {
            // A write may take fewer bytes than asked, so `p` and `n` move on by what was taken
            // and the loop goes round again.
            const ssize_t w = ::write(fd_, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                // A return of zero sets no errno; EIO gives the message a cause, and leaving here
                // keeps the loop from spinning.
                if (w == 0) errno = EIO;
                error = os_error("cannot write", name_);
                return false;
            }
            p += w;
            n -= static_cast<std::size_t>(w);
        }
        return true;
    }
    // The data must be on the disk before the rename makes it the card.
    bool flush_and_close(std::string& error) {
        if (::fsync(fd_) != 0) {
            error = os_error("cannot flush", name_);
            return false;
        }
        // The member is cleared before the close, so the destructor does not close the same number
        // again, even when this close reports an error.
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            error = os_error("cannot close", name_);
            return false;
        }
        return true;
    }
    int fd() const { return fd_; }
    const std::string& name() const { return name_; }
    // Call it once a rename has used up the temporary name; otherwise the destructor unlinks that
    // name.
    void keep() { kept_ = true; }

  private:
    std::string name_;
    int fd_ = -1;
    bool kept_ = false;
};

// "card.bin" gives ".", "/card.bin" gives "/", and "/a/card.bin" gives "/a".
std::string parent_folder(const std::string& file) {
    const std::size_t slash = file.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : file.substr(0, slash);
}

// Makes the rename itself durable; a folder that cannot be synced does not fail the save.
void sync_folder(const std::string& file) {
    const int fd = ::open(parent_folder(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// A card reached through a symbolic link is saved where the link leads, so the link stays.
std::string resolved(const std::string& file) {
    // Fails when the file does not exist yet, as on a first save, and the name is then used as
    // given. The result is allocated with malloc, hence the free.
    char* real = ::realpath(file.c_str(), nullptr);
    if (!real) return file;
    std::string out(real);
    std::free(real);
    return out;
}

// Writes `n` bytes to `file` through a temporary file beside it. With `exclusive` the file must
// not exist: the temporary is linked into place, which fails when anything holds the name.
bool replace_file(const std::string& file, const u8* data, std::size_t n, bool exclusive,
                  std::string& error) {
    // An exclusive save keeps the name as given, so a symbolic link there counts as an occupied
    // name instead of being followed.
    const std::string target = exclusive ? file : resolved(file);
    TempFile tmp(target + ".tmp");
    if (!tmp.open(error)) return false;
    struct stat old {};
    if (!exclusive && ::stat(target.c_str(), &old) == 0)
        ::fchmod(tmp.fd(), old.st_mode & 07777);  // a card that was private stays private
    if (!tmp.write_all(data, n, error) || !tmp.flush_and_close(error)) return false;
    if (exclusive) {
        // Afterwards both names lead to the same file. The temporary is not marked as kept, so its
        // destructor drops the extra name and the card's own name stays.
        if (::link(tmp.name().c_str(), target.c_str()) != 0) {
            if (errno == EEXIST) {
                error = target + " already exists";
                return false;
            }
            // A filesystem without hard links: claim the name first, then rename over it.
            const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd < 0) {
                error = os_error("cannot create", target);
                return false;
            }
            ::close(fd);
            // This rename lands on the empty file just claimed. If it fails, that placeholder has
            // to go too, or a file of zero bytes would be left that `load` reports as kWrongSize.
            if (::rename(tmp.name().c_str(), target.c_str()) != 0) {
                // The text is built before the unlink, which may change errno.
                error = os_error("cannot rename onto", target);
                ::unlink(target.c_str());
                return false;
            }
            tmp.keep();
        }
    } else {
        if (::rename(tmp.name().c_str(), target.c_str()) != 0) {
            error = os_error("cannot rename onto", target);
            return false;
        }
        tmp.keep();
    }
    sync_folder(target);
    return true;
}

}  // namespace

int MemoryCard::load(const std::string& file) {
    // Forgetting the path first means a later `save` cannot overwrite a file that failed to load.
    path.clear();
    error.clear();
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        // Kept aside because building the message may change errno. Only ENOENT means missing; a
        // link loop or an overlong name gives kUnreadable.
        const int e = errno;
        error = os_error("cannot read the status of", file);
        return e == ENOENT ? kMissing : kUnreadable;
    }
    // Checked before the open, because opening a FIFO for reading would wait for a writer.
    if (!S_ISREG(st.st_mode)) {
        error = file + " is not a regular file";
        return kUnreadable;
    }
    if (st.st_size != static_cast<off_t>(kImageSize)) {
        error = file + " is " + std::to_string(st.st_size) + " bytes, not " +
                std::to_string(kImageSize);
        return kWrongSize;
    }
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = os_error("cannot open", file);
        return kUnreadable;
    }
    // Reading into a separate buffer leaves the card's image whole if a read fails half-way.
    std::vector<u8> bytes(kImageSize);
    std::size_t got = 0;
    while (got < kImageSize) {
        const ssize_t r = ::read(fd, bytes.data() + got, kImageSize - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            error = os_error("cannot read", file);
            ::close(fd);
            return kUnreadable;
        }
        // The file shrank after its size was checked; without this exit the loop would not end.
        if (r == 0) {
            error = file + " ended after " + std::to_string(got) + " bytes";
            ::close(fd);
            return kUnreadable;
        }
        got += static_cast<std::size_t>(r);
    }
    ::close(fd);
    image = std::move(bytes);
    path = file;
    return kLoaded;
}

bool MemoryCard::save() const {
    if (path.empty()) {
        error = "the card has no file";
        return false;
    }
    return replace_file(path, image.data(), image.size(), false, error);
}

bool MemoryCard::save_as(const std::string& file) {
    // The new path stays even when the save fails, so the next block write tries it again.
    // `create` differs: it takes the path only on success.
    path = file;
    return save();
}

bool MemoryCard::create(const std::string& file) {
    if (!replace_file(file, image.data(), image.size(), true, error)) return false;
    path = file;
    return true;
}

namespace {

// Stores the low byte first whatever the host's order: 0xFFFC becomes FC FF.
void put16(u8* p, u16 v) {
    p[0] = static_cast<u8>(v);
    p[1] = static_cast<u8>(v >> 8);
}

}  // namespace

void MemoryCard::format() {
    // Also brings the image back to its full size, which the offsets below rely on.
    image.assign(kImageSize, 0);
    u8* root = image.data() + kRootOffset;
    std::memset(root, kFormattedMark, kFormattedMarkSize);
    root[0x10] = 0x01;
    root[0x11] = root[0x12] = root[0x13] = 0xFF;
    root[0x14] = 0x64;
    const u8 date[8] = {0x19, 0x98, 0x11, 0x27, 0x00, 0x00, 0x59, 0x04};  // 1998-11-27 00:00:59
    std::memcpy(root + 0x30, date, sizeof date);
    // From here to 0x57 the root block holds the 24 bytes that `media_info` sends unchanged, so
    // these offsets are also the layout of the reply.
    put16(root + 0x40, 255);
    put16(root + 0x42, 0);
    put16(root + 0x44, kRootBlock);
    put16(root + 0x46, kFatBlock);
    put16(root + 0x48, 1);
    put16(root + 0x4A, kDirFirstBlock);
    put16(root + 0x4C, kDirBlocks);
    root[0x4E] = 5;
    put16(root + 0x50, 200);
    put16(root + 0x52, 31);
    root[0x56] = 0x80;

    u8* fat = image.data() + kFatBlock * kBlockSize;
    constexpr u16 kFree = 0xFFFC;
    constexpr u16 kLast = 0xFFFA;
    const u32 dir_last = kDirFirstBlock - kDirBlocks + 1;  // 241
    // The 256 two-byte entries fill the block exactly. Entry 253 points to 252 and so on down to
    // 242, which points to 241, the end of the chain; 254 and 255 are chains of one block, and 0
    // to 240 are free.
    for (u32 n = 0; n < kBlocks; ++n) {
        u16 entry = kFree;
        if (n == dir_last || n == kFatBlock || n == kRootBlock)
            entry = kLast;
        else if (n > dir_last && n <= kDirFirstBlock)
            entry = static_cast<u16>(n - 1);  // the directory's chain runs downwards
        put16(fat + 2 * n, entry);
    }
}

bool MemoryCard::formatted() const {
    for (std::size_t i = 0; i < kFormattedMarkSize; ++i)
        if (image[kRootOffset + i] != kFormattedMark) return false;
    return true;
}

void MemoryCard::media_info(Payload& reply) const {
    if (formatted()) {
        const u8* p = image.data() + kMediaInfoOffset;
        reply.bytes.insert(reply.bytes.end(), p, p + kMediaInfoSize);
        return;
    }
    // The same 24-byte layout as the stored form: seven halfwords, two bytes, two halfwords and a
    // word. It differs from a fresh format in two bytes, which are 5 and 0x80 there and zero here.
    for (u16 v : {255, 0, 255, 254, 1, 253, 13}) reply.u16(v);
    reply.u8(0);
    reply.u8(0);
    reply.u16(200);
    reply.u16(31);
    reply.u32(0);
}

u8 MemoryCard::handle(u8 command, const u32* payload, std::size_t words, Payload& reply) {
    switch (command) {
        case kCmdDeviceInfo:
            return write_identity(kIdentity, false, reply);
        case kCmdExtDeviceInfo:
            return write_identity(kIdentity, true, reply);
        case kCmdGetMediaInfo:
            // The length is tested before the payload is touched, and the counter moves only after
            // both checks pass.
            if (words < 1) return kReplyFileError;
            if (payload[0] != kFunctionStorage) return kReplyFunctionUnsupported;
            ++media_reads;
            reply.u32(kFunctionStorage);
            media_info(reply);
            return kReplyData;
        case kCmdBlockRead:
            if (words < 2) return kReplyFileError;
            if (payload[0] != kFunctionStorage) return kReplyFunctionUnsupported;
            return block_read(payload[1], reply);
        case kCmdBlockWrite:
            // At least two words also means `words - 2` below cannot wrap.
            if (words < 2) return kReplyFileError;
            if (payload[0] == kFunctionStorage)
                return block_write(payload[1], payload + 2, words - 2);
            // Screen data is counted and acknowledged but not stored.
            if (payload[0] == kFunctionScreen) {
                ++screen_writes;
                return kReplyAck;
            }
            return kReplyFunctionUnsupported;
        case kCmdGetLastError:
        case kCmdSetCondition:
            return kReplyAck;
        default:
            return kReplyUnknownCommand;
    }
}

namespace {

// The location word's bytes in memory order: partition, phase, block number high, low.
u32 location_phase(u32 location) {
    return (location >> 8) & 0xFF;
}
u32 location_block(u32 location) {
    // 0x12000200 gives block 0x12 here and phase 2 above; the lowest byte plays no part in either.
    return ((location >> 16) & 0xFF) << 8 | location >> 24;
}

}  // namespace

u8 MemoryCard::block_read(u32 location, Payload& reply) {
    const u32 block = location_block(location);
    // The word can name blocks up to 0xFFFF, and a refusal leaves the reply empty.
    if (block >= kBlocks) return kReplyFileError;
    ++block_reads;
    reply.u32(kFunctionStorage);
    reply.u32(location);
    const u8* p = image.data() + block * kBlockSize;
    reply.bytes.insert(reply.bytes.end(), p, p + kBlockSize);
    return kReplyData;
}

u8 MemoryCard::block_write(u32 location, const u32* data, std::size_t words) {
    // Block 0x0A at phase 3 starts at 10 x 512 + 3 x 128 = 5504.
    const std::size_t offset =
        location_block(location) * kBlockSize + location_phase(location) * kPhaseSize;
    const std::size_t length = 4 * words;
    // Block 255 at phase 1 with 128 words would end at 130560 + 128 + 512 = 131200, past 131072,
    // and is refused before a byte changes.
    if (offset + length > kImageSize) return kReplyFileError;
    for (std::size_t i = 0; i < words; ++i) {
        u8* p = image.data() + offset + 4 * i;
        for (u32 b = 0; b < 4; ++b) p[b] = static_cast<u8>(data[i] >> (8 * b));
    }
    // Counts writes into the image, including those whose save fails. The image keeps the new data
    // then, so the next save that succeeds carries it to the file.
    ++block_writes;
    if (save()) {
        failing_ = false;
        return kReplyAck;
    }
    // One line per run of failures, not one per block of a save.
    if (!failing_)
        std::fprintf(stderr, "memory card %s: not saved, the file keeps the card as it was: %s\n",
                     path.empty() ? "(no file)" : path.c_str(), error.c_str());
    failing_ = true;
    return kReplyFileError;
}

}  // namespace vesta::maple
