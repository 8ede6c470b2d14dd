// A picture only gets better: copies of one transmission, each losing
// chosen chunks, are decoded one after another (in one pass, in next
// passes, as live bytes, after a restart of the program, with the chunk-map
// file failing to be written), and the thumbnail's file is checked byte for
// byte against the picture a recording that lost nothing gives.
#include <map>
#include <set>

#include "KissFrames.h"
#include "TestSupport.h"

namespace {

using namespace testsupport;
using Files = Module1::MemorySink::Files;

constexpr std::uint32_t kTarget = 0x4B560102;
constexpr int kChunks = 15;  // the target's chunk count
const std::string kTargetName = "thumb_4B560102.jpg";

Bytes Picture(int chunks, std::uint8_t seed) { return JpegLike(chunks, seed, 77); }

struct Thumb {
    std::uint32_t id;
    Bytes file;
    int Chunks() const { return static_cast<int>(kissframes::ChunkCount(file.size())); }
    Bytes Chunk(int n) const {
        const std::size_t start = static_cast<std::size_t>(Chunks() - n) * 200;
        return Bytes(file.begin() + static_cast<std::ptrdiff_t>(start),
                     file.begin() + static_cast<std::ptrdiff_t>(std::min(file.size(), start + 200)));
    }
};

// The transmission: a thumbnail before the target (whose chunks stay in the
// store, so a chunk the target lacks is written stale), the target, and one
// after it, each with its description.
const std::vector<Thumb>& Transmission() {
    static const std::vector<Thumb> thumbs = {
        {0x4B560101, Picture(18, 0x31)},
        {kTarget, Picture(kChunks, 0x62)},
        {0x4B560103, Picture(6, 0x93)},
    };
    return thumbs;
}

// One copy of the transmission: the target's chunks it lost, and those it
// received with other bytes.
struct Copy {
    std::set<int> lost{};
    std::set<int> changed{};
};

Bytes Record(const Copy& copy) {
    using namespace kissframes;
    Bytes out;
    std::uint32_t tag = 0;
    for (const Thumb& t : Transmission()) {
        for (int n = t.Chunks(); n >= 1; --n) {
            const bool target = t.id == kTarget;
            if (target && copy.lost.count(n)) continue;
            Bytes data = t.Chunk(n);
            if (target && copy.changed.count(n)) data[data.size() / 2] ^= 0x5A;
            AppendFrame(out, kCommandData, ChunkPayload(++tag, t.id, static_cast<std::uint16_t>(n), data));
        }
        AppendFrame(out, kCommandData, DescriptionPayload(++tag, "picture", t.id));
    }
    return out;
}

// How a copy reaches the decoder.
enum class How {
    SamePass,  // another recording of the pass before it
    NextPass,  // a recording of a selection of its own
    Live,      // bytes of a live link
    Restart,   // a recording, decoded by a program started anew
};

struct Step {
    Copy copy;
    How how = How::NextPass;
    // The file's missing chunks (lowest first) after this copy.
    std::vector<int> missing{};
    // The votes of a conflict this copy met, the kept version first.
    std::vector<std::uint32_t> conflict{};
    bool mapFails = false;  // the chunk-map file can't be written
    // Chunks the file holds with other bytes than those sent after this copy.
    std::set<int> bad{};
};

struct Case {
    const char* name;
    std::vector<Step> steps;  // each case ends with the file as the picture sent
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"CompleteThenDamaged", {{{}, How::NextPass}, {{{5, 6}}, How::NextPass}}},
        {"DamagedThenComplete", {{{{5, 6}}, How::NextPass, {5, 6}}, {{}, How::NextPass}}},
        {"TwoDamagedCompleteEachOther",
         {{{{3, 4, 11}}, How::SamePass, {3, 4, 11}}, {{{2, 9, 12}}, How::SamePass}}},
        {"TopChunkLostThenFound", {{{{kChunks, 7}}, How::NextPass, {7}}, {{{2}}, How::Live}}},
        {"TopChunkLostLater", {{{{4}}, How::Live, {4}}, {{{kChunks, 9}}, How::Live}}},
        {"ThreeCopiesInOnePass",
         {{{{2, 3}}, How::SamePass, {2, 3}}, {{{3, 8}}, How::SamePass, {3}}, {{{8, 9}}, How::SamePass}}},
        {"ConflictKeepsTheEarlier", {{{}, How::NextPass}, {{{}, {5}}, How::NextPass, {}, {1, 1}}}},
        {"ConflictWonByTheMajority",
         {{{{}, {5}}, How::NextPass, {}, {}, false, {5}},
          {{}, How::NextPass, {}, {1, 1}, false, {5}},
          {{}, How::Live, {}, {2, 1}}}},
        {"ConflictInTheSamePass",
         {{{{}, {5}}, How::SamePass}, {{}, How::SamePass}, {{{7}}, How::SamePass, {}, {2, 1}}}},
        {"RestartBetweenCopies", {{{{5}}, How::NextPass, {5}}, {{{9}}, How::Restart}}},
        {"RestartThenDamagedCopyKeepsTheFile", {{{}, How::NextPass}, {{{5, 6}}, How::Restart}}},
        // The maps are written after the picture: a failing (or killed) write
        // leaves the last ones, which say less than the file holds, never more.
        {"MapWriteFailsThenRestart",
         {{{{5}}, How::NextPass, {5}}, {{{9}}, How::NextPass, {}, {}, true}, {{{5, 12}}, How::Restart, {5}}}},
        {"MapWriteFailsThenRestartAndCompletes",
         {{{{5, 6}}, How::NextPass, {5, 6}}, {{{9}}, How::NextPass, {}, {}, true}, {{}, How::Restart}}},
    };
    return cases;
}

