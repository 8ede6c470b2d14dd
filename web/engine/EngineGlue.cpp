// The page's way into the engine: the worker calls these functions, and the
// engine's news comes back through the small JavaScript hooks below, which
// hand it to the worker's handlers (Module.onBatch, onProgress, ...).
//
// Recordings are the worker's File objects, read in pieces, so a recording
// is never held whole. The decode pass reads through PageInput, which asks
// the worker for the next bytes: the worker's reader reads large pieces
// ahead (each read of a File costs a trip to the browser's own process),
// and when the next piece is not there yet the pass waits for it without
// blocking the worker (Asyncify, see InputRead). The merge, which seeks,
// opens and reads them with the C library as on the desktop, from the
// folder the worker mounts them under (emscripten's WORKERFS, File.slice
// and FileReaderSync). Output goes into the engine's MemorySink; each
// picture leaves it for the worker as soon as it is written, so memory holds
// the index and one picture at a time.
#include <emscripten/emscripten.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "Json.h"
#include "Merge.h"
#include "Wording.h"
#include "Module1.h"
#include "OutputSink.h"

// clang-format off
// A batch of news: `news` is `newsSize` bytes of UTF-8 text, pieces of
// JSON, one array of items per line (or nothing). It goes to the page as
// the bytes are (the page decodes it, off the engine's thread). `names` is
// the batch's `count` file names, each ended by a line feed (the engine's
// names hold none), read as one string: a string read from the engine's
// memory costs a call into the browser's text decoder, too much to pay per
// file. `table` gives each file's (address, size), its bytes in the
// engine's memory until the call returns. Each file is copied once, into
// the room the worker gives it (Module.space).
EM_JS(void, ReportBatch, (const char* news, std::size_t newsSize, const char* names, const std::uint32_t* table,
                          std::size_t count), {
    const fileNames = count ? UTF8ToString(names).split('\n') : [];
    const files = [];
    for (let i = 0; i < count; i++) {
        const address = HEAPU32[(table >> 2) + 2 * i];
        const size = HEAPU32[(table >> 2) + 2 * i + 1];
        const bytes = Module.space(size);
        bytes.set(HEAPU8.subarray(address, address + size));
        files.push({ name: fileNames[i], bytes });
    }
    Module.onBatch(newsSize ? HEAPU8.slice(news, news + newsSize) : null, files);
});
EM_JS(void, ReportProgress, (int stage, double done, double total), {
    Module.onProgress(stage, done, total);
});
EM_JS(void, ReportRecording, (int index, const char* path), {
    Module.onRecording(index, UTF8ToString(path));
});
EM_JS(void, ReportMergeSummary, (const char* text), {
    Module.onMergeSummary(UTF8ToString(text));
});
// Whether the worker has a recording of that path; it is read from the start.
EM_JS(bool, InputOpen, (const char* path), {
    return Module.onOpen(UTF8ToString(path));
});
// Up to `size` next bytes of the recording opened last, copied to `buffer`:
// how many (0 at the end), or -1 when the file can't be read. The worker
// gives them at once, or as a promise when it is still reading them (it
// reads ahead while the engine decodes): then the engine's stack is put
// aside (Asyncify) until they come, and the worker's events run meanwhile.
// Everything happens inside handleSleep, which runs it once: when the pass
// resumes, this is called again and gives the bytes that came.
EM_JS(double, InputRead, (std::uint8_t* buffer, double size), {
    return Asyncify.handleSleep((wakeUp) => {
        const got = (bytes) => {
            if (bytes === null) return wakeUp(-1);
            HEAPU8.set(bytes, buffer);
            wakeUp(bytes.length);
        };
        const bytes = Module.onRead(size);
        if (bytes instanceof Promise) bytes.then(got, () => wakeUp(-1));
        else got(bytes);
    });
});
// clang-format on

