/*
 * Builds a recording of framed KISS data in buffer_ and writes it to file_ in blocks once a
 * megabyte has gathered; without a file, everything stays in the buffer. Alongside the frames, it
 * records each file a receiver would write: the stream size at that point, the file's name and its
 * bytes. It also keeps icon and thumbnail names, their stamp times and descriptions. Slots filled
 * by thumbnail chunks carry over from one thumbnail to the next, and Finish must come last, to
 * write the remaining bytes and add the description index.
 */
#include "Recording.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace kssgen {
namespace {

// The station part of every frame's tag (bytes 1-2); bytes 3-4 count frames.
constexpr std::uint32_t kStation = 0x4B56;
// 1 << 20 is 1,048,576 bytes.
constexpr std::size_t kFlushSize = 1 << 20;
// The receiver numbers icons with a signed 16-bit counter and stops at its top.
constexpr int kMaxIconNumber = 32767;

}  // namespace

// Keeps the JPEG and a copy zero-padded to ChunkCount(size) * kChunkSize bytes, which is what the
// receiver writes when every chunk arrives. An empty file, or one needing more than kMaxChunks
// chunks, throws.
Thumbnail MakeThumbnail(Bytes jpeg) {
    if (jpeg.empty()) throw std::invalid_argument("empty thumbnail");
    if (ChunkCount(jpeg.size()) > kMaxChunks) throw std::length_error("thumbnail needs more than 200 chunks");
    auto written = std::make_shared<Bytes>(jpeg);
    written->resize(ChunkCount(jpeg.size()) * kChunkSize, 0);
    return {std::make_shared<const Bytes>(std::move(jpeg)), std::move(written)};
}

std::string ThumbnailName(std::uint32_t identifier) {
    char name[32];
    // Eight uppercase hex digits: identifier 0x1A2B gives thumb_00001A2B.jpg.
    std::snprintf(name, sizeof name, "thumb_%08X.jpg", identifier);
    return name;
}

Recording::~Recording() = default;

// The station fills the upper 16 bits and the frame count the lower, and each call moves the count
// on by one.
std::uint32_t Recording::NextTag() { return kStation << 16 | sequence_++; }

// Writes only once buffer_ has reached kFlushSize, and counts the written bytes in flushed_ before
// clearing the buffer.
void Recording::FlushIfFull() {
    if (!file_ || buffer_.size() < kFlushSize) return;
    if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
        throw std::runtime_error("can't write the recording");
    flushed_ += buffer_.size();
    buffer_.clear();
}

void Recording::Put(std::uint8_t command, std::span<const std::uint8_t> payload) {
    if (stamping_) {
        std::uint8_t time[8];
        // The time is written most significant byte first, then sent as its own frame ahead of the
        // real one. lastTime_ keeps it for Icon and Thumbnail.
        for (int i = 0; i < 8; ++i) time[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(nextTime_) >> (56 - 8 * i));
        AppendFrame(buffer_, kCommandDropped, time);
        lastTime_ = nextTime_;
        nextTime_ += stepTime_;
    }
    AppendFrame(buffer_, command, payload);
    FlushIfFull();
}

void Recording::StampFrames(std::int64_t startMs, std::int64_t stepMs) {
    stamping_ = true;
    nextTime_ = startMs;
    stepTime_ = stepMs;
}

void Recording::Icon(const std::shared_ptr<const Bytes>& bmp) {
    Put(kCommandData, IconPayload(NextTag(), *bmp));
    // The frame is always sent, but after 32767 icons no further icon file is recorded, as on the
    // receiver.
    if (iconCounter_ == kMaxIconNumber) return;
    ++iconCounter_;
    std::string name = "icon_" + std::to_string(iconCounter_) + ".bmp";
    icons_.push_back(name);
    iconTimes_.push_back(lastTime_);
    writes_.push_back({Size(), std::move(name), bmp});
}

