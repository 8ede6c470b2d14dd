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

FrameKind KindOf(std::span<const std::uint8_t> payload) {
    switch (fields::Byte(payload, fields::kTypeByte)) {
        case fields::kTypeIcon: return FrameKind::Icon;
        case fields::kTypeThumbnailChunk: return FrameKind::ThumbnailChunk;
        case fields::kTypeDescription: return FrameKind::Description;
        default: return FrameKind::OtherData;
    }
}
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

FrameSplitter::FrameSplitter(DecoderState& state) : state_(state) {}

void FrameSplitter::EndFrame() {
    const std::span<const std::uint8_t> frame = frame_.End();
    const std::size_t kept = frame.size();
    if (kept == 0) return;
    if (frame[0] == kCommandNotDecoded) {
        if (state_.listener)
            state_.listener->FrameRead(kept == 1 + kReceptionTimeBytes ? FrameKind::ReceptionTime : FrameKind::NotDecoded);
        if (kept == 1 + kReceptionTimeBytes) {
            std::uint64_t ms = 0;
            for (std::size_t i = 1; i <= kReceptionTimeBytes; ++i) ms = ms << 8 | frame[i];
            time_ = static_cast<std::int64_t>(ms);
        }
        return;
    }
    // A stop request drops this frame and every later one.
    if (StopRequested(state_)) return;
    state_.receptionTime = time_;
    const std::span<const std::uint8_t> payload = frame.subspan(1);
    if (state_.listener) state_.listener->FrameRead(KindOf(payload));
    DecodeFrame(state_, payload);
}

void FrameSplitter::Feed(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* p = bytes.data();
    const std::uint8_t* const end = p + bytes.size();
    while (p < end) {
        const auto* fend = static_cast<const std::uint8_t*>(std::memchr(p, kFend, static_cast<std::size_t>(end - p)));
        if (!started_) {
            // Before the first FEND: the tail of a frame we never saw begin.
            if (!fend) return;
            started_ = true;
            p = fend + 1;
            continue;
        }
        frame_.Append(p, fend ? fend : end);
        if (!fend) return;
        EndFrame();
        if (StopRequested(state_)) return;
        p = fend + 1;
    }
}

void FrameSplitter::Finish() {
    if (started_) EndFrame();
    started_ = false;
    frame_.Clear();
    // Times belong to their stream.
    time_ = kNoTime;
    state_.receptionTime = kNoTime;
}

// --- Files and the pass -----------------------------------------------------

namespace {

constexpr std::size_t kReadBlock = 1 << 20;

// Reads a file with the C library, unbuffered, a whole block per call.
class FileInput final : public InputSource {
public:
    ~FileInput() override { Close(); }
    int Open(const std::filesystem::path& path) override {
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

}  // namespace

bool DecodeKISSFile(DecoderState& state, const std::filesystem::path& path) {
    FileInput fileInput;
    InputSource& input = state.input ? *state.input : fileInput;
    if (const int error = input.Open(path); error != 0) {
        RecordFailure(state, Utf8Of(path), ErrorText(error));
        return false;
    }
    const std::unique_ptr<InputSource, InputCloser> closer(&input);
    const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[kReadBlock]);
    FrameSplitter splitter(state);
    std::uint64_t bytesRead = 0;
    for (;;) {
        const InputSource::Result r = input.Read(block.get(), kReadBlock);
        // A folder opens like a file and only its reads fail: it is a
        // recording that can't be opened, and nothing is decoded or
        // written. (Found by its first read rather than a look beforehand:
        // one system call less for every recording of a long selection.)
        if (r.error == EISDIR && bytesRead == 0 && r.bytes == 0) {
            RecordFailure(state, Utf8Of(path), ErrorText(EISDIR));
            return false;
        }
        if (r.bytes > 0) splitter.Feed(std::span<const std::uint8_t>(block.get(), r.bytes));
        bytesRead += r.bytes;
        if (state.progress) state.progress(state.currentFile, bytesRead);
        if (StopRequested(state)) break;
        // A read error ends the file as if it ended here; what was read is
        // still decoded.
        if (r.error != 0) RecordFailure(state, Utf8Of(path), ErrorText(r.error));
        if (r.end) break;
    }
    splitter.Finish();
    return true;
}

void DecodeSelectedFiles(DecoderState& state) {
    state.failures.clear();
    state.failureCount = 0;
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