namespace {

namespace merge = Module1::merge;

std::vector<std::string> recordings;

// A thumbnail's missing chunks: the numbers, and the words every view of
// the program uses for them ("chunk 6 missing"). Nothing for a whole
// picture: the page keeps every picture's facts, and most lack nothing.
void AppendMissing(std::string& out, const std::vector<int>& missing) {
    if (missing.empty()) return;
    out += ",\"missing\":[";
    for (std::size_t i = 0; i < missing.size(); ++i) {
        if (i) out += ',';
        out += std::to_string(missing[i]);
    }
    out += "],\"missingPhrase\":";
    AppendJsonString(out, Module1::MissingChunksPhrase(missing));
}

// What goes to the worker, gathered and sent in batches: one call per
// batch rather than per picture (tens of thousands of small messages cost
// the worker more than the decoding). The items are JSON text that only
// the page reads, in pieces of a few hundred items so that it can take
// them a slice at a time; the files leave the sink as they are (moved, not
// copied) and are copied once, into the memory the worker keeps them in.
class Outbox {
public:
    // Moves file `name` from the sink into the batch. A file written again
    // also gets an item, which tells the page to show it anew (the page
    // learns of a new file from its picture).
    void TakeFile(Module1::MemorySink& sink, std::string_view name) {
        auto& files = sink.files();
        const auto it = files.find(name);
        if (it == files.end()) return;
        auto node = files.extract(it);
        if (!taken_.insert(node.key()).second) {
            Begin("file") += ",\"name\":";
            AppendJsonString(news_, name);
            news_ += '}';
        }
        size_ += node.mapped().size();
        files_.push_back({std::move(node.key()), std::move(node.mapped())});
    }
    // An item of `type`; the caller adds its fields (",\"key\":value...")
    // and the closing brace to what this returns.
    std::string& Begin(const char* type) {
        if (inPiece_ == kPieceItems) {
            news_ += "]\n";
            inPiece_ = 0;
        }
        news_ += inPiece_++ ? ",{\"type\":\"" : "[{\"type\":\"";
        news_ += type;
        news_ += '"';
        return news_;
    }
    void Description(std::size_t index, std::string_view text) {
        Begin("description") += ",\"index\":" + std::to_string(index) + ",\"text\":";
        AppendJsonString(news_, Module1::PrintableText(text));
        news_ += '}';
    }
    void Failure(std::string_view text) {
        Begin("failure") += ",\"text\":";
        AppendJsonString(news_, text);
        news_ += '}';
    }
    // What a recording held, when that is news (RecordingVerdict).
    void Note(std::string_view text) {
        Begin("note") += ",\"text\":";
        AppendJsonString(news_, text);
        news_ += '}';
    }
    // Sends the batch: kNow at once; kDue when a while has passed since the
    // last one or it has grown; kPicture, after each picture, only when it
    // has grown or holds the run's first picture (so that it is seen without
    // delay). The decode pass asks kDue after every block it reads, so the
    // clock is looked at once a block rather than once a picture (each look
    // is a call out of the engine).
    enum When { kPicture, kDue, kNow };
    void Flush(When when) {
        if (inPiece_ == 0 && files_.empty()) return;
        const bool full = size_ >= (8u << 20);
        if (when == kPicture && sent_ && !full) return;
        const auto t = std::chrono::steady_clock::now();
        if (when == kDue && sent_ && !full && t - last_ < std::chrono::milliseconds(200)) return;
        if (inPiece_ > 0) news_ += ']';
        std::string names;
        std::vector<std::uint32_t> table;
        table.reserve(2 * files_.size());
        for (const auto& [name, bytes] : files_) {
            names += name;
            names += '\n';
            table.push_back(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(bytes.data())));
            table.push_back(static_cast<std::uint32_t>(bytes.size()));
        }
        ReportBatch(news_.data(), news_.size(), names.c_str(), table.data(), files_.size());
        news_.clear();
        inPiece_ = 0;
        files_.clear();
        size_ = 0;
        last_ = t;
        sent_ = true;
    }

private:
    static constexpr int kPieceItems = 250;
    std::string news_;
    int inPiece_ = 0;  // items in the piece under way
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files_;
    std::unordered_set<std::string> taken_;  // every file's name taken so far
    std::size_t size_ = 0;  // bytes of the files
    std::chrono::steady_clock::time_point last_;
    bool sent_ = false;
};

