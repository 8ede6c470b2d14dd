// Fuzz target for the whole decoder: framing, frame decoding, thumbnails,
// reception times, missing chunks and the description index.
//
// Every input is a recording. The reference decoder (HexTextReference.h)
// decodes it once, the engine once, writing into a sink that compares every
// picture with the reference's as it arrives and keeps nothing but the
// index, so that no input costs a single file-system call, nor a copy of a
// picture.
//
// The engine sees the input cut in two at a FEND the input chooses (or not
// at all, when there is none after the point chosen), as two files of one
// pass over one decoder state: the first fed whole, as one large read gives
// it, the second in pieces of 1 to 13 bytes, as a network session delivers
// it, with the index brought up to date after the first and every few
// pieces of the second, as a live session does at any moment. So one input
// fuzzes what the decoder state carries from file to file, the long runs of
// a large read, the escape and frame state carried across pieces and the
// index brought up to date at arbitrary moments; the
// fuzzer moves the cut to weigh one against the other. The cut sits right
// before a FEND, where splitting changes no frame (only the reception
// times, which don't pass from one file to the next).
//
// Every so many inputs (every input when replaying), the input also runs on
// real files: the two parts are written as recordings and decoded by
// DecodeSelectedFiles into a real folder, which must then hold exactly what
// the reference wrote.
//
// After the decoding these must hold; any break aborts, which libFuzzer reports
// as a crash with the input that caused it:
//   - every file is thumb_description.txt, icon_<decimal>.bmp or
//     thumb_<at most 8 upper-case hex digits>.jpg, and each listed picture
//     was written;
//   - thumbnails are a multiple of 200 bytes and at most 40,000, icons at
//     most 32,767 bytes, the highest-chunk mark stays within 1..200;
//   - the index holds, for every description in order, the paired thumbnail
//     name (or nothing), " | ", the description's bytes, CR LF, whenever it
//     was last brought up to date;
//   - the pictures are written in the reference's order, with its names and
//     its bytes, and none is left out;
//   - the lists, the chunk store, the mark, the reception times and the
//     missing chunks of every thumbnail are exactly what the reference gives.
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
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "HexTextReference.h"
#include "Module1.h"

// How often the input also runs on real files: every this many inputs. The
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

// Digits of a decimal number without a leading zero, as a value; 0 when
// they aren't.
std::size_t Decimal(std::string_view digits) {
    if (digits.empty() || digits.size() > 9 || digits[0] == '0') return 0;
    std::size_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value;
}

// The number of icon_<number>.bmp, or 0 when `name` is no icon name.
std::size_t IconNumber(std::string_view name) {
    if (!name.starts_with("icon_") || !name.ends_with(".bmp")) return 0;
    return Decimal(name.substr(5, name.size() - 9));
}