// The target's file as a recording that lost nothing gives it: the picture
// sent, its last chunk padded with zeros to 200 bytes.
Bytes GoodPicture() {
    Bytes file = Transmission()[1].file;
    file.resize(static_cast<std::size_t>(kChunks) * 200, 0);
    return file;
}

// Every chunk the map file claims for the target holds the bytes sent.
void CheckMapClaimsOnlyGoodChunks(const Bytes& map, const Bytes& file, const Bytes& good, const std::set<int>& bad) {
    const std::string text(map.begin(), map.end());
    const std::size_t at = text.find(kTargetName + " ");
    if (at == std::string::npos) return;
    std::string line = text.substr(at + kTargetName.size() + 1);
    line = line.substr(0, line.find('\n'));
    const int count = std::stoi(line);
    ASSERT_EQ(file.size(), static_cast<std::size_t>(count) * 200) << line;
    std::string ranges = line.substr(line.find(' ') + 1) + ",";
    for (std::size_t p = 0; p < ranges.size();) {
        const std::size_t comma = ranges.find(',', p);
        const std::string range = ranges.substr(p, comma - p);
        const std::size_t dash = range.find('-');
        const int low = std::stoi(range), high = dash == std::string::npos ? low : std::stoi(range.substr(dash + 1));
        for (int n = low; n <= high; ++n) {
            if (bad.count(n)) continue;  // received so, and voted for
            const std::size_t off = static_cast<std::size_t>(count - n) * 200;
            const std::size_t goodOff = good.size() - static_cast<std::size_t>(n) * 200;
            EXPECT_TRUE(std::equal(file.begin() + static_cast<std::ptrdiff_t>(off),
                                   file.begin() + static_cast<std::ptrdiff_t>(off + 200),
                                   good.begin() + static_cast<std::ptrdiff_t>(goodOff)))
                << "the map claims chunk " << n << ": " << line;
        }
        p = comma + 1;
    }
}

// Hears what the engine says of the target.
class Heard final : public Module1::DecodeListener {
public:
    void ThumbnailWritten(std::size_t, std::string_view name, std::span<const int> missing, std::int64_t,
                          bool written) override {
        if (name != kTargetName) return;
        lastMissing.assign(missing.begin(), missing.end());
        lastWritten = written;
        ++written_;
    }
    void ChunkConflict(std::size_t, std::string_view name, int chunk, std::span<const std::uint32_t> votes) override {
        if (name == kTargetName && chunk == 5) conflicts.emplace_back(votes.begin(), votes.end());
    }
    std::vector<int> lastMissing;
    bool lastWritten = false;
    int written_ = 0;
    std::vector<std::vector<std::uint32_t>> conflicts;
};

enum class Output { Folder, Memory };

class GapFillingTest : public DecoderTest, public ::testing::WithParamInterface<std::tuple<Case, Output>> {
protected:
    Bytes File(const std::string& name) const {
        if (memory_) {
            const auto it = memory_->files().find(name);
            return it == memory_->files().end() ? Bytes() : it->second;
        }
        return ReadFile(state.outputDir / name);
    }
    void Restart() {
        Module1::DecoderState fresh;
        fresh.outputDir = state.outputDir;
        fresh.sink = state.sink;
        state = std::move(fresh);
        state.listener = &heard_;
    }

    std::unique_ptr<Module1::MemorySink> memory_;
    Heard heard_;
};