// The decode pass's input: the worker's Files, by path.
class PageInput final : public Module1::InputSource {
public:
    int Open(const std::filesystem::path& path) override { return InputOpen(path.c_str()) ? 0 : ENOENT; }
    Result Read(std::uint8_t* buffer, std::size_t size) override {
        Result r;
        const double n = InputRead(buffer, static_cast<double>(size));
        if (n < 0) {
            r.error = EIO;
        } else {
            r.bytes = static_cast<std::size_t>(n);
        }
        r.end = r.error != 0 || r.bytes == 0;
        return r;
    }
    void Close() override {}
};

// What the decode pass does, as it happens: the picture's file and facts
// go to the worker, the file leaves the sink.
class PageListener final : public Module1::DecodeListener {
public:
    PageListener(const Module1::DecoderState& state, Module1::MemorySink& sink, Outbox& out)
        : state_(state), sink_(sink), out_(out) {}

    void ChunkStored(std::string_view, int, int mark, std::span<const std::uint8_t>) override { mark_ = mark; }

    void IconWritten(std::size_t index, std::string_view name, std::int64_t time, bool written,
                     std::size_t /*missingBytes*/) override {
        Picture("icon", index, name, {}, 0, time, written);
    }

    void ThumbnailWritten(std::size_t index, std::string_view name, std::span<const int> missing, std::int64_t time,
                          bool written) override {
        Picture("thumbnail", index, name, std::vector<int>(missing.begin(), missing.end()), mark_, time, written);
    }

    void DescriptionAdded(std::size_t index, std::string_view text) override { out_.Description(index, text); }

    void Failed(const Module1::DecodeFailure& failure) override { out_.Failure(Module1::FailureLine(failure)); }

    void RecordingRead(std::string_view path, const Module1::RecordingFacts& facts) override {
        const std::string verdict = Module1::RecordingVerdict(facts, path.substr(path.find_last_of('/') + 1));
        if (!verdict.empty()) out_.Note(verdict);
    }

private:
    void Picture(const char* kind, std::size_t index, std::string_view name, std::vector<int> missing, int chunks,
                 std::int64_t time, bool written) {
        if (written) out_.TakeFile(sink_, name);
        std::string& json = out_.Begin("picture");
        json += ",\"kind\":\"";
        json += kind;
        json += "\",\"index\":" + std::to_string(index) + ",\"name\":";
        AppendJsonString(json, name);
        json += ",\"time\":";
        AppendJsonString(json, Module1::FormatReceptionTime(time));
        json += ",\"chunks\":" + std::to_string(chunks);
        AppendMissing(json, missing);
        json += ",\"recording\":" + std::to_string(state_.currentFile);
        json += '}';
        out_.Flush(Outbox::kPicture);
    }

    const Module1::DecoderState& state_;
    Module1::MemorySink& sink_;
    Outbox& out_;
    int mark_ = 0;  // the highest-chunk mark after the last chunk stored
};

}  // namespace

