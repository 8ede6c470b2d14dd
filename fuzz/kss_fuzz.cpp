// Fuzz target for the whole decode pass.
//
// Every input is a recording. It is decoded four ways, each into its own
// clean output folder under one temporary folder:
//   1. as one file in one pass;
//   2. cut in two at a point chosen by the input, as two files of one pass;
//   3. the same two files as two passes over one decoder state;
//   4. the whole input fed to a FrameSplitter in small pieces of varying
//      size, as a large recording arrives from the 1 MiB reads.
// Ways 2 and 3 fuzz what the decoder state carries across files and passes,
// way 4 the escape and frame state carried across reads.
//
// After each way the checks below must hold; any break aborts, which
// libFuzzer reports as a crash with the input that caused it:
//   - every file in the folder is thumb_description.txt, icon_<decimal>.bmp
//     or thumb_<at most 8 upper-case hex digits>.jpg, and nothing is written
//     beside the output folder;
//   - thumbnails are a multiple of 200 bytes and at most 40,000, icons at
//     most 32,767 bytes, the highest-chunk mark stays within 1..200;
//   - the index holds, for every description in order, the paired thumbnail
//     name (or nothing), " | ", the description's bytes, CR LF;
//   - the lists, the chunk store, the mark and every output file's bytes are
//     exactly what a plain reference decoder gives. The reference works the
//     slow, literal way: it builds each payload's hex text and reads every
//     field with HexToLong from pieces of that text, keeps whole frames and
//     whole chunk texts, so it shares none of the engine's short cuts.
//
// Built without libFuzzer and linked with replay_main.cpp, the same checks
// replay saved inputs (the seeds and every input that once failed) as an
// ordinary test.

#include <stdlib.h>

#include <algorithm>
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

void Check(bool ok, const std::string& what) {
    if (!ok) Fail(what);
}

// --- Folders ------------------------------------------------------------------

fs::path g_root;  // the temporary folder; everything this target writes is in it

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

Files ListFolder(const fs::path& dir) {
    Files files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        Check(entry.is_regular_file() && !entry.is_symlink(), "not a plain file: " + name);
        files[name] = ReadAll(entry.path());
    }
    return files;
}

// What must hold of any decoder state and its output folder, whatever the
// input, without looking at the reference.
void CheckShape(const Module1::DecoderState& state, const Files& files, bool indexWritten) {
    Check(state.highestChunk >= 1 && state.highestChunk <= Module1::kChunkSlots,
          "mark out of range: " + std::to_string(state.highestChunk));
    Check(state.failureCount == 0 && state.failures.empty(),
          "failure recorded: " + (state.failures.empty() ? std::string("?")
                                                         : state.failures[0].path + ": " + state.failures[0].reason));
    Check(state.iconCounter >= 0 && static_cast<std::size_t>(state.iconCounter) == state.icons.size(),
          "icon counter and icon list disagree");
    for (std::size_t i = 0; i < state.icons.size(); ++i)
        Check(state.icons[i] == "icon_" + std::to_string(i + 1) + ".bmp", "icon name " + std::string(state.icons[i]));
    for (std::string_view name : state.thumbnails) Check(IsThumbnailName(name), "thumbnail name " + std::string(name));

    for (const auto& [name, bytes] : files) {
        if (name == Module1::kDescriptionIndexName) continue;
        if (IsIconName(name)) {
            Check(bytes.size() <= 32767, name + " too large");
            Check(std::find(state.icons.begin(), state.icons.end(), name) != state.icons.end(),
                  name + " written but not listed");
        } else if (IsThumbnailName(name)) {
            Check(bytes.size() % 200 == 0 && bytes.size() >= 200 && bytes.size() <= 40000,
                  name + " has size " + std::to_string(bytes.size()));
            Check(std::find(state.thumbnails.begin(), state.thumbnails.end(), name) != state.thumbnails.end(),
                  name + " written but not listed");
        } else {
            Fail("unexpected file in the output folder: " + name);
        }
    }
    for (const Module1::TextList* list : {&state.icons, &state.thumbnails})
        for (std::string_view view : *list) {
            const std::string name(view);
            Check(files.count(name) == 1, name + " listed but missing");
        }

    const auto index = files.find(std::string(Module1::kDescriptionIndexName));
    Check(indexWritten == (index != files.end()), "index file presence");
    if (index == files.end()) return;
    std::string expected;
    for (std::size_t i = 0; i < state.descriptions.size(); ++i) {
        if (i < state.thumbnails.size()) expected += state.thumbnails[i];
        expected += " | ";
        expected += state.descriptions[i];
        expected += "\r\n";
    }
    Check(std::string(index->second.begin(), index->second.end()) == expected, "index content");
}

