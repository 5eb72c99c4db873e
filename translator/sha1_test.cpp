#include "translator/sha1.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vesta {
namespace {

// The digest that coreutils' sha1sum gives for `bytes`.
std::string sha1sum_of(const std::vector<u8>& bytes) {
    char name[] = "/tmp/vesta_sha1_XXXXXX";
    const int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    close(fd);
    {
        std::ofstream f(name, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
    std::string cmd = std::string("sha1sum ") + name;
    std::FILE* p = popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr);
    char out[41] = {};
    const size_t n = std::fread(out, 1, 40, p);
    pclose(p);
    std::filesystem::remove(name);
    EXPECT_EQ(n, 40u);
    return std::string(out, n);
}

// Both ways of digesting blocks, where the host has them.
std::vector<Sha1Path> paths() {
    std::vector<Sha1Path> out = {Sha1Path::portable};
    if (sha1_host_instructions()) out.push_back(Sha1Path::fastest);
    return out;
}

const char* name(Sha1Path path) {
    return path == Sha1Path::portable ? "portable" : "host instructions";
}

TEST(Sha1, PublishedVectors) {
    struct Case {
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
        {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    };
    for (Sha1Path path : paths())
        for (const Case& c : cases)
            EXPECT_EQ(sha1_hex(c.message.data(), c.message.size(), path), c.digest) << name(path);
}

// Lengths around the padding boundaries: the 64-bit length field fits in the last block at 55
// bytes of tail and spills into an extra block from 56 on.
TEST(Sha1, MatchesSha1sumAcrossBlockBoundaries) {
    for (size_t len : {0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 1000, 65536 + 17}) {
        std::vector<u8> bytes(len);
        for (size_t i = 0; i < len; ++i) bytes[i] = static_cast<u8>(i * 131 + (i >> 8) * 7 + 3);
        const std::string expected = sha1sum_of(bytes);
        for (Sha1Path path : paths())
            EXPECT_EQ(sha1_hex(bytes.data(), bytes.size(), path), expected)
                << "length " << len << ", " << name(path);
    }
}

}  // namespace
}  // namespace vesta
