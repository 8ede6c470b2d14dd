// Composes a KISS recording frame by frame and keeps track of what a
// receiver decoding it must produce: the icon and thumbnail files (names,
// bytes, and where in the stream each is written), the descriptions, and
// the description index.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "KissFrames.h"

namespace kssgen {

// The frame builder's names, as the generator's own.
using namespace kissframes;


// A thumbnail as sent (the JPEG file) and as the receiver writes it: the
// file padded with zeros to a whole number of 200-byte chunks.
struct Thumbnail {
    std::shared_ptr<const Bytes> jpeg;
    std::shared_ptr<const Bytes> written;
};
Thumbnail MakeThumbnail(Bytes jpeg);

// One output file the receiver writes: after reading `offset` bytes of the
// recording it writes `bytes` to `name` (replacing any earlier file).
struct OutputWrite {
    std::uint64_t offset = 0;
    std::string name;
    std::shared_ptr<const Bytes> bytes;
};

class Recording {
public:
    // The recording is kept in memory (see Bytes()).
    Recording() = default;
    // The recording is streamed to `file`, which stays the caller's.
    explicit Recording(std::FILE* file) : file_(file) {}
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // One icon frame carrying the BMP file.
    void Icon(const std::shared_ptr<const Bytes>& bmp);
    // The thumbnail's chunks, highest number (start of the file) first,
    // then its description. Chunk numbers in `lost` (inner ones: below the
    // highest, above 1) are not sent, as when a frame was not received; the
    // receiver writes what their slots last held in their place.
    void Thumbnail(std::uint32_t identifier, const kssgen::Thumbnail& thumb, std::string_view description,
                   std::span<const std::uint16_t> lost = {});
    // A frame of another type, which the receiver ignores.
    void Text(std::uint8_t type, std::string_view text);
    // A frame with the command byte 0x09, which the receiver drops unread.
    void Dropped(std::string_view text);
    // Any data frame, for hand-made cases; nothing is expected of it.
    void Frame(std::uint8_t command, std::span<const std::uint8_t> payload);
    // Bytes put into the stream as they are (no framing).
    void Raw(std::span<const std::uint8_t> bytes);
    // From now on every frame is preceded by a reception time, as an SDR
    // decoder records them: a 0x09 frame of 8 bytes, milliseconds since
    // 1970 UTC, most significant first. The first is `startMs`, each next
    // one `stepMs` later.
    void StampFrames(std::int64_t startMs, std::int64_t stepMs);

    // Writes out what is still buffered and adds the description index,
    // which the receiver rewrites after the recording. Throws on a write error.
    void Finish();

    std::uint64_t Size() const { return flushed_ + buffer_.size(); }
    const Bytes& InMemory() const { return buffer_; }  // without a file
    const std::vector<std::string>& Icons() const { return icons_; }
    const std::vector<std::string>& Thumbnails() const { return thumbnails_; }
    const std::vector<std::string>& Descriptions() const { return descriptions_; }
    const std::vector<OutputWrite>& Writes() const { return writes_; }
    // Reception times of the icons and thumbnails (kNoTime before
    // StampFrames), and the chunk numbers each thumbnail lacked, highest
    // first.
    const std::vector<std::int64_t>& IconTimes() const { return iconTimes_; }
    const std::vector<std::int64_t>& ThumbnailTimes() const { return thumbnailTimes_; }
    const std::vector<std::vector<int>>& MissingChunks() const { return missing_; }
    static constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();
    // thumb_description.txt as the receiver writes it.
    std::string DescriptionIndex() const;

    static constexpr std::string_view kDescriptionIndexName = "thumb_description.txt";

private:
    std::uint32_t NextTag();
    void Put(std::uint8_t command, std::span<const std::uint8_t> payload);
    void FlushIfFull();

    std::FILE* file_ = nullptr;
    Bytes buffer_;
    std::uint64_t flushed_ = 0;
    std::uint16_t sequence_ = 0;
    int iconCounter_ = 0;
    std::vector<std::string> icons_;
    std::vector<std::string> thumbnails_;
    std::vector<std::string> descriptions_;
    std::vector<OutputWrite> writes_;
    std::vector<std::int64_t> iconTimes_, thumbnailTimes_;
    std::vector<std::vector<int>> missing_;

    // Reception times: on when stepping, the time of the last one sent.
    bool stamping_ = false;
    std::int64_t nextTime_ = 0, stepTime_ = 0, lastTime_ = kNoTime;

    // What the receiver's chunk slots hold, as pieces of sent files: slot n
    // is `length` bytes of `data` from `start`, then zeros.
    struct Slot {
        std::shared_ptr<const Bytes> data;
        std::size_t start = 0, length = 0;
    };
    std::array<Slot, kMaxChunks + 1> slots_;
};

// "thumb_" and the identifier's eight upper-case hex digits, ".jpg".
std::string ThumbnailName(std::uint32_t identifier);

}  // namespace kssgen
