// Shared by the live-session tests and kss-decode's live tests: the replay
// check (a live session's output against a fresh decode of its
// recordings) and small helpers.
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "KissBuilders.h"
#include "Module1.h"

namespace livetest {

inline QByteArray ToQt(const testsupport::Bytes& b) {
    return QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
}

inline testsupport::Bytes SampleBytes() { return testsupport::ReadFile(KSS_SAMPLE_PATH); }

// Output files of a folder by name, recordings left out.
inline std::vector<std::string> OutputNames(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("live-", 0) != 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline std::vector<std::string> Recordings(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("live-", 0) == 0) names.push_back((dir / name).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Same output files with the same bytes.
inline void ExpectSameOutput(const std::filesystem::path& live, const std::filesystem::path& replay) {
    const auto names = OutputNames(live);
    ASSERT_EQ(names, OutputNames(replay));
    for (const auto& name : names)
        EXPECT_TRUE(testsupport::ReadFile(live / name) == testsupport::ReadFile(replay / name)) << name << " differs";
}

inline void ExpectSameLists(const Module1::DecoderState& a, const Module1::DecoderState& b) {
    EXPECT_TRUE(a.icons == b.icons);
    EXPECT_TRUE(a.thumbnails == b.thumbnails);
    EXPECT_TRUE(a.descriptions == b.descriptions);
    EXPECT_EQ(a.iconCounter, b.iconCounter);
    EXPECT_EQ(a.highestChunk, b.highestChunk);
    EXPECT_EQ(a.chunksReceived, b.chunksReceived);
}

// Decodes each group of recordings as one selection, in order, into `dir`
// with a fresh state, as a later run would.
inline void Replay(Module1::DecoderState& state, const std::filesystem::path& dir,
                   const std::vector<std::vector<std::string>>& selections) {
    std::filesystem::create_directories(dir);
    state.outputDir = dir;
    for (const auto& selection : selections) {
        Module1::SetSelectedFiles(state, selection);
        Module1::DecodeSelectedFiles(state);
    }
}

}  // namespace livetest
