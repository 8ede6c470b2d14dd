#include "KissReader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>

#include "FieldReads.h"
#include "System.h"
#include "OutputFiles.h"

namespace Module1 {

// --- Frame splitting --------------------------------------------------------

namespace {
constexpr std::size_t kReceptionTimeBytes = 8;

}  // namespace

void FrameBuffer::AppendByte(std::uint8_t byte) {
    if (length_ < frame_.size()) frame_[length_] = byte;
    if (length_ <= frame_.size()) ++length_;  // one past full means "more"
}

// Un-escapes [begin, end), a piece of one frame's body that holds no FEND.
// Runs without FESC are copied whole; only what a field can reach is kept.
void FrameBuffer::Append(const std::uint8_t* p, const std::uint8_t* end) {
    while (p < end) {
        if (escPending_) {
            escPending_ = false;
            const std::uint8_t b = *p;
            if (b == kTfend || b == kTfesc) {
                AppendByte(b == kTfend ? kFend : kFesc);
                ++p;
                continue;
            }
            // FESC followed by anything else stays; the next byte is looked
            // at afresh (it may itself be a FESC that starts a pair).
            AppendByte(kFesc);
        }
        if (length_ > frame_.size()) {
            // Full: later bytes can't change the frame. A FESC at the very
            // end still has to be remembered, but only to keep the frame
            // non-empty, which it already is.
            return;
        }
        const auto* esc = static_cast<const std::uint8_t*>(std::memchr(p, kFesc, static_cast<std::size_t>(end - p)));
        const std::uint8_t* runEnd = esc ? esc : end;
        const std::size_t run = static_cast<std::size_t>(runEnd - p);
        if (run > 0) {
            const std::size_t room = frame_.size() - std::min(length_, frame_.size());
            const std::size_t n = std::min(run, room);
            std::memcpy(frame_.data() + length_, p, n);
            length_ += n;
            if (run > n) length_ = frame_.size() + 1;
        }
        if (!esc) return;
        escPending_ = true;
        p = esc + 1;
    }
}

std::span<const std::uint8_t> FrameBuffer::End() {
    if (escPending_) {  // a FESC that ends the frame stays as it is
        escPending_ = false;
        AppendByte(kFesc);
    }
    const std::size_t kept = std::min(length_, frame_.size());
    length_ = 0;
    return {frame_.data(), kept};
}

// --- The one reader -----------------------------------------------------------

void KissReader::Feed(std::span<const std::uint8_t> bytes, FrameHandler& handler) {
    const std::uint8_t* const begin = bytes.data();
    const std::uint8_t* p = begin;
    const std::uint8_t* const end = p + bytes.size();
    const std::uint64_t base = position_;
    position_ += bytes.size();
    while (p < end) {
        const auto* fend = static_cast<const std::uint8_t*>(std::memchr(p, kFend, static_cast<std::size_t>(end - p)));
        if (!started_) {
            // Before the first FEND: the tail of a frame we never saw begin.
            handler.Outside(static_cast<std::uint64_t>((fend ? fend : end) - p));
            if (!fend) return;
            started_ = true;
            p = fend + 1;
            bodyStart_ = base + static_cast<std::uint64_t>(p - begin);
            continue;
        }
        frame_.Append(p, fend ? fend : end);
        if (!fend) return;
        EndFrame(handler);
        if (handler.Stopped()) return;
        p = fend + 1;
        bodyStart_ = base + static_cast<std::uint64_t>(p - begin);
    }
}

void KissReader::EndFrame(FrameHandler& handler) {
    const std::span<const std::uint8_t> frame = frame_.End();
    if (frame.empty()) return;
    if (frame[0] == kCommandNotDecoded) {
        const bool time = frame.size() == 1 + kReceptionTimeBytes;
        if (time) {
            std::uint64_t ms = 0;
            for (std::size_t i = 1; i <= kReceptionTimeBytes; ++i) ms = ms << 8 | frame[i];
            time_ = static_cast<std::int64_t>(ms);
        }
        handler.NotDecoded(time);
        return;
    }
    // A stop drops this frame and every later one.
    if (handler.Stopped()) return;
    handler.Frame({bodyStart_, frame.subspan(1), time_});
}

void KissReader::Finish(FrameHandler& handler, std::uint64_t offset) {
    if (started_) EndFrame(handler);
    Restart(offset);
}

void KissReader::Restart(std::uint64_t offset) {
    started_ = false;
    frame_.Clear();
    time_ = kNoTime;
    position_ = offset;
}

// --- Decoding a stream ---------------------------------------------------------

void FrameDecoding::Frame(const KissFrame& frame) {
    state_.receptionTime = frame.time;
    const FrameKind kind = fields::KindOf(frame.payload);
    ++facts_.Frames(kind);
    if (state_.listener) state_.listener->FrameRead(kind);
    DecodeFrame(state_, frame.payload);
}

void FrameDecoding::NotDecoded(bool time) {
    const FrameKind kind = time ? FrameKind::ReceptionTime : FrameKind::NotDecoded;
    ++facts_.Frames(kind);
    if (state_.listener) state_.listener->FrameRead(kind);
}

FrameSplitter::FrameSplitter(DecoderState& state, Stream kind) : state_(state), decoding_(state) {
    if (kind == Stream::Live) {
        live_ = std::make_unique<LiveStream>();
        live_->number = state.streamCopies.NewStream();
    }
}

namespace {

// The state decodes `stream`'s frames while it lives.
class Decoding {
public:
    Decoding(DecoderState& state, LiveStream* stream) : state_(state) { state.stream = stream; }
    ~Decoding() { state_.stream = nullptr; }
    Decoding(const Decoding&) = delete;
    Decoding& operator=(const Decoding&) = delete;

private:
    DecoderState& state_;
};

}  // namespace

void FrameSplitter::Feed(std::span<const std::uint8_t> bytes) {
    const Decoding decoding(state_, live_.get());
    reader_.Feed(bytes, decoding_);
}

void FrameSplitter::Finish() {
    const Decoding decoding(state_, live_.get());
    reader_.Finish(decoding_);
    // Times belong to their stream.
    state_.receptionTime = kNoTime;
}

// --- Files and the pass -----------------------------------------------------

namespace {

constexpr std::size_t kReadBlock = 1 << 20;
// What FrameFetcher reads at a time: a chunk frame takes some 230 bytes,
// so one window holds a whole thumbnail's chunks.
constexpr std::size_t kFetchWindow = 64 * 1024;
// What it reads after a seek.
constexpr std::size_t kFetchJump = 4 * 1024;

// Reads a file with the C library, unbuffered, a whole block per call.
class FileInput final : public InputSource {
public:
    ~FileInput() override { Close(); }
    int Open(const std::filesystem::path& path) override {
        Close();
        errno = 0;
        file_ = OpenForReading(path);
        if (!file_) return errno ? errno : EIO;
        std::setvbuf(file_, nullptr, _IONBF, 0);
        return 0;
    }
    Result Read(std::uint8_t* buffer, std::size_t size) override {
        Result r;
        r.bytes = std::fread(buffer, 1, size, file_);
        if (r.bytes < size) {
            // Taken now: decoding what was read writes files, which sets errno.
            if (std::ferror(file_)) r.error = errno ? errno : EIO;
            r.end = r.error != 0 || std::feof(file_);
        }
        return r;
    }
    int Seek(std::uint64_t offset) override { return SeekTo(file_, offset); }
    void Close() override {
        if (file_) std::fclose(file_);
        file_ = nullptr;
    }

private:
    std::FILE* file_ = nullptr;
};

// Closes the input on every path out.
struct InputCloser {
    void operator()(InputSource* input) const { input->Close(); }
};

// Takes the first data frame a reader hands over and stops it there.
class FirstFrame final : public FrameHandler {
public:
    explicit FirstFrame(const std::atomic<bool>* stop) : stop_(stop) {}
    void Frame(const KissFrame& frame) override {
        frame_ = frame;
        got_ = true;
    }
    bool Stopped() const override { return got_ || StopAsked(); }
    bool StopAsked() const { return stop_ && stop_->load(std::memory_order_relaxed); }
    bool got() const { return got_; }
    const KissFrame& frame() const { return frame_; }

private:
    const std::atomic<bool>* stop_;
    KissFrame frame_;
    bool got_ = false;
};

}  // namespace

std::unique_ptr<InputSource> MakeFileInput() { return std::make_unique<FileInput>(); }

int ReadRecording(InputSource& input, const std::filesystem::path& path, FrameHandler& handler,
                  const std::function<void(int error)>& readFailed,
                  const std::function<void(std::uint64_t bytesRead)>& progress) {
    if (const int error = input.Open(path); error != 0) return error;
    const std::unique_ptr<InputSource, InputCloser> closer(&input);
    const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[kReadBlock]);
    const auto reader = std::make_unique<KissReader>();
    std::uint64_t bytesRead = 0;
    for (;;) {
        const InputSource::Result r = input.Read(block.get(), kReadBlock);
        // A folder opens like a file and only its reads fail: it is a
        // recording that can't be opened, and nothing is decoded or
        // written. (Found by its first read rather than a look beforehand:
        // one system call less for every recording of a long selection.)
        if (r.error == EISDIR && bytesRead == 0 && r.bytes == 0) return EISDIR;
        if (r.bytes > 0) reader->Feed(std::span<const std::uint8_t>(block.get(), r.bytes), handler);
        bytesRead += r.bytes;
        if (progress) progress(bytesRead);
        if (handler.Stopped()) break;
        // A read error ends the file as if it ended here; what was read is
        // still handed over.
        if (r.error != 0) readFailed(r.error);
        if (r.end) break;
    }
    reader->Finish(handler);
    return 0;
}

