// Fuzz target for the whole decoder: framing, frame decoding, thumbnails,
// reception times, missing chunks and the description index.
//
// Every input is a recording. The reference decoder (HexTextReference.h)
// decodes it once; the engine decodes it two ways, each with its own
// decoder state writing into memory (a MemorySink), so that no input costs
// a single file-system call:
//   1. cut in two at a FEND chosen by the input (or not at all, when there
//      is none after the point chosen), as two files of one pass: two
//      streams over one decoder state, each fed whole, the index after each;
//   2. as one stream fed in pieces of 1 to 13 bytes, as a network session
//      delivers it, with the index brought up to date every few pieces, as
//      a live session does at any moment.
// Way 1 fuzzes what the decoder state carries from file to file and the long
// runs of a large read, way 2 the escape and frame state carried across
// pieces and the index written from its first changed line at arbitrary
// moments. The cut sits right before a FEND, where splitting changes no
// frame (only the reception times, which don't pass from one file to the
// next), so the one reference serves both ways.
//
// Every so many inputs (every input when replaying), way 1 also runs on real
// files: the two parts are written as recordings and decoded by
// DecodeSelectedFiles into a real folder, which must then hold exactly what
// the memory held.
//
// After each way these must hold; any break aborts, which libFuzzer reports
// as a crash with the input that caused it:
//   - every file is thumb_description.txt, icon_<decimal>.bmp or
//     thumb_<at most 8 upper-case hex digits>.jpg, and each listed picture
//     was written;
//   - thumbnails are a multiple of 200 bytes and at most 40,000, icons at
//     most 32,767 bytes, the highest-chunk mark stays within 1..200;
//   - the index holds, for every description in order, the paired thumbnail
//     name (or nothing), " | ", the description's bytes, CR LF, whenever it
//     was last brought up to date;
//   - the lists, the chunk store, the mark, the reception times, the missing
//     chunks of every thumbnail and every output file's bytes are exactly
//     what the reference gives.
//
// Built without libFuzzer and linked with replay_main.cpp, the same checks
// replay saved inputs (the seeds and every input that once failed) as an
// ordinary test.

#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "HexTextReference.h"
#include "Module1.h"

// How often way 1 also runs on real files: every this many inputs. The
// replay sets it to 1.
extern "C" int KssFuzzDiskEvery;
int KssFuzzDiskEvery = 500;