TEST_P(GapFillingTest, ThePictureOnlyGetsBetter) {
    const auto& [c, output] = GetParam();
    if (output == Output::Memory) {
        memory_ = std::make_unique<Module1::MemorySink>();
        state.sink = memory_.get();
    }
    state.listener = &heard_;
    const Bytes good = GoodPicture();
    bool mapFails = false;
    if (memory_)
        memory_->failWith = [&](std::string_view name) { return mapFails && name == Module1::kChunkMapsName ? EIO : 0; };

    std::vector<std::string> pass;  // recordings waiting for one pass
    const auto decodePass = [&] {
        if (pass.empty()) return;
        Module1::SetSelectedFiles(state, pass);
        Module1::DecodeSelectedFiles(state);
        pass.clear();
    };
    std::size_t conflictsSeen = 0;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        SCOPED_TRACE("copy " + std::to_string(i + 1));
        if (step.how != How::SamePass) decodePass();
        if (step.how == How::Restart) Restart();
        mapFails = step.mapFails;
        const Bytes recording = Record(step.copy);
        const std::filesystem::path mapPath = state.outputDir / std::string(Module1::kChunkMapsName);
        // In a folder, a program killed while it writes the map file leaves
        // the one before (the new one was under a temporary name, which the
        // next program removes): put back as it was.
        const Bytes mapBefore = memory_ ? Bytes() : ReadFile(mapPath);
        if (step.how == How::Live) {
            Module1::FrameSplitter splitter(state);
            for (std::size_t at = 0; at < recording.size(); at += 97)
                splitter.Feed(std::span(recording).subspan(at, std::min<std::size_t>(97, recording.size() - at)));
            splitter.Finish();
            Module1::WriteDescriptionIndex(state);
        } else {
            char name[32];
            std::snprintf(name, sizeof name, "copy-%02zu.kss", i + 1);
            pass.push_back(Recording(name, recording));
            // The pass is decoded once its last copy is in.
            if (i + 1 == c.steps.size() || c.steps[i + 1].how != How::SamePass) decodePass();
        }
        if (!memory_ && step.mapFails) WriteFile(mapPath, mapBefore);
        if (memory_ && step.mapFails) {
            EXPECT_EQ(state.failureCount, 1u);
        }
        // What each copy left: only a copy whose pass is decoded can be
        // looked at.
        if (i + 1 < c.steps.size() && c.steps[i + 1].how == How::SamePass) continue;
        EXPECT_TRUE(heard_.lastWritten);
        EXPECT_EQ(heard_.lastMissing, step.missing);
        if (!step.conflict.empty()) {
            ASSERT_GT(heard_.conflicts.size(), conflictsSeen);
            EXPECT_EQ(heard_.conflicts.back(), step.conflict);
        } else {
            EXPECT_EQ(heard_.conflicts.size(), conflictsSeen);
        }
        conflictsSeen = heard_.conflicts.size();
        // Every chunk the file holds is the one sent, but those a copy
        // carried with other bytes and won with; missing ones are stale.
        const Bytes file = File(kTargetName);
        CheckMapClaimsOnlyGoodChunks(File(std::string(Module1::kChunkMapsName)), file, good, step.bad);
        ASSERT_EQ(file.size() % 200, 0u);
        const int count = static_cast<int>(file.size() / 200);
        for (int n = 1; n <= count; ++n) {
            if (std::find(step.missing.begin(), step.missing.end(), n) != step.missing.end()) continue;
            const std::size_t off = static_cast<std::size_t>(count - n) * 200;
            const std::size_t goodOff = good.size() - static_cast<std::size_t>(n) * 200;
            const bool same = std::equal(file.begin() + static_cast<std::ptrdiff_t>(off),
                                         file.begin() + static_cast<std::ptrdiff_t>(off + 200),
                                         good.begin() + static_cast<std::ptrdiff_t>(goodOff));
            EXPECT_EQ(same, !step.bad.count(n)) << "chunk " << n;
        }
    }
    EXPECT_EQ(File(kTargetName), good);
    // The other thumbnails were complete in every copy.
    EXPECT_EQ(heard_.written_, static_cast<int>(c.steps.size()));
    // One line per thumbnail entry in the index, as the decode pass gives.
    const Bytes index = File(std::string(Module1::kDescriptionIndexName));
    EXPECT_EQ(std::count(index.begin(), index.end(), '\n'), static_cast<std::ptrdiff_t>(state.descriptions.size()));
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<Case, Output>>& info) {
    return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) == Output::Memory ? "InMemory" : "");
}

