#include "portkit/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace portkit {

namespace fs = std::filesystem;

namespace {

std::string system_message(int err) {
    return std::generic_category().message(err);
}

// Closes the descriptor it holds on every way out.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() {
        const int f = fd;
        fd = -1;
        return f;
    }
};

}  // namespace

ReadStatus read_text_file(const fs::path& file, std::size_t max_bytes, std::string& text,
                          std::string& error) {
    text.clear();
    Fd in;
    in.fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (in.fd < 0) {
        if (errno == ENOENT) return ReadStatus::kMissing;
        error = "cannot read " + file.string() + ": " + system_message(errno);
        return ReadStatus::kError;
    }
    struct stat st {};
    if (::fstat(in.fd, &st) != 0) {
        error = "cannot read " + file.string() + ": " + system_message(errno);
        return ReadStatus::kError;
    }
    if (S_ISDIR(st.st_mode)) {
        error = "cannot read " + file.string() + ": it is a folder";
        return ReadStatus::kError;
    }
    if (!S_ISREG(st.st_mode)) {
        error = "cannot read " + file.string() + ": not a regular file";
        return ReadStatus::kError;
    }
    if (static_cast<unsigned long long>(st.st_size) > max_bytes) {
        error = "cannot read " + file.string() + ": larger than " + std::to_string(max_bytes) +
                " bytes";
        return ReadStatus::kTooLarge;
    }
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(in.fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            error = "cannot read " + file.string() + ": " + system_message(errno);
            text.clear();
            return ReadStatus::kError;
        }
        // The file may grow while it is read; the bound holds all the same.
        if (text.size() + std::size_t(n) > max_bytes) {
            error = "cannot read " + file.string() + ": larger than " + std::to_string(max_bytes) +
                    " bytes";
            text.clear();
            return ReadStatus::kTooLarge;
        }
        text.append(buf, std::size_t(n));
    }
    return ReadStatus::kOk;
}

bool replace_file(const fs::path& file, const std::string& text, std::string& error) {
    std::error_code ec;
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);

    const std::string tmp = file.string() + ".tmp";
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    Fd out;
    out.fd = ::open(tmp.c_str(), flags, 0666);
    if (out.fd < 0 && errno == EEXIST) {
        // Left by a save that did not finish. unlink removes a link itself, never its target.
        ::unlink(tmp.c_str());
        out.fd = ::open(tmp.c_str(), flags, 0666);
    }
    if (out.fd < 0) {
        error = "cannot write " + tmp;
        return false;
    }
    struct stat old {};
    if (::stat(file.c_str(), &old) == 0 && S_ISREG(old.st_mode))
        ::fchmod(out.fd, old.st_mode & 07777);

    bool ok = true;
    std::size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(out.fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            done += std::size_t(n);
    }
    // The data must be on disk before the rename makes it the file, or a crash could leave an
    // empty file in place of the old one.
    if (ok && ::fsync(out.fd) != 0) ok = false;
    if (::close(out.release()) != 0) ok = false;
    if (!ok) {
        error = "cannot write " + tmp;
        return false;
    }
    if (::rename(tmp.c_str(), file.c_str()) != 0) {
        error = "cannot replace " + file.string() + ": " + system_message(errno);
        return false;
    }
    // The rename itself survives a crash only once the folder is on disk too.
    const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
    Fd d;
    d.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d.fd >= 0) ::fsync(d.fd);
    return true;
}

}  // namespace portkit
