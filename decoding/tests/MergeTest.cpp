// Merging recordings of one transmission: every case builds the stations'
// recordings from the same transmission with chosen frames lost or changed,
// and checks the merged files byte for byte against what the decode pass
// writes for a recording that lost nothing.
#include <map>
#include <set>

#include "Merge.h"
#include "TestSupport.h"

namespace {

using namespace testsupport;
namespace merge = Module1::merge;
using Files = Module1::MemorySink::Files;

constexpr int kChunk = 200;

// A thumbnail as sent: a JPEG-like file (it begins with the start-of-image
// marker) travelling in chunks numbered down to 1.
struct Picture {
    std::uint32_t id;
    Bytes file;
    std::string description;
    int Chunks() const { return static_cast<int>((file.size() + kChunk - 1) / kChunk); }
    Bytes ChunkData(int number) const {
        const std::size_t start = static_cast<std::size_t>(Chunks() - number) * kChunk;
        const std::size_t end = std::min(file.size(), start + kChunk);
        return Bytes(file.begin() + static_cast<std::ptrdiff_t>(start), file.begin() + static_cast<std::ptrdiff_t>(end));
    }
    std::string Name() const {
        char name[32];
        std::snprintf(name, sizeof name, "thumb_%08X.jpg", id);
        return name;
    }
};

Bytes JpegLike(std::size_t size, std::uint8_t seed) {
    Bytes b = Filled(size, seed);
    b[0] = 0xFF, b[1] = 0xD8;
    return b;
}

// The transmission: icons and three thumbnails with their descriptions. The
// identifiers and data hold FEND and FESC bytes, so frames travel escaped.
const std::vector<Picture>& Pictures() {
    static const std::vector<Picture> pictures = {
        {0x4B5601C0, JpegLike(4 * kChunk - 37, 0x11), "Sunset over the bay"},
        {0x4B56DB02, JpegLike(3 * kChunk, 0x52), "Mountains at noon"},
        {0xC0DB0003, JpegLike(5 * kChunk - 150, 0x93), "Night sky"},
    };
    return pictures;
}
const std::vector<Bytes>& Icons() {
    static const std::vector<Bytes> icons = {Filled(70, 0xB0), Filled(54, 0x20), Filled(33, 0xC0)};
    return icons;
}

struct Chunk {
    int thumb;
    int number;  // 0: the thumbnail's highest
    bool operator<(const Chunk& o) const { return std::tie(thumb, number) < std::tie(o.thumb, o.number); }
};

// One station's recording: what it lost or received differently.
struct Station {
    std::set<Chunk> lost{};
    std::set<Chunk> changed{};                 // received with other bytes
    std::map<int, std::string> description{};  // received with another text
    std::set<int> lostIcons{};
    bool missing = false;                      // the file does not exist
};

int Number(const Chunk& c) { return c.number == 0 ? Pictures()[static_cast<std::size_t>(c.thumb)].Chunks() : c.number; }

Bytes Changed(Bytes data) {
    data[data.size() / 2] ^= 0x5A;
    return data;
}

// The transmission as one station recorded it, with frames the merge must
// skip as the decode pass does: stray bytes before the first FEND, a 0x09
// frame holding a chunk, chunk numbers 0 and 201, and a last icon frame
// cut off by the end of the file.
Bytes Record(const Station& s) {
    Bytes out = {0x4B, 0x00, 0x04, 0x01};
    const auto& pictures = Pictures();
    out = Concat({out, KissFrame(ChunkPayload(pictures[0].id, 2, Bytes(kChunk, 0xEE)), 0x09)});
    for (std::size_t t = 0; t < pictures.size(); ++t) {
        const Picture& p = pictures[t];
        const int ti = static_cast<int>(t);
        if (!s.lostIcons.count(ti)) out = Concat({out, TimeFrame(1797153125250 + ti), IconFrame(Icons()[t])});
        out = Concat({out, KissFrame(ChunkPayload(p.id, 201, Bytes(kChunk, 0xEE))),
                      KissFrame(ChunkPayload(p.id, 0, Bytes(kChunk, 0xEE)))});
        for (int n = p.Chunks(); n >= 1; --n) {
            const Chunk c{ti, n == p.Chunks() ? 0 : n};
            const Chunk plain{ti, n};
            if (s.lost.count(c) || s.lost.count(plain)) continue;
            Bytes data = p.ChunkData(n);
            if (s.changed.count(c) || s.changed.count(plain)) data = Changed(data);
            out = Concat({out, ChunkFrame(p.id, static_cast<std::uint16_t>(n), data)});
        }
        const auto d = s.description.find(ti);
        out = Concat({out, DescriptionFrame(d == s.description.end() ? p.description : d->second)});
    }
    Bytes cut = IconFrame(Icons()[0]);
    cut.pop_back();
    return Concat({out, cut});
}

class MergeTest : public DecoderTest {
protected:
    // What the decode pass writes for a recording that lost nothing.
    Files Decoded(const Bytes& recording) {
        Module1::MemorySink sink;
        Module1::DecoderState s;
        s.sink = &sink;
        Module1::SetSelectedFiles(s, {Recording("decoded.kss", recording)});
        Module1::DecodeSelectedFiles(s);
        EXPECT_TRUE(s.failures.empty());
        // What its thumbnail files hold the pass remembers beside them; a
        // merge's folder is written anew each time and needs no such file.
        Files files = sink.files();
        files.erase(std::string(Module1::kChunkMapsName));
        return files;
    }

