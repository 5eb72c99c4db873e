/*
 * Gives a test a private folder for exchanging files with a Python script: the test writes inputs,
 * runs the script with paths into the folder, then reads back what it produced. The folder lives
 * exactly as long as the Scratch object.
 */
#pragma once
// Test helper: runs one of the Python reference models in testdata/pvr in a scratch folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sh4/types.h"

namespace vesta::render::test {

class Scratch {
  public:
    Scratch() {
        // The counter separates objects within one process and the process id separates test
        // programs running at the same time.
        static int serial = 0;
        dir_ = std::filesystem::temp_directory_path() /
               ("vesta-render-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        std::filesystem::create_directories(dir_);
    }
    ~Scratch() {
        std::error_code ec;
        // The error_code form reports failure without throwing a filesystem error out of the
        // destructor.
        std::filesystem::remove_all(dir_, ec);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    void write(const std::string& name, const void* data, std::size_t size) const {
        std::ofstream out(path(name), std::ios::binary);
        out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    void write_text(const std::string& name, const std::string& text) const {
        write(name, text.data(), text.size());
    }
    std::vector<u8> read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        // A file that cannot be opened gives an empty vector, just like an empty file.
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Runs testdata/pvr/<script> with the arguments (file names are resolved here); true when
    // it exited with 0.
    bool python(const std::string& script, const std::vector<std::string>& args) const {
        // Arguments reach the script unchanged, so a scratch file must be passed as path(name).
        std::string cmd =
            std::string(VESTA_PYTHON) + " '" + VESTA_TESTDATA + "/pvr/" + script + "'";
        for (const std::string& a : args) cmd += " '" + a + "'";
        const int rc = std::system(cmd.c_str());
        return rc == 0;
    }

  private:
    std::filesystem::path dir_;
};

}  // namespace vesta::render::test