bool IsThumbnailName(std::string_view name) {
    if (!name.starts_with("thumb_") || !name.ends_with(".jpg")) return false;
    const std::string_view digits = name.substr(6, name.size() - 10);
    if (digits.size() > 8) return false;
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// An output sink that keeps only the index. Every picture the engine
// writes must be the next one the reference wrote, and is compared byte for
// byte as it arrives, so a picture costs no copy and no allocation however
// large it is declared. The index is kept whole, as a file would be, since
// the engine appends new lines to it.
class CheckingSink final : public Module1::OutputSink {
public:
    explicit CheckingSink(const Reference& ref) : ref_(ref) {}

    void Begin(std::string_view name, std::uint64_t appendAt) override {
        ++begun_;
        open_ = nullptr;
        // The chunk maps say what the files hold; this sink can't read a
        // picture back (OutputSink::ReadBack), so every copy of a thumbnail
        // is written as a first one, as the reference writes it.
        writingMap_ = name == Module1::kChunkMapsName;
        if (writingMap_) {
            CHECK(appendAt == 0, "the chunk maps appended to");
            return;
        }
        writingIndex_ = name == Module1::kDescriptionIndexName;
        if (writingIndex_) {
            // Lines are only ever added to the index as it was left, or it
            // is written anew.
            CHECK(appendAt == 0 || (hasIndex_ && appendAt == index_.size()),
                  "index appended to at " + std::to_string(appendAt) + " but it holds " +
                      std::to_string(index_.size()) + " bytes");
            if (appendAt == 0) index_.clear();
            hasIndex_ = true;
            return;
        }
        CHECK(appendAt == 0, "a picture appended to: " + std::string(name));
        CHECK(next_ < ref_.writes.size(), "wrote a picture the reference did not: " + std::string(name));
        open_ = &ref_.writes[next_++];
        CHECK(name == open_->name, "wrote " + std::string(name) + " where the reference wrote " + open_->name);
        at_ = 0;
    }
    void Write(std::span<const std::uint8_t> bytes) override { Add(bytes.data(), bytes.size()); }
    void WriteZeros(std::size_t count) override { Add(nullptr, count); }
    int End() override {
        if (open_) CHECK(at_ == open_->size, open_->name + " shorter than the reference's");
        open_ = nullptr;
        writingIndex_ = false;
        writingMap_ = false;
        return 0;
    }
    std::int64_t SizeOf(std::string_view name) override {
        // The engine asks only for the index, to see whether someone else
        // changed it.
        CHECK(name == Module1::kDescriptionIndexName, "size asked of " + std::string(name));
        return hasIndex_ ? static_cast<std::int64_t>(index_.size()) : -1;
    }
    std::string Describe(std::string_view name) const override { return std::string(name); }

    // Whether the index holds what the state's lists give now.
    void CheckIndex(const Module1::DecoderState& state) const {
        CHECK(hasIndex_, "index missing");
        CHECK(index_ == reference::IndexText(state.thumbnails, state.descriptions), "index content");
    }
    // Every picture the reference wrote has been written.
    void CheckAllWritten() const {
        CHECK(next_ == ref_.writes.size(), "pictures missing: " + std::to_string(ref_.writes.size() - next_));
    }
    std::size_t begun() const { return begun_; }

private:
    // `n` more bytes of the file begun last: `bytes`, or zeros when null.
    void Add(const std::uint8_t* bytes, std::size_t n) {
        if (writingMap_) return;
        if (writingIndex_) {
            if (bytes)
                index_.append(reinterpret_cast<const char*>(bytes), n);
            else
                index_.append(n, '\0');
            return;
        }
        CHECK(open_, "written outside a file");
        CHECK(n <= open_->size - at_, open_->name + " longer than the reference's");
        CHECK(open_->Matches(at_, bytes, n),
              open_->name + (bytes ? " differs from the reference" : ": zeros where the reference has bytes"));
        at_ += n;
    }

    const Reference& ref_;
    std::size_t next_ = 0;  // the reference's next write
    const reference::Written* open_ = nullptr;
    std::size_t at_ = 0;
    bool writingIndex_ = false;
    bool writingMap_ = false;
    bool hasIndex_ = false;
    std::string index_;
    std::size_t begun_ = 0;
};

// What must hold of any decoder state after a whole stream, without looking
// at the reference.
void CheckState(const Module1::DecoderState& state) {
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
}

// What must hold of the pictures written, whatever the input. The engine's
// writes are the reference's, checked as they happened, so this looks at
// the reference's: the i-th icon written is icon_<i>.bmp and the i-th in the
// icon list, the j-th thumbnail written the j-th in the thumbnail list, and
// every picture has a size the format allows.
void CheckOutputShape(const Reference& ref) {
    std::size_t icons = 0, thumbnails = 0;
    for (const reference::Written& w : ref.writes) {
        const std::string& name = w.name;
        if (const std::size_t number = IconNumber(name)) {
            CHECK(number == ++icons, name + " written out of turn");
            CHECK(icons <= ref.icons.size() && ref.icons[icons - 1] == name, name + " written but not listed");
            CHECK(w.size <= 32767, name + " too large");
        } else if (IsThumbnailName(name)) {
            CHECK(thumbnails < ref.thumbnails.size() && ref.thumbnails[thumbnails++] == name,
                  name + " written but not listed");
            CHECK(w.size % 200 == 0 && w.size >= 200 && w.size <= 40000,
                  name + " has size " + std::to_string(w.size));
        } else {
            Fail("unexpected output file: " + name);
        }
    }
    CHECK(icons == ref.icons.size() && thumbnails == ref.thumbnails.size(), "listed but not written");
}

// The reference's chunk store as the engine keeps it, slot 200 down to slot
// 1 end to end, worked out once per input and compared in one piece. Most
// inputs fill no slot: then the store must be all zeros.
struct ReferenceSlots {
    explicit ReferenceSlots(const Reference& ref) {
        static const Bytes kEmpty(Module1::kChunkSlots * Module1::kChunkSize, 0);
        bytes = kEmpty;
        if (ref.filled.none()) return;
        filled = kEmpty;
        for (int n = 1; n <= Module1::kChunkSlots; ++n)
            Reference::AppendDataBytes(
                ref.Slot(n), 1,
                filled.data() + static_cast<std::size_t>(Module1::kChunkSlots - n) * Module1::kChunkSize,
                Module1::kChunkSize);
        bytes = filled;
    }
    std::span<const std::uint8_t> bytes;
    Bytes filled;
};

void CheckAgainst(const Module1::DecoderState& state, const CheckingSink& sink, const Reference& ref) {
    const ReferenceSlots slots(ref);
    sink.CheckAllWritten();
    CHECK(state.icons == ref.icons, "icon list differs from the reference");
    CHECK(state.thumbnails == ref.thumbnails, "thumbnail list differs from the reference");
    CHECK(state.descriptions == ref.descriptions, "description list differs from the reference");
    CHECK(state.iconCounter == ref.iconCounter, "icon counter differs from the reference");
    CHECK(state.highestChunk == ref.mark, "mark differs from the reference");
    CHECK(state.iconTimes == ref.iconTimesCut, "icon times differ from the reference");
    CHECK(state.thumbnailTimes == ref.thumbnailTimesCut, "thumbnail times differ from the reference");
    // The thumbnails that lacked chunks lack the same ones; as many are
    // incomplete as there, so all others are complete.
    std::size_t incomplete = 0;
    for (std::size_t i = 0; i < ref.missing.size(); ++i) {
        if (ref.missing[i].empty()) continue;
        CHECK(Module1::MissingChunks(state, i) == ref.missing[i],
              "missing chunks of thumbnail " + std::to_string(i) + " differ from the reference");
        ++incomplete;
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
// Both read pictures back, so a later copy of a thumbnail is merged into
// its file in both (ChunkMaps.h); with no identifier twice, that is what
// the reference wrote.
void CheckOnDisk(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second, const Files& reference) {
    InitRoot();
    const fs::path in = g_root / "in", out = g_root / "out";
    Clean(in);
    Clean(out);
    const fs::path a = in / "a.kss", b = in / "b.kss";
    WriteAll(a, first);
    WriteAll(b, second);
    Module1::MemorySink memory;
    Module1::DecoderState inMemory;
    inMemory.sink = &memory;
    Module1::SetSelectedFiles(inMemory, {a.string(), b.string()});
    Module1::DecodeSelectedFiles(inMemory);
    Files expected = memory.files();
    const auto map = expected.find(Module1::kChunkMapsName);
    if (map != expected.end()) {
        Files pictures = expected;
        pictures.erase(std::string(Module1::kChunkMapsName));
        const bool repeated = std::set(inMemory.thumbnails.begin(), inMemory.thumbnails.end()).size() <
                              inMemory.thumbnails.size();
        CHECK(repeated || pictures == reference, "the memory differs from what the reference wrote");
    } else {
        CHECK(expected == reference, "the memory differs from what the reference wrote");
    }

    Module1::DecoderState state;
    state.outputDir = out;
    // Given in the wrong order: the selection is sorted.
    Module1::SetSelectedFiles(state, {b.string(), a.string()});
    Module1::DecodeSelectedFiles(state);
    CHECK(state.status == b.string(), "status text after two files");
    CheckState(state);
    CHECK(ListFolder(out) == expected, "the folder differs from what the memory held");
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
    CheckOutputShape(ref);

    CheckingSink sink(ref);
    Module1::DecoderState state;
    state.sink = &sink;
    Module1::FrameSplitter splitter(state);

    // The first file, whole.
    splitter.Feed(input.first(cut));
    splitter.Finish();
    CHECK(Module1::WriteDescriptionIndex(state), "index not written");
    sink.CheckIndex(state);

    // The second, in pieces, the index brought up to date every `every`
    // pieces, `every` from the input's last byte: often enough to meet a
    // thumbnail pairing with an earlier description, and at most about 8
    // times, as each check renders the whole index.
    const std::span<const std::uint8_t> second = input.subspan(cut);
    const std::size_t every =
        std::max<std::size_t>(size == 0 ? 1 : data[size - 1] % 16 + 1, second.size() / 7 / 8 + 1);
    std::size_t at = 0, piece = 1, pieces = 0;
    while (at < second.size()) {
        const std::size_t n = std::min(piece, second.size() - at);
        splitter.Feed(second.subspan(at, n));
        at += n;
        piece = piece % 13 + 1;
        if (++pieces % every == 0) {
            CHECK(Module1::WriteDescriptionIndex(state), "index not written");
            sink.CheckIndex(state);
        }
    }
    splitter.Finish();
    CHECK(Module1::WriteDescriptionIndex(state), "index not written");
    // Once more with nothing new: nothing is written.
    const std::size_t begun = sink.begun();
    CHECK(Module1::WriteDescriptionIndex(state), "index not written");
    CHECK(sink.begun() == begun, "index written again with nothing new");
    sink.CheckIndex(state);
    CheckState(state);
    CheckAgainst(state, sink, ref);

    if (KssFuzzDiskEvery > 0 && g_inputs++ % static_cast<std::size_t>(KssFuzzDiskEvery) == 0) {
        ref.WriteIndex();
        CheckOnDisk(input.first(cut), input.subspan(cut), ref.FinalFiles());
    }
    return 0;
}