    merge::MergeResult Merge(const std::vector<Station>& stations) {
        std::vector<std::string> paths;
        for (std::size_t i = 0; i < stations.size(); ++i) {
            const std::string name = "station-" + std::to_string(i) + ".kss";
            paths.push_back(stations[i].missing ? (dir_ / name).string() : Recording(name, Record(stations[i])));
        }
        return merge::MergeRecordings(paths, merged);
    }

    Module1::MemorySink merged;
};

struct Conflict {
    std::string what;  // "thumb_X.jpg chunk 2" or "thumb_X.jpg description"
    std::vector<std::vector<std::uint16_t>> versions;
    bool operator==(const Conflict&) const = default;
};

std::vector<Conflict> Conflicts(const merge::MergeResult& r) {
    std::vector<Conflict> list;
    for (const auto& c : r.conflicts) {
        Conflict x;
        x.what = r.thumbnails[c.thumbnail].name +
                 (c.kind == merge::MergeConflict::Kind::Chunk ? " chunk " + std::to_string(c.chunk) : " description");
        for (const auto& v : c.versions) x.versions.push_back(v.recordings);
        list.push_back(x);
    }
    return list;
}

void PrintTo(const Conflict& c, std::ostream* os) {
    *os << c.what << ':';
    for (const auto& v : c.versions) {
        *os << " [";
        for (auto r : v) *os << r << ' ';
        *os << ']';
    }
}

struct MergeCase {
    const char* name;
    std::vector<Station> stations{};
    std::map<int, std::vector<int>> incomplete{};  // thumbnail, missing chunks lowest first
    std::set<int> startMissing{};
    std::vector<Conflict> conflicts{};
    std::set<Chunk> keptChanged{};                 // chunks whose changed bytes win
    std::map<int, std::string> description{};      // index texts that differ from the sent ones
    std::size_t failures = 0;
    std::set<int> noDescription{};                 // thumbnails no recording paired
};

std::string Name(int thumb) { return Pictures()[static_cast<std::size_t>(thumb)].Name(); }

const MergeCase kCases[] = {
    {"CompleteByUnion",
     {{.lost = {{0, 2}, {1, 0}, {2, 3}}}, {.lost = {{0, 3}, {2, 1}, {2, 0}}}},
     {}, {}, {}, {}, {}, 0},
    {"MissingInAll",
     {{.lost = {{1, 2}, {0, 3}}}, {.lost = {{1, 2}, {2, 4}}}, {.lost = {{1, 2}}}},
     {{1, {2}}}, {}, {}, {}, {}, 0},
    {"ClosingChunkMissingInAll",
     // Every station lost the last thumbnail's chunk 1; its place is zeros.
     // No station closed it, so none paired it with a description.
     {{.lost = {{2, 1}}}, {.lost = {{2, 1}, {2, 2}}}},
     {{2, {1}}}, {}, {}, {}, {}, 0, {2}},
    {"StartMissing",
     {{.lost = {{2, 0}}}, {.lost = {{2, 0}, {2, 2}}}},
     {}, {2}, {}, {}, {}, 0},
    {"ConflictMajorityWins",
     {{}, {.changed = {{0, 2}}}, {}},
     {}, {}, {{Name(0) + " chunk 2", {{0, 2}, {1}}}}, {}, {}, 0},
    {"ConflictTieKeepsFirstRecording",
     {{.changed = {{1, 0}}}, {}},
     {}, {}, {{Name(1) + " chunk 3", {{0}, {1}}}}, {{1, 0}}, {}, 0},
    {"DescriptionTieKeepsFirstRecording",
     {{.description = {{1, "Mountains at dusk"}}}, {.lost = {{1, 2}}}},
     {}, {}, {{Name(1) + " description", {{0}, {1}}}}, {}, {{1, "Mountains at dusk"}}, 0},
    {"DescriptionMajorityWins",
     {{}, {.description = {{0, "Sunrise"}}}, {.lost = {{0, 3}}}},
     {}, {}, {{Name(0) + " description", {{0, 2}, {1}}}}, {}, {}, 0},
    {"IconsInBothKeptOnce",
     {{.lost = {{0, 2}}}, {.lost = {{1, 2}}, .lostIcons = {1}}, {.lost = {{2, 2}}}},
     {}, {}, {}, {}, {}, 0},
    {"RecordingThatCantBeOpened",
     {{.lost = {{0, 2}}}, {.missing = true}, {.lost = {{0, 3}}}},
     {}, {}, {}, {}, {}, 1},
};

class MergeTable : public MergeTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(MergeTable, FilesMatchAFullRecordingsPictures) {
    const MergeCase& c = GetParam();
    const Files full = Decoded(Record({}));
    const merge::MergeResult result = Merge(c.stations);
    const Files& files = merged.files();

