// A fixture with a decoder state and a scratch output folder, shared by the
// decoding tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "KissBuilders.h"
#include "Module1.h"
#include "System.h"

namespace testsupport {

// A JPEG-like file of `chunks` chunks, the last `shortBy` bytes short of
// whole, that begins with the start-of-image marker; every chunk's bytes
// differ from every other's.
inline Bytes JpegLike(int chunks, std::uint8_t seed, std::size_t shortBy) {
    Bytes b = Filled(static_cast<std::size_t>(chunks) * 200 - shortBy, seed);
    for (std::size_t i = 0; i < b.size(); i += 200) b[i + 2] = static_cast<std::uint8_t>(i / 200 + seed);
    b[0] = 0xFF, b[1] = 0xD8;
    return b;
}

// A decoder state writing into a fresh folder of its own.
class DecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : name)
            if (c == '/') c = '_';
        dir_ = std::filesystem::temp_directory_path() / ("kss-test-" + std::to_string(Module1::CurrentProcessId()) + "-" + name);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ / "out");
        state.outputDir = dir_ / "out";
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    Bytes Output(const std::string& name) const { return ReadFile(state.outputDir / name); }
    bool HasOutput(const std::string& name) const { return std::filesystem::exists(state.outputDir / name); }
    std::vector<std::string> OutputNames() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(state.outputDir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    // Writes a recording into the test's folder (outside the output folder).
    std::string Recording(const std::string& name, const Bytes& bytes) const {
        const auto path = dir_ / name;
        WriteFile(path, bytes);
        return path.string();
    }
    void Decode(const Bytes& payload) { Module1::DecodeFrame(state, payload); }

    std::filesystem::path dir_;
    Module1::DecoderState state;
};

}  // namespace testsupport