namespace {

namespace fs = std::filesystem;
using reference::Bytes;
using reference::Files;
using reference::Reference;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "kss_fuzz: invariant broken: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// The message is only put together when the check fails: building strings
// for checks that hold would cost more than the decoding itself.
#define CHECK(ok, what)         \
    do {                        \
        if (!(ok)) Fail(what);  \
    } while (false)

// --- Checks -------------------------------------------------------------------

bool IsIconName(std::string_view name) {
    if (!name.starts_with("icon_") || !name.ends_with(".bmp")) return false;
    const std::string_view digits = name.substr(5, name.size() - 9);
    if (digits.empty() || digits[0] == '0') return false;
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsThumbnailName(std::string_view name) {
    if (!name.starts_with("thumb_") || !name.ends_with(".jpg")) return false;
    const std::string_view digits = name.substr(6, name.size() - 10);
    if (digits.size() > 8) return false;
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

std::string ExpectedIndex(const Module1::DecoderState& state) {
    std::string expected;
    for (std::size_t i = 0; i < state.descriptions.size(); ++i) {
        if (i < state.thumbnails.size()) expected += state.thumbnails[i];
        expected += " | ";
        expected += state.descriptions[i];
        expected += "\r\n";
    }
    return expected;
}

// The index in `files` is what the state's lists give now.
void CheckIndex(const Module1::DecoderState& state, const Files& files) {
    const auto index = files.find(Module1::kDescriptionIndexName);
    CHECK(index != files.end(), "index missing");
    CHECK(std::string_view(reinterpret_cast<const char*>(index->second.data()), index->second.size()) ==
              ExpectedIndex(state),
          "index content");
}

// What must hold of any decoder state and its output, whatever the input,
// without looking at the reference.
void CheckShape(const Module1::DecoderState& state, const Files& files) {
    CHECK(state.highestChunk >= 1 && state.highestChunk <= Module1::kChunkSlots,
          "mark out of range: " + std::to_string(state.highestChunk));
    CHECK(state.failureCount == 0 && state.failures.empty(),
          "failure recorded: " + (state.failures.empty() ? std::string("?")
                                                         : state.failures[0].path + ": " + state.failures[0].reason));
    CHECK(state.iconCounter >= 0 && static_cast<std::size_t>(state.iconCounter) == state.icons.size(),
          "icon counter and icon list disagree");
    CHECK(state.iconTimes.size() == state.icons.size(), "icon times not parallel to the icons");
    CHECK(state.thumbnailTimes.size() == state.thumbnails.size(), "thumbnail times not parallel to the thumbnails");
    CHECK(state.receptionTime == Module1::kNoTime, "reception time left over after the stream");
    for (std::size_t i = 0; i < state.icons.size(); ++i)
        CHECK(state.icons[i] == "icon_" + std::to_string(i + 1) + ".bmp", "icon name " + std::string(state.icons[i]));
    for (std::string_view name : state.thumbnails) CHECK(IsThumbnailName(name), "thumbnail name " + std::string(name));

    std::vector<std::string_view> thumbnails(state.thumbnails.begin(), state.thumbnails.end());
    std::sort(thumbnails.begin(), thumbnails.end());
    for (const auto& [name, bytes] : files) {
        if (name == Module1::kDescriptionIndexName) continue;
        if (IsIconName(name)) {
            CHECK(bytes.size() <= 32767, name + " too large");
            // The icons are icon_1 .. icon_<count>, checked above.
            const std::string_view digits = std::string_view(name).substr(5, name.size() - 9);
            CHECK(digits.size() <= 5 && std::stoi(std::string(digits)) <= state.iconCounter,
                  name + " written but not listed");
        } else if (IsThumbnailName(name)) {
            CHECK(bytes.size() % 200 == 0 && bytes.size() >= 200 && bytes.size() <= 40000,
                  name + " has size " + std::to_string(bytes.size()));
            CHECK(std::binary_search(thumbnails.begin(), thumbnails.end(), std::string_view(name)),
                  name + " written but not listed");
        } else {
            Fail("unexpected output file: " + name);
        }
    }
    for (const Module1::TextList* list : {&state.icons, &state.thumbnails})
        for (std::string_view name : *list) CHECK(files.count(name) == 1, std::string(name) + " listed but missing");
    CheckIndex(state, files);
}

// The reference's chunk store as the engine keeps it, slot 200 down to slot
// 1 end to end, worked out once per input and compared in one piece. Most
// inputs fill no slot: then the store must be all zeros.
struct ReferenceSlots {
    explicit ReferenceSlots(const Reference& ref) {
        static const Bytes kEmpty(Module1::kChunkSlots * Module1::kChunkSize, 0);
        bytes = kEmpty;
        if (ref.slots.empty()) return;
        filled = kEmpty;
        for (const auto& [n, text] : ref.slots) {
            const Bytes slot = ref.SlotBytes(n);
            std::copy(slot.begin(), slot.end(),
                      filled.begin() + static_cast<std::ptrdiff_t>((Module1::kChunkSlots - n) * Module1::kChunkSize));
        }
        bytes = filled;
    }
    std::span<const std::uint8_t> bytes;
    Bytes filled;
};

void CheckAgainst(const Module1::DecoderState& state, const Files& files, const Reference& ref,
                  const ReferenceSlots& slots, bool cut) {
    CHECK(state.icons == ref.icons, "icon list differs from the reference");
    CHECK(state.thumbnails == ref.thumbnails, "thumbnail list differs from the reference");
    CHECK(state.descriptions == ref.descriptions, "description list differs from the reference");
    CHECK(state.iconCounter == ref.iconCounter, "icon counter differs from the reference");
    CHECK(state.highestChunk == ref.mark, "mark differs from the reference");
    CHECK(state.iconTimes == (cut ? ref.iconTimesCut : ref.iconTimes), "icon times differ from the reference");
    CHECK(state.thumbnailTimes == (cut ? ref.thumbnailTimesCut : ref.thumbnailTimes),
          "thumbnail times differ from the reference");
    std::size_t incomplete = 0;
    for (std::size_t i = 0; i < ref.missing.size(); ++i) {
        CHECK(Module1::MissingChunks(state, i) == ref.missing[i],
              "missing chunks of thumbnail " + std::to_string(i) + " differ from the reference");
        incomplete += !ref.missing[i].empty();
    }
    CHECK(state.missingChunks.size() == incomplete, "incomplete thumbnails counted wrong");
    CHECK(Module1::MissingChunks(state, ref.missing.size()).empty(), "missing chunks past the list");
    for (int n = 0; n <= Module1::kChunkSlots; ++n)
        CHECK(state.chunksReceived[static_cast<std::size_t>(n)] == (n >= 2 && ref.received[static_cast<std::size_t>(n)]),
              "chunk " + std::to_string(n) + " received differs from the reference");
    if (!std::ranges::equal(state.chunks.Run(Module1::kChunkSlots), slots.bytes))
        for (int n = 1; n <= Module1::kChunkSlots; ++n)
            CHECK(std::ranges::equal(state.chunks.Slot(n), slots.bytes.subspan(
                                                               static_cast<std::size_t>(Module1::kChunkSlots - n) *
                                                                   Module1::kChunkSize,
                                                               Module1::kChunkSize)),
                  "chunk slot " + std::to_string(n) + " differs from the reference");
    for (const auto& [name, bytes] : ref.files) {
        const auto it = files.find(name);
        CHECK(it != files.end(), name + " missing");
        CHECK(it->second == bytes, name + " differs from the reference");
    }
    CHECK(files.size() == ref.files.size(), "output holds other files than the reference");
}

// --- Real files -----------------------------------------------------------------

fs::path g_root;  // the temporary folder for the runs on real files

void RemoveRoot() {
    std::error_code ec;
    if (!g_root.empty()) fs::remove_all(g_root, ec);
}

void InitRoot() {
    if (!g_root.empty()) return;
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "kss-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) Fail("can't make a temporary folder under " + base.string());
    g_root = pattern;
    std::atexit(RemoveRoot);
}

// Empties `dir` (made if missing) without removing it.
void Clean(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    for (const auto& entry : fs::directory_iterator(dir, ec)) fs::remove_all(entry.path(), ec);
}

Bytes ReadAll(const fs::path& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) Fail("can't read " + path.string());
    Bytes bytes;
    std::uint8_t block[65536];
    for (std::size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) bytes.insert(bytes.end(), block, block + n);
    std::fclose(f);
    return bytes;
}

void WriteAll(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) Fail("can't write " + path.string());
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) Fail("short write");
    std::fclose(f);
}