    EXPECT_EQ(result.failureCount, c.failures);
    EXPECT_EQ(Conflicts(result), c.conflicts);

    // Icons: the transmission's, once each, in order.
    ASSERT_EQ(result.icons, (std::vector<std::string>{"icon_1.bmp", "icon_2.bmp", "icon_3.bmp"}));
    for (std::size_t i = 0; i < Icons().size(); ++i) EXPECT_EQ(files.at(result.icons[i]), Icons()[i]);

    std::string index;
    ASSERT_EQ(result.thumbnails.size(), Pictures().size());
    for (std::size_t t = 0; t < Pictures().size(); ++t) {
        const Picture& p = Pictures()[t];
        const int ti = static_cast<int>(t);
        const merge::MergedThumbnail& m = result.thumbnails[t];
        SCOPED_TRACE(p.Name());
        EXPECT_EQ(m.name, p.Name());
        if (c.startMissing.count(ti)) {
            EXPECT_TRUE(m.startMissing);
            EXPECT_FALSE(m.written);
            EXPECT_FALSE(files.count(p.Name()));
            continue;
        }
        EXPECT_FALSE(m.startMissing);
        EXPECT_TRUE(m.written);
        EXPECT_EQ(m.highest, p.Chunks());
        const auto inc = c.incomplete.find(ti);
        EXPECT_EQ(m.Missing(), inc == c.incomplete.end() ? std::vector<int>{} : inc->second);
        // The full recording's file, with zeros where no station had the
        // chunk and the changed bytes where they won.
        Bytes expected = full.at(p.Name());
        for (int n : m.Missing())
            std::fill_n(expected.begin() + (p.Chunks() - n) * kChunk, kChunk, std::uint8_t{0});
        for (const Chunk& k : c.keptChanged) {
            if (k.thumb != ti) continue;
            const int n = Number(k);
            Bytes data = Changed(p.ChunkData(n));
            data.resize(kChunk, 0);
            std::copy(data.begin(), data.end(), expected.begin() + (p.Chunks() - n) * kChunk);
        }
        EXPECT_EQ(files.at(p.Name()), expected);
        const auto d = c.description.find(ti);
        if (!c.noDescription.count(ti))
            index += p.Name() + " | " + (d == c.description.end() ? p.description : d->second) + "\r\n";
    }
    EXPECT_EQ(files.at("thumb_description.txt"), Text(index));