bool DecodeKISSFile(DecoderState& state, const std::filesystem::path& path) {
    std::unique_ptr<InputSource> fileInput;
    if (!state.input) fileInput = MakeFileInput();
    InputSource& input = state.input ? *state.input : *fileInput;
    FrameDecoding decoding(state);
    const std::string name = Utf8Of(path);
    const auto failed = [&](int error) { RecordFailure(state, name, ErrorText(error)); };
    RecordingFacts& facts = decoding.facts();
    const std::size_t pictures = state.icons.size() + state.thumbnails.size();
    const std::size_t descriptions = state.descriptions.size();
    const auto progress = [&](std::uint64_t bytesRead) {
        facts.bytes = bytesRead;
        if (state.progress) state.progress(state.currentFile, bytesRead);
    };
    const int error = ReadRecording(input, path, decoding, failed, progress);
    // Times belong to their stream.
    state.receptionTime = kNoTime;
    if (error != 0) {
        failed(error);
        return false;
    }
    if (state.listener && !StopRequested(state)) {
        facts.read = true;
        facts.pictures = state.icons.size() + state.thumbnails.size() - pictures;
        facts.descriptions = state.descriptions.size() - descriptions;
        state.listener->RecordingRead(name, facts);
    }
    return true;
}

// --- Frames read back ----------------------------------------------------------

