// The one KISS stream reader.
//
// Every use of a stream goes through KissReader: the decode pass and live
// bytes (through FrameSplitter), the merge's first pass (ReadRecording) and
// the merge's reading back of a frame it noted (FrameFetcher: the same
// reader after a seek to the frame's opening FEND). So frames are split,
// un-escaped and timed by one set of rules wherever they are read:
//
// - A frame is the bytes between two FENDs. Bytes before the first FEND are
//   the tail of a frame whose start wasn't recorded and are dropped; empty
//   frames (repeated FENDs) are dropped; a frame cut off by the end of the
//   stream counts with what was read.
// - Un-escaping: FESC TFEND gives FEND, FESC TFESC gives FESC, a FESC
//   followed by anything else (or last in the frame) stays as it is.
// - Command byte 0x09 frames are not data. One whose payload is exactly 8
//   bytes is a reception time (milliseconds since 1970-01-01 UTC, most
//   significant byte first), the time of every data frame after it in the
//   same stream.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>

#include "InputSource.h"
#include "Module1.h"

namespace Module1 {

// A data frame as the reader hands it over.
struct KissFrame {
    std::uint64_t offset = 0;               // of its first body byte, in its stream
    std::span<const std::uint8_t> payload;  // un-escaped, without the command byte
    std::int64_t time = kNoTime;            // the stream's last reception time
};

// Hears of the frames a KissReader splits off.
class FrameHandler {
public:
    virtual ~FrameHandler() = default;
    // A data frame (command byte other than 0x09). The payload lasts until
    // the reader is fed again.
    virtual void Frame(const KissFrame& frame) = 0;
    // A command 0x09 frame: `time` when it was a reception time.
    virtual void NotDecoded(bool /*time*/) {}
    // True ends the reading: no data frame is handed over after it.
    virtual bool Stopped() const { return false; }
    // `bytes` of the stream lie in no frame (before its first FEND).
    virtual void Outside(std::uint64_t /*bytes*/) {}
};

class KissReader {
public:
    // Reads the next piece of the stream, handing every complete frame to
    // `handler`. Returns early once the handler says it stopped.
    void Feed(std::span<const std::uint8_t> bytes, FrameHandler& handler);
    // Hands over a frame left open by the end of the stream and starts a
    // new stream at `offset` (times belong to their stream).
    void Finish(FrameHandler& handler, std::uint64_t offset = 0);
    // Drops what is half read and starts a new stream at `offset`.
    void Restart(std::uint64_t offset);

private:
    void EndFrame(FrameHandler& handler);

    bool started_ = false;          // a FEND has been seen
    std::uint64_t position_ = 0;    // stream offset of the next byte fed
    std::uint64_t bodyStart_ = 0;   // stream offset of the frame being gathered
    std::int64_t time_ = kNoTime;   // the stream's last reception time
    FrameBuffer frame_;
};

// Decodes the frames a reader hands over into the state: every data frame
// goes to DecodeFrame with its reception time, the listener hears of every
// frame, and a stop request drops every frame after it.
class FrameDecoding final : public FrameHandler {
public:
    explicit FrameDecoding(DecoderState& state) : state_(state) {}
    void Frame(const KissFrame& frame) override;
    void NotDecoded(bool time) override;
    bool Stopped() const override { return StopRequested(state_); }
    void Outside(std::uint64_t bytes) override { facts_.bytesOutside += bytes; }
    // The frames and stray bytes counted so far (RecordingFacts).
    RecordingFacts& facts() { return facts_; }

private:
    DecoderState& state_;
    RecordingFacts facts_;
};

// What a live link's stream keeps of its own, so that its frames can be
// decoded interleaved with another link's (StreamCopies.h): its thumbnail
// assembly, and the pairing of its descriptions with its thumbnails
// (description k with its own k-th thumbnail, as within a recording). The
// index pairs the run's descriptions with its thumbnails by place, so a
// description goes to the entry of the thumbnail it pairs with: it is
// listed when that entry is the next one without a description, whichever
// link's copy it pairs with (the link that listed the thumbnail may be
// slower to bring its description than another link's copy, which may
// already bring the next thumbnail); once the entry has one, another
// link's is not listed again.
struct LiveStream {
    std::uint32_t number = 0;  // 1, 2, ... (StreamCopies::NewStream)
    ThumbnailAssembly assembly;
    std::uint64_t thumbnails = 0;    // thumbnails it closed
    std::uint64_t descriptions = 0;  // description frames it heard
    // Each thumbnail it closed that no description has paired with yet
    // (from number `descriptions` on): its entry in the thumbnail list, and
    // whether it was a copy of another link's.
    struct Closed {
        std::size_t entry = 0;
        bool copy = false;
    };
    std::deque<Closed> closed;
};

// Splits a byte stream into KISS frames and decodes every data frame. Feed
// it the stream in pieces of any size, then Finish(). One splitter is one
// stream (a recording, a connection). A live link's splitter is made with
// Stream::Live: a LiveStream of its own, kept while it lives (across the
// link's connections).
class FrameSplitter {
public:
    enum class Stream { Recording, Live };
    explicit FrameSplitter(DecoderState& state, Stream kind = Stream::Recording);
    void Feed(std::span<const std::uint8_t> bytes);
    // Decodes a frame left open by the end of the stream and resets, so the
    // next byte fed starts a new stream.
    void Finish();
    // The live stream's own state; null for a recording.
    const LiveStream* live() const { return live_.get(); }

private:
    DecoderState& state_;
    FrameDecoding decoding_;
    KissReader reader_;
    std::unique_ptr<LiveStream> live_;
};

// The C library's reading of a file, in whole blocks: what reads a
// recording when nobody gives the state an input of its own.
std::unique_ptr<InputSource> MakeFileInput();

// Reads the recording at `path` through `input` from its start to its end
// (or until the handler stops), feeding it to a fresh KissReader. Returns 0
// once read, or the errno value that kept it from being opened (EISDIR for
// a folder, found by its first read); nothing reached the handler then. A
// read error part way goes to `readFailed` and ends the recording as if it
// ended there. `progress` hears the bytes read so far after every block.
int ReadRecording(InputSource& input, const std::filesystem::path& path, FrameHandler& handler,
                  const std::function<void(int error)>& readFailed,
                  const std::function<void(std::uint64_t bytesRead)>& progress = {});

// Reads frames back from an open input by where their bodies start, as a
// KissReader reads them after a seek to the FEND before. Frames asked for in
// ascending order of offset are read with one forward pass over the file.
class FrameFetcher {
public:
    // `stop`, when set, ends a wait for bytes that don't come.
    explicit FrameFetcher(InputSource& input, const std::atomic<bool>* stop = nullptr);
    ~FrameFetcher();
    // The payload of the frame whose body starts at `offset`; false, with
    // `error` set (0 when the file ended first or a stop came), when there
    // is none. The payload lasts until the next call.
    bool Fetch(std::uint64_t offset, std::span<const std::uint8_t>& payload, int& error);

private:
    InputSource& input_;
    const std::atomic<bool>* stop_;
    std::unique_ptr<std::uint8_t[]> window_;
    std::uint64_t windowStart_ = 0;
    std::size_t windowLength_ = 0;
    bool windowAtEnd_ = false;  // the file ends where the window does
    std::uint64_t filePosition_ = 0;  // where the input's next read begins
    KissReader reader_;
};

}  // namespace Module1
