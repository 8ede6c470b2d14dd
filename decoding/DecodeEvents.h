// What the engine tells about its work as it decodes.
//
// A DecodeListener set on the DecoderState hears of every frame read, every
// picture written, every chunk stored, every description added and every
// failure, at the moment it happens and in that order. The live session, the
// command-line tool and the window learn what a piece of a stream did from
// these calls alone; nobody compares list sizes or splits frames twice.
//
// The calls come from inside the decoding, on whatever thread decodes. A
// listener must not touch the DecoderState from a call (the engine is in the
// middle of a frame), only copy what it is handed. With no listener set the
// engine pays one null test per event.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace Module1 {

struct DecodeFailure;

// What a KISS frame turned out to be.
enum class FrameKind : std::uint8_t {
    Icon,            // data frame of type 2
    ThumbnailChunk,  // data frame of type 4
    Description,     // data frame of type 5
    OtherData,       // a data frame of any other type (nothing to decode)
    ReceptionTime,   // command 0x09 with an 8-byte payload
    NotDecoded,      // any other command-0x09 frame
};

// What one recording held, counted as it was read: enough to tell a
// recording that gave nothing, or bytes that are no KISS stream at all (a
// picture or an archive renamed), from a recording that merely lost frames.
struct RecordingFacts {
    bool read = false;              // opened and read (to its end or a read error)
    std::uint64_t bytes = 0;        // bytes read
    std::uint64_t bytesOutside = 0; // bytes no frame holds (before the first FEND)
    std::array<std::uint64_t, 6> frames{};  // frames by FrameKind
    std::uint64_t pictures = 0;     // icons and thumbnails it gave
    std::uint64_t descriptions = 0; // descriptions it gave

    std::uint64_t& Frames(FrameKind kind) { return frames[static_cast<std::size_t>(kind)]; }
    std::uint64_t Frames(FrameKind kind) const { return frames[static_cast<std::size_t>(kind)]; }
    std::uint64_t AllFrames() const {
        std::uint64_t n = 0;
        for (const std::uint64_t f : frames) n += f;
        return n;
    }
    // Frames that carry nothing this program knows: data frames of other
    // types and command 0x09 frames that are no reception time.
    std::uint64_t UnknownFrames() const { return Frames(FrameKind::OtherData) + Frames(FrameKind::NotDecoded); }
};

class DecodeListener {
public:
    virtual ~DecodeListener() = default;

    // A frame was split off the stream (every frame, before it is decoded).
    virtual void FrameRead(FrameKind /*kind*/) {}
    // Icon `index` (0-based in the icon list) was listed as `name` and its
    // file written (`written` false when the write failed; a Failed call
    // came first then). `time` is its reception time or kNoTime.
    // `missingBytes`: how many of its N bytes lay past the end of its frame
    // (a link that dropped, a recording cut short) and were written as
    // zeros; 0 for a whole icon.
    virtual void IconWritten(std::size_t /*index*/, std::string_view /*name*/, std::int64_t /*time*/,
                             bool /*written*/, std::size_t /*missingBytes*/) {}
    // A thumbnail chunk went into the chunk store (what is under way then,
    // UnderWay tells): `identifier` is the
    // frame's 8 hex digits (fewer when the payload ends early), `number` its
    // chunk number (1..200), `mark` the highest-chunk mark after storing it,
    // `bytes` the slot as stored (200 bytes, zero padded).
    virtual void ChunkStored(std::string_view /*identifier*/, int /*number*/, int /*mark*/,
                             std::span<const std::uint8_t> /*bytes*/) {}
    // Thumbnail `index` was listed as `name` and its file written (or not).
    // `missing` holds the chunk numbers its file lacks, lowest first; empty
    // for a complete one. For a later copy of a thumbnail already written
    // that is what the file holds after the copy was merged into it.
    virtual void ThumbnailWritten(std::size_t /*index*/, std::string_view /*name*/,
                                  std::span<const int> /*missing*/, std::int64_t /*time*/,
                                  bool /*written*/) {}
    // A live link's copy of thumbnail `index`, which another link listed a
    // moment ago (StreamCopies.h), closed and was merged into its file: the
    // entry stays one. `missing` is what the file lacks now, `written`
    // false when it gained chunks but could not be written again.
    virtual void ThumbnailCopied(std::size_t /*index*/, std::string_view /*name*/,
                                 std::span<const int> /*missing*/, bool /*written*/) {}
    // A live link heard icon `index` again, which another link listed a
    // moment ago: nothing is listed or written.
    virtual void IconCopied(std::size_t /*index*/) {}
    // Copies of thumbnail `name` disagreed on chunk `chunk` when copy
    // `index` (its entry in the thumbnail list) closed: `votes` holds how
    // many copies carried each version of its bytes, the one the file keeps
    // first, the others in the order they first came. Called before that
    // copy's ThumbnailWritten (or ThumbnailCopied).
    virtual void ChunkConflict(std::size_t /*index*/, std::string_view /*name*/, int /*chunk*/,
                               std::span<const std::uint32_t> /*votes*/) {}
    // Description `index` (0-based, pairs with thumbnail `index`) was added.
    virtual void DescriptionAdded(std::size_t /*index*/, std::string_view /*text*/) {}
    // Recording `path` (as given, UTF-8) was read to its end and decoded;
    // `facts` tells what it held. Not called for a recording that could not
    // be opened (Failed says why) nor for one a stop cut short.
    virtual void RecordingRead(std::string_view /*path*/, const RecordingFacts& /*facts*/) {}
    // Something could not be done: a recording opened or read, an output
    // file written. Called for every failure, also those not kept in full.
    virtual void Failed(const DecodeFailure& /*failure*/) {}
};

}  // namespace Module1
