// Runs the project's decoder over a recording in a folder of its own and
// compares what it wrote with what the generator says it must write.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "Module1.h"
#include "Recording.h"

namespace kssgen::test {

inline Bytes ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = std::filesystem::temp_directory_path() /
                ("kss-gen-test-" + std::to_string(::getpid()) + "-" + info->name());
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Decodes `recording` (a file) with outputs going to `out`, every copy of a
// thumbnail written as it came: the composer knows what the decode pass
// writes for each frame, not what merging copies of a name makes of them
// (decoding/tests/GapFillingTest.cpp checks that).
inline Module1::DecoderState Decode(const std::filesystem::path& recording, const std::filesystem::path& out) {
    Module1::DecoderState state;
    state.outputDir = out;
    state.fillGaps = false;
    Module1::SetSelectedFiles(state, {recording.string()});
    Module1::DecodeSelectedFiles(state);
    return state;
}

// The decoder's lists and files must be exactly what `rec` expects: the
// last write of every name is the file's content, and nothing else is there.
inline void ExpectDecodedAsComposed(const Recording& rec, const Module1::DecoderState& state,
                                    const std::filesystem::path& out) {
    EXPECT_TRUE(state.failures.empty());
    EXPECT_EQ(state.icons, rec.Icons());
    EXPECT_EQ(state.thumbnails, rec.Thumbnails());
    EXPECT_EQ(state.descriptions, rec.Descriptions());
    EXPECT_EQ(state.iconTimes, rec.IconTimes());
    EXPECT_EQ(state.thumbnailTimes, rec.ThumbnailTimes());
    for (std::size_t i = 0; i < rec.MissingChunks().size(); ++i)
        EXPECT_EQ(Module1::MissingChunks(state, i), rec.MissingChunks()[i]) << rec.Thumbnails()[i];
    std::map<std::string, const Bytes*> last;
    for (const OutputWrite& w : rec.Writes()) last[w.name] = w.bytes.get();
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
        ++files;
        const std::string name = entry.path().filename().string();
        const auto it = last.find(name);
        if (it == last.end()) {
            ADD_FAILURE() << "unexpected output file " << name;
            continue;
        }
        EXPECT_TRUE(ReadFile(entry.path()) == *it->second) << "content of " << name;
    }
    EXPECT_EQ(files, last.size());
}

}  // namespace kssgen::test