void CheckAgainst(const Module1::DecoderState& state, const Files& files, Reference& ref, bool withIndex) {
    Check(state.icons == ref.icons, "icon list differs from the reference");
    Check(state.thumbnails == ref.thumbnails, "thumbnail list differs from the reference");
    Check(state.descriptions == ref.descriptions, "description list differs from the reference");
    Check(state.iconCounter == ref.iconCounter, "icon counter differs from the reference");
    Check(state.highestChunk == ref.mark, "mark differs from the reference");
    for (int n = 1; n <= Module1::kChunkSlots; ++n) {
        const auto slot = state.chunks.Slot(n);
        const bool same = ref.slots.count(n)
            ? std::ranges::equal(slot, ref.SlotBytes(n))
            : std::ranges::all_of(slot, [](std::uint8_t b) { return b == 0; });
        Check(same, "chunk slot " + std::to_string(n) + " differs from the reference");
    }
    Files expected = ref.files;
    if (!withIndex) expected.erase(std::string(Module1::kDescriptionIndexName));
    for (const auto& [name, bytes] : expected) {
        const auto it = files.find(name);
        Check(it != files.end(), name + " missing");
        Check(it->second == bytes, name + " differs from the reference");
    }
    Check(files.size() == expected.size(), "output folder holds other files than the reference");
}

void CheckRootHoldsOnly(std::initializer_list<const char*> names) {
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(g_root)) {
        const std::string name = entry.path().filename().string();
        Check(std::find_if(names.begin(), names.end(), [&](const char* n) { return name == n; }) != names.end(),
              "written beside the output folder: " + name);
        ++count;
    }
    Check(count <= names.size(), "temporary folder");
}

Module1::DecoderState FreshState(const char* out) {
    Module1::DecoderState state;
    state.outputDir = g_root / out;
    Clean(state.outputDir);
    return state;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    InitRoot();
    const std::span<const std::uint8_t> input(data, size);
    const fs::path in = g_root / "in";
    Clean(in);
    const fs::path whole = in / "whole.kss", first = in / "a.kss", second = in / "b.kss";

    // The cut: the first byte picks a fraction of the input. It is still
    // part of the recording (before the first FEND it is dropped anyway).
    const std::size_t cut = size == 0 ? 0 : size * data[0] / 255;
    WriteAll(whole, input);
    WriteAll(first, input.first(cut));
    WriteAll(second, input.subspan(cut));

    // 1. One file, one pass.
    Reference ref;
    ref.DecodeFile(input);
    ref.WriteIndex();
    {
        Module1::DecoderState state = FreshState("out1");
        Module1::SetSelectedFiles(state, {whole.string()});
        Module1::DecodeSelectedFiles(state);
        Check(state.status == whole.string(), "status text");
        const Files files = ListFolder(state.outputDir);
        CheckShape(state, files, true);
        CheckAgainst(state, files, ref, true);
    }

    // 2 and 3. Two files in one pass, and the same two files in two passes.
    Reference split;
    split.DecodeFile(input.first(cut));
    split.WriteIndex();
    split.DecodeFile(input.subspan(cut));
    split.WriteIndex();
    {
        Module1::DecoderState state = FreshState("out2");
        // Given in the wrong order: the selection is sorted.
        Module1::SetSelectedFiles(state, {second.string(), first.string()});
        Module1::DecodeSelectedFiles(state);
        Check(state.status == second.string(), "status text after two files");
        const Files files = ListFolder(state.outputDir);
        CheckShape(state, files, true);
        CheckAgainst(state, files, split, true);
    }
    {
        Module1::DecoderState state = FreshState("out3");
        Module1::SetSelectedFiles(state, {first.string()});
        Module1::DecodeSelectedFiles(state);
        CheckShape(state, ListFolder(state.outputDir), true);
        Module1::SetSelectedFiles(state, {second.string()});
        Module1::DecodeSelectedFiles(state);
        Check(state.selectedFiles.size() == 1, "selection replaced");
        const Files files = ListFolder(state.outputDir);
        CheckShape(state, files, true);
        CheckAgainst(state, files, split, true);
    }

    // 4. The whole input in pieces of 1 to 13 bytes.
    {
        Module1::DecoderState state = FreshState("out4");
        Module1::FrameSplitter splitter(state);
        std::size_t at = 0, piece = 1;
        while (at < size) {
            const std::size_t n = std::min(piece, size - at);
            splitter.Feed(input.subspan(at, n));
            at += n;
            piece = piece % 13 + 1;
        }
        splitter.Finish();
        const Files files = ListFolder(state.outputDir);
        CheckShape(state, files, false);
        CheckAgainst(state, files, ref, false);
    }

    CheckRootHoldsOnly({"in", "out1", "out2", "out3", "out4"});
    return 0;
}