FrameFetcher::FrameFetcher(InputSource& input, const std::atomic<bool>* stop)
    : input_(input), stop_(stop), window_(new std::uint8_t[kFetchWindow]) {}

FrameFetcher::~FrameFetcher() = default;

bool FrameFetcher::Fetch(std::uint64_t offset, std::span<const std::uint8_t>& payload, int& error) {
    error = 0;
    payload = {};
    // A body starts after its FEND: the reader starts there, as it would
    // at the start of a stream.
    if (offset == 0) return false;
    std::uint64_t at = offset - 1;
    FirstFrame first(stop_);
    reader_.Restart(at);
    for (;;) {
        if (at < windowStart_ || at >= windowStart_ + windowLength_) {
            if (windowAtEnd_ && at >= windowStart_ + windowLength_) break;
            // A frame a little further on is read up to by reading on; a
            // jump seeks and reads a little, since frames wanted after a jump
            // are often alone (a chunk another recording lacked).
            std::size_t size = kFetchWindow;
            if (windowLength_ == 0 || at < filePosition_ || at - filePosition_ >= kFetchWindow) {
                if ((error = input_.Seek(at)) != 0) return false;
                filePosition_ = at;
                size = kFetchJump;
            }
            const std::uint64_t start = filePosition_;
            std::size_t got = 0;
            bool end = false;
            while (got < size && !end) {
                if (first.StopAsked()) return false;
                const InputSource::Result r = input_.Read(window_.get() + got, size - got);
                got += r.bytes;
                end = r.end;
                if (r.error != 0) {
                    error = r.error;
                    windowLength_ = 0;
                    filePosition_ += got;
                    return false;
                }
            }
            windowStart_ = start;
            windowLength_ = got;
            windowAtEnd_ = end;
            filePosition_ = start + got;
            if (got == 0) break;
            if (at >= filePosition_) continue;  // not there yet: read on
        }
        const std::size_t from = static_cast<std::size_t>(at - windowStart_);
        reader_.Feed(std::span<const std::uint8_t>(window_.get() + from, windowLength_ - from), first);
        at = windowStart_ + windowLength_;
        if (first.got()) break;
        if (first.StopAsked()) return false;
    }
    // A frame cut off by the end of the file counts with what was read.
    if (!first.got()) reader_.Finish(first);
    if (!first.got()) return false;
    payload = first.frame().payload;
    return true;
}

void DecodeSelectedFiles(DecoderState& state) {
    state.failures.clear();
    state.failureCount = 0;
    state.conflicts.clear();
    state.conflictCount = 0;
    const std::size_t count = state.selectedFiles.size();
    for (std::size_t i = 0; i < count && !StopRequested(state); ++i) {
        state.status = state.selectedFiles[i];
        state.currentFile = i;
        // A recording that can't be opened changed nothing: go on. One that
        // was stopped part way still gets the index for what was decoded.
        // Between recordings the index is kept fresh where that is cheap;
        // the pass ends with it whole and up to date.
        if (DecodeKISSFile(state, PathFromUtf8(state.selectedFiles[i]))) WriteDescriptionIndex(state, IndexWrite::WhenCheap);
    }
    if (DescriptionIndexDeferred(state)) WriteDescriptionIndex(state);
}

}  // namespace Module1