extern "C" {

// Adds a recording (a path in the mounted folder) to the next run.
EMSCRIPTEN_KEEPALIVE void kss_add_recording(const char* path) { recordings.emplace_back(path); }

// Decodes the recordings added, as one selection (kss-decode --out).
// Returns how many failures there were.
EMSCRIPTEN_KEEPALIVE int kss_decode() {
    Module1::DecoderState state;
    Module1::MemorySink sink;
    Outbox out;
    PageListener listener(state, sink, out);
    PageInput input;
    state.input = &input;
    state.sink = &sink;
    state.listener = &listener;
    Module1::SetSelectedFiles(state, std::move(recordings));
    recordings.clear();
    // The order the pass reads them in.
    for (std::size_t i = 0; i < state.selectedFiles.size(); ++i)
        ReportRecording(static_cast<int>(i), state.selectedFiles[i].c_str());
    state.progress = [&out](std::size_t file, std::uint64_t bytesRead) {
        ReportProgress(static_cast<int>(file), static_cast<double>(bytesRead), 0);
        out.Flush(Outbox::kDue);
    };
    Module1::DecodeSelectedFiles(state);
    out.TakeFile(sink, Module1::kDescriptionIndexName);
    // What each thumbnail file holds, as kss-decode leaves it beside them.
    // (Pictures leave the sink as they are written, so on the page a later
    // copy of a thumbnail can't be read back and is written as a first one.)
    out.TakeFile(sink, Module1::kChunkMapsName);
    out.Flush(Outbox::kNow);
    return static_cast<int>(state.failureCount);
}

// Merges the recordings added, which the merge takes in the order of their
// names as the decode pass does (the window's merge and kss-decode --merge
// alike). `folder` is how the summary names where the files went.
EMSCRIPTEN_KEEPALIVE int kss_merge(const char* folder) {
    std::vector<std::string> given = std::move(recordings);
    recordings.clear();
    Module1::MemorySink sink;
    merge::MergeOptions options;
    options.progress = [](int stage, std::uint64_t done, std::uint64_t total) {
        ReportProgress(stage, static_cast<double>(done), static_cast<double>(total));
    };
    const merge::MergeResult result = merge::MergeRecordings(std::move(given), sink, options);
    Outbox out;
    for (std::size_t i = 0; i < result.recordings.size(); ++i)
        ReportRecording(static_cast<int>(i), result.recordings[i].c_str());
    for (std::size_t i = 0; i < result.icons.size(); ++i) {
        out.TakeFile(sink, result.icons[i]);
        std::string& json = out.Begin("picture");
        json += ",\"kind\":\"icon\",\"index\":" + std::to_string(i) + ",\"name\":";
        AppendJsonString(json, result.icons[i]);
        json += '}';
        out.Flush(Outbox::kDue);
    }
    for (std::size_t i = 0; i < result.thumbnails.size(); ++i) {
        const merge::MergedThumbnail& t = result.thumbnails[i];
        if (!t.written) continue;
        out.TakeFile(sink, t.name);
        std::string& json = out.Begin("picture");
        json += ",\"kind\":\"thumbnail\",\"index\":" + std::to_string(i) + ",\"name\":";
        AppendJsonString(json, t.name);
        json += ",\"chunks\":" + std::to_string(t.highest);
        AppendMissing(json, t.Missing());
        json += ",\"sources\":[";
        for (int n = 1; n <= t.highest; ++n) {
            if (n > 1) json += ',';
            json += t.source[n] == merge::kNoSource ? "-1" : std::to_string(t.source[n]);
        }
        json += "]}";
        out.Flush(Outbox::kDue);
    }
    for (const auto& [thumbnail, text] : result.descriptions) out.Description(thumbnail, text);
    out.TakeFile(sink, Module1::kDescriptionIndexName);
    const std::vector<std::string> failures = merge::FailureLines(result);
    for (const auto& line : failures) out.Failure(line);
    std::vector<std::string> names;
    for (const auto& path : result.recordings) names.push_back(path.substr(path.find_last_of('/') + 1));
    for (const auto& verdict : merge::RecordingVerdicts(result, names)) out.Note(verdict);
    out.Flush(Outbox::kNow);
    ReportMergeSummary(merge::SummaryText(result, folder, failures, names).c_str());
    return static_cast<int>(failures.size());
}

}  // extern "C"