    // Nothing else is written.
    EXPECT_EQ(files.size(), 1 + result.icons.size() + Pictures().size() - c.startMissing.size());
}

INSTANTIATE_TEST_SUITE_P(Stations, MergeTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The decode pass's files for a recording that lost nothing, but for the
// cut-off last frame's icon: it repeats the first, and the merge keeps each
// icon once.
Files WithoutRepeatedIcon(Files files) {
    EXPECT_EQ(files.at("icon_4.bmp"), files.at("icon_1.bmp"));
    files.erase("icon_4.bmp");
    return files;
}

TEST_F(MergeTest, CompleteMergeEqualsTheDecodePassOfARecordingThatLostNothing) {
    const Files full = WithoutRepeatedIcon(Decoded(Record({})));
    Merge({{.lost = {{0, 2}, {1, 1}, {2, 0}}}, {.lost = {{0, 3}, {2, 2}}, .lostIcons = {1}}, {.lost = {{1, 3}}}});
    EXPECT_EQ(merged.files(), full);

    // One recording alone gives what the decode pass gives too.
    merged.files().clear();
    Merge({{}});
    EXPECT_EQ(merged.files(), full);
}

TEST_F(MergeTest, SeveralPassesInOneRecordingCompleteEachOther) {
    // The same pictures sent twice; each pass lost other chunks. The
    // recording pairs every name with its description twice, and its
    // icons arrive twice.
    const Bytes passes = Concat({Record({.lost = {{0, 2}, {2, 0}}}), Record({.lost = {{0, 3}, {1, 2}}})});
    const merge::MergeResult result = merge::MergeRecordings({Recording("passes.kss", passes)}, merged);
    EXPECT_EQ(merged.files(), WithoutRepeatedIcon(Decoded(Record({}))));
    EXPECT_TRUE(result.conflicts.empty());
    for (const auto& t : result.thumbnails) EXPECT_TRUE(t.Complete()) << t.name;
}

TEST_F(MergeTest, ALaterPassThatDiffersIsReportedButDoesNotOutvoteOtherStations) {
    // Station 0 receives thumbnail 0 twice, the second time with other bytes
    // in chunk 2; it votes once, with its first copy.
    const Bytes twice = Concat({Record({}), Record({.changed = {{0, 2}}})});
    const merge::MergeResult result =
        merge::MergeRecordings({Recording("a.kss", twice), Recording("b.kss", Record({.changed = {{0, 2}}}))}, merged);
    EXPECT_EQ(Conflicts(result), (std::vector<Conflict>{{Name(0) + " chunk 2", {{0}, {0, 1}}}}));
    EXPECT_EQ(merged.files().at(Name(0)), Decoded(Record({})).at(Name(0)));
}

TEST_F(MergeTest, SourcesSayWhichRecordingGaveEachChunk) {
    const merge::MergeResult result = Merge({{.lost = {{0, 2}, {0, 3}}}, {.lost = {{0, 3}}}});
    const merge::MergedThumbnail& t = result.thumbnails[0];
    EXPECT_EQ(t.ChunksFrom(0), (std::vector<int>{1, 4}));
    EXPECT_EQ(t.ChunksFrom(1), (std::vector<int>{2}));
    EXPECT_EQ(t.Missing(), (std::vector<int>{3}));
}

TEST_F(MergeTest, FramesAcrossReadBlocksAndLargeRecordings) {
    // A long frame of another type pushes the transmission across the
    // merge's read blocks (1 MiB) and its cache's blocks.
    const Bytes filler = Concat({{0xC0, 0x00, 0, 0, 0, 0, 0x01}, Bytes((1 << 20) - 9, 0x41), {0xC0}});
    Bytes recording;
    for (int copy = 0; copy < 3; ++copy) recording = Concat({recording, filler, Record({})});
    const Files full = Decoded(recording);
    for (std::size_t shift = 0; shift < 6; ++shift) {
        merged.files().clear();
        const Bytes shifted = Concat({Bytes(shift, 0xDB), recording});
        const merge::MergeResult result = merge::MergeRecordings({Recording("large.kss", shifted)}, merged);
        EXPECT_EQ(result.failureCount, 0u);
        for (const Picture& p : Pictures()) EXPECT_EQ(merged.files().at(p.Name()), full.at(p.Name())) << shift;
    }
}

TEST_F(MergeTest, FramesSplitAsTheDecodePassSplitsThemOnTheFuzzersCorpus) {
    // Escapes in every place, stray bytes, frames sharing a FEND, frames cut
    // off by the end, 0x09 frames, lengths past the payload: every icon the
    // decode pass writes must be one the merge writes, in the same order of
    // first arrival and with the same bytes.
    std::size_t files = 0, icons = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(KSS_FUZZ_CORPUS_DIR)) {
        if (!entry.is_regular_file()) continue;
        const std::string path = entry.path().string();
        Module1::MemorySink decoded;
        Module1::DecoderState s;
        s.sink = &decoded;
        Module1::SetSelectedFiles(s, {path});
        Module1::DecodeSelectedFiles(s);
        std::vector<Bytes> expected;
        for (const auto& name : s.icons) {
            const Bytes& bytes = decoded.files().at(std::string(name));
            if (std::find(expected.begin(), expected.end(), bytes) == expected.end()) expected.push_back(bytes);
        }
        merged.files().clear();
        const merge::MergeResult result = merge::MergeRecordings({path}, merged);
        std::vector<Bytes> got;
        for (const auto& name : result.icons) got.push_back(merged.files().at(name));
        EXPECT_EQ(got, expected) << path;
        ++files;
        icons += expected.size();
    }
    EXPECT_GT(files, 10u);
    EXPECT_GT(icons, 10u);
}

TEST_F(MergeTest, AStopRequestEndsItWithoutWritingMore) {
    const std::string a = Recording("a.kss", Record({})), b = Recording("b.kss", Record({}));
    std::atomic<bool> stop{false};
    merge::MergeOptions options;
    options.stopRequest = &stop;
    std::uint64_t total = 0;
    options.progress = [&](int stage, std::uint64_t done, std::uint64_t all) {
        EXPECT_EQ(stage, 0);
        total = all;
        if (done > 0) stop = true;  // during the first recording
    };
    const merge::MergeResult result = merge::MergeRecordings({a, b}, merged, options);
    EXPECT_EQ(total, 2 * Record({}).size());
    EXPECT_TRUE(merged.files().empty());
    EXPECT_TRUE(result.thumbnails.empty());
}

TEST_F(MergeTest, AFolderAndAnEmptyFileAreNoRecordings) {
    std::filesystem::create_directory(dir_ / "folder");
    const merge::MergeResult result =
        merge::MergeRecordings({(dir_ / "folder").string(), Recording("empty.kss", {})}, merged);
    EXPECT_EQ(result.failureCount, 1u);
    EXPECT_TRUE(result.thumbnails.empty());
    EXPECT_EQ(merged.files().at("thumb_description.txt"), Bytes{});
}

TEST_F(MergeTest, AFileThatCantBeWrittenIsAFailureAndTheRestIsWritten) {
    merged.failWith = [](std::string_view name) { return name == Name(1) ? ENOSPC : 0; };
    const merge::MergeResult result = Merge({{}});
    EXPECT_EQ(result.failureCount, 1u);
    EXPECT_FALSE(result.thumbnails[1].written);
    EXPECT_TRUE(result.thumbnails[2].written);
}

}  // namespace