INSTANTIATE_TEST_SUITE_P(Copies, GapFillingTest,
                         ::testing::Combine(::testing::ValuesIn(Cases()),
                                            ::testing::Values(Output::Folder, Output::Memory)),
                         CaseName);

using GapFillingFilesTest = DecoderTest;

// A map line whose file is missing or of another size is dropped: that
// file is a first copy again, written as the decode pass writes it.
TEST_F(GapFillingFilesTest, AMapEntryWhoseFileChangedIsDropped) {
    const Bytes damaged = Record({{5, 6}});
    Module1::SetSelectedFiles(state, {Recording("a.kss", Record({}))});
    Module1::DecodeSelectedFiles(state);
    // Someone cuts the file short; a new program believes the map no more.
    std::filesystem::resize_file(state.outputDir / kTargetName, 200);
    Module1::DecoderState fresh;
    fresh.outputDir = state.outputDir;
    Module1::SetSelectedFiles(fresh, {Recording("b.kss", damaged)});
    Module1::DecodeSelectedFiles(fresh);

    // Written as the chunk store held it: chunks 5 and 6 are those of the
    // thumbnail before it.
    Bytes expected = GoodPicture();
    for (int n : {5, 6}) {
        Bytes stale = Transmission()[0].Chunk(n);
        std::copy(stale.begin(), stale.end(), expected.begin() + (kChunks - n) * 200);
    }
    EXPECT_EQ(Output(kTargetName), expected);
    EXPECT_EQ(Module1::MissingChunks(fresh, 1), (std::vector<int>{5, 6}));
}

// A file that changed behind the program's back is written over as a first
// copy; before that, the map file stops naming it, so that a program killed
// (or a write failing) in between leaves no claim on what is written there.
TEST_F(GapFillingFilesTest, AFileThatChangedIsForgottenBeforeItIsWrittenOver) {
    Module1::SetSelectedFiles(state, {Recording("a.kss", Record({}))});
    Module1::DecodeSelectedFiles(state);
    const auto map = [&] {
        const Bytes bytes = Output(std::string(Module1::kChunkMapsName));
        return std::string(bytes.begin(), bytes.end());
    };
    ASSERT_NE(map().find(kTargetName + " 15 1-15\n"), std::string::npos) << map();
    // A folder now stands under its name: it can't be read back, and the
    // first copy written over it fails.
    std::filesystem::remove(state.outputDir / kTargetName);
    std::filesystem::create_directory(state.outputDir / kTargetName);
    Module1::FrameSplitter splitter(state);
    splitter.Feed(Record({{5}}));
    splitter.Finish();
    EXPECT_EQ(map().find(kTargetName), std::string::npos) << map();
    EXPECT_NE(map().find("thumb_4B560101.jpg 18 1-18\n"), std::string::npos) << map();
}

// A thumbnail file the map doesn't know (from a program before the maps)
// is written over as today.
TEST_F(GapFillingFilesTest, AFileTheMapDoesNotKnowIsAFirstCopy) {
    WriteFile(state.outputDir / kTargetName, Bytes(15 * 200, 0x77));
    Module1::SetSelectedFiles(state, {Recording("a.kss", Record({{5}}))});
    Module1::DecodeSelectedFiles(state);
    EXPECT_NE(Output(kTargetName), Bytes(15 * 200, 0x77));
    EXPECT_EQ(Module1::MissingChunks(state, 1), (std::vector<int>{5}));
    const Bytes map = Output(std::string(Module1::kChunkMapsName));
    EXPECT_NE(std::string(map.begin(), map.end()).find(kTargetName + " 15 1-4,6-15\n"), std::string::npos);
}

// A copy that brings nothing new leaves the file alone: no write at all.
TEST_F(GapFillingFilesTest, ACopyThatGainsNothingWritesNothing) {
    Module1::MemorySink sink;
    state.sink = &sink;
    Module1::FrameSplitter splitter(state);
    splitter.Feed(Record({}));
    splitter.Finish();
    Module1::WriteDescriptionIndex(state);
    const std::size_t begun = sink.begun();
    // Only the target, damaged, again.
    Bytes again;
    const Thumb& t = Transmission()[1];
    for (int n = t.Chunks(); n >= 1; --n)
        if (n != 5) kissframes::AppendFrame(again, 0, kissframes::ChunkPayload(1, kTarget, static_cast<std::uint16_t>(n), t.Chunk(n)));
    splitter.Feed(again);
    splitter.Finish();
    EXPECT_EQ(sink.begun(), begun);
    EXPECT_TRUE(Module1::MissingChunks(state, 3).empty());
    EXPECT_EQ(state.thumbnails.size(), 4u);
}

}  // namespace