Files ListFolder(const fs::path& dir) {
    Files files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        CHECK(entry.is_regular_file() && !entry.is_symlink(), "not a plain file: " + name);
        files.emplace(name, ReadAll(entry.path()));
    }
    return files;
}

// The two parts as recordings of one pass, decoded into a real folder: it
// must hold what the memory held, and nothing may be written beside it.
void CheckOnDisk(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second, const Files& expected) {
    InitRoot();
    const fs::path in = g_root / "in", out = g_root / "out";
    Clean(in);
    Clean(out);
    const fs::path a = in / "a.kss", b = in / "b.kss";
    WriteAll(a, first);
    WriteAll(b, second);
    Module1::DecoderState state;
    state.outputDir = out;
    // Given in the wrong order: the selection is sorted.
    Module1::SetSelectedFiles(state, {b.string(), a.string()});
    Module1::DecodeSelectedFiles(state);
    CHECK(state.status == b.string(), "status text after two files");
    const Files files = ListFolder(out);
    CheckShape(state, files);
    CHECK(files == expected, "the folder differs from what the memory held");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(g_root)) ++entries;
    CHECK(entries == 2, "written beside the output folder");
}

std::size_t g_inputs = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);

    // The cut: the first byte picks a fraction of the input, and the cut
    // moves on to the next FEND (or the end). The first byte is still part
    // of the recording (before the first FEND it is dropped anyway).
    std::size_t cut = size == 0 ? 0 : size * data[0] / 255;
    while (cut < size && data[cut] != Module1::kFend) ++cut;

    Reference ref;
    ref.DecodeFile(input, cut);
    ref.WriteIndex();
    const ReferenceSlots slots(ref);

    // 1. Two streams over one state, the index after each.
    Module1::MemorySink parts;
    {
        Module1::DecoderState state;
        state.sink = &parts;
        Module1::FrameSplitter splitter(state);
        splitter.Feed(input.first(cut));
        splitter.Finish();
        CHECK(Module1::WriteDescriptionIndex(state), "index not written");
        CheckIndex(state, parts.files());
        splitter.Feed(input.subspan(cut));
        splitter.Finish();
        CHECK(Module1::WriteDescriptionIndex(state), "index not written");
        CheckShape(state, parts.files());
        CheckAgainst(state, parts.files(), ref, slots, true);
    }

    // 2. One stream in pieces of 1 to 13 bytes, the index brought up to date
    //    now and then.
    {
        Module1::MemorySink sink;
        Module1::DecoderState state;
        state.sink = &sink;
        Module1::FrameSplitter splitter(state);
        // Every `every` pieces, `every` from the input's last byte: often
        // enough to meet a thumbnail pairing with an earlier description,
        // and at most about 8 times, as each check renders the whole index.
        const std::size_t every = std::max<std::size_t>(size == 0 ? 1 : data[size - 1] % 16 + 1, size / 7 / 8 + 1);
        std::size_t at = 0, piece = 1, pieces = 0;
        while (at < size) {
            const std::size_t n = std::min(piece, size - at);
            splitter.Feed(input.subspan(at, n));
            at += n;
            piece = piece % 13 + 1;
            if (++pieces % every == 0) {
                CHECK(Module1::WriteDescriptionIndex(state), "index not written");
                CheckIndex(state, sink.files());
            }
        }
        splitter.Finish();
        CHECK(Module1::WriteDescriptionIndex(state), "index not written");
        // Once more with nothing new: nothing is written.
        const std::size_t begun = sink.begun();
        CHECK(Module1::WriteDescriptionIndex(state), "index not written");
        CHECK(sink.begun() == begun, "index written again with nothing new");
        CheckShape(state, sink.files());
        CheckAgainst(state, sink.files(), ref, slots, false);
    }

    if (KssFuzzDiskEvery > 0 && g_inputs++ % static_cast<std::size_t>(KssFuzzDiskEvery) == 0)
        CheckOnDisk(input.first(cut), input.subspan(cut), parts.files());
    return 0;
}