void Recording::Thumbnail(std::uint32_t identifier, const kssgen::Thumbnail& thumb,
                          std::string_view description, std::span<const std::uint16_t> lost) {
    const Bytes& jpeg = *thumb.jpeg;
    const std::size_t count = ChunkCount(jpeg.size());
    const auto isLost = [&](std::size_t number) { return std::find(lost.begin(), lost.end(), number) != lost.end(); };
    // Only chunks 2 to count - 1 may be lost: with count 5, only 2, 3 and 4 are allowed.
    for (std::uint16_t number : lost)
        if (number < 2 || number >= count) throw std::invalid_argument("only inner chunks can be lost");
    // Chunk `count` carries the start of the file, chunk 1 its end.
    for (std::size_t number = count; number >= 1; --number) {
        // With count 3, chunk 3 starts at 0, chunk 2 at kChunkSize and chunk 1 at 2 * kChunkSize,
        // taking whatever remains.
        const std::size_t start = (count - number) * kChunkSize;
        const std::size_t length = std::min(kChunkSize, jpeg.size() - start);
        if (isLost(number)) continue;
        Put(kCommandData, ChunkPayload(NextTag(), identifier, static_cast<std::uint16_t>(number),
                                       std::span(jpeg).subspan(start, length)));
        // slots_ keeps these across thumbnails, so a later lost chunk's slot still points at this
        // data, kept alive by the shared_ptr.
        slots_[number] = {thumb.jpeg, start, length};
    }
    std::string name = ThumbnailName(identifier);
    thumbnails_.push_back(name);
    thumbnailTimes_.push_back(lastTime_);
    std::vector<int> missing;
    for (std::size_t number = 2; number <= count; ++number)
        if (isLost(number)) missing.push_back(static_cast<int>(number));
    if (missing.empty()) {
        writes_.push_back({Size(), std::move(name), thumb.written});
    } else {
        // The receiver writes every slot from the highest down to 1, and a
        // lost chunk's slot gives what it last held.
        auto written = std::make_shared<Bytes>(count * kChunkSize, 0);
        for (std::size_t number = count; number >= 1; --number) {
            const Slot& slot = slots_[number];
            if (slot.data)
                std::copy_n(slot.data->begin() + static_cast<std::ptrdiff_t>(slot.start), slot.length,
                            written->begin() + static_cast<std::ptrdiff_t>((count - number) * kChunkSize));
        }
        writes_.push_back({Size(), std::move(name), std::move(written)});
    }
    missing_.push_back(std::move(missing));
    // The description frame goes out after all of the thumbnail's chunks.
    Put(kCommandData, DescriptionPayload(NextTag(), description, identifier));
    descriptions_.emplace_back(description);
}

void Recording::Text(std::uint8_t type, std::string_view text) {
    Put(kCommandData, TextPayload(NextTag(), type, text));
}

void Recording::Dropped(std::string_view text) {
    // The beacon text is sent under the dropped-frame command.
    Put(kCommandDropped, TextPayload(NextTag(), kTypeBeacon, text));
}

void Recording::Frame(std::uint8_t command, std::span<const std::uint8_t> payload) {
    Put(command, payload);
}

void Recording::Raw(std::span<const std::uint8_t> bytes) {
    // The bytes are added unframed and get no timestamp frame.
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    FlushIfFull();
}

std::string Recording::DescriptionIndex() const {
    std::string text;
    for (std::size_t i = 0; i < descriptions_.size(); ++i) {
        // A description with no matching thumbnail gets an empty name before the separator.
        if (i < thumbnails_.size()) text += thumbnails_[i];
        text += " | ";
        text += descriptions_[i];
        text += "\r\n";
    }
    return text;
}

void Recording::Finish() {
    // Writes whatever remains, however small.
    if (file_ && !buffer_.empty()) {
        if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
            throw std::runtime_error("can't write the recording");
        flushed_ += buffer_.size();
        buffer_.clear();
    }
    const std::string index = DescriptionIndex();
    // The index is recorded at the final size, after every frame.
    writes_.push_back({Size(), std::string(kDescriptionIndexName),
                       std::make_shared<const Bytes>(index.begin(), index.end())});
}

}  // namespace kssgen
