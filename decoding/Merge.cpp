// The merge runs in two passes over the recordings.
//
// The first pass splits every recording into frames with the decode pass's
// rules and notes, for every thumbnail chunk, icon and paired description,
// where its frame lies (recording and offset of the frame's first byte after
// its opening FEND) and a hash of what it carries. Nothing of a picture is
// kept. The second pass sorts those notes by thumbnail and chunk number,
// settles every chunk by majority, and writes each file by reading back just
// the frames it needs, through a small cache of file blocks: the chunks of
// one thumbnail lie close together in a recording, so most reads are served
// by a block read a moment before.

#include "Merge.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "FieldReads.h"
#include "System.h"

namespace Module1::merge {

using namespace Module1::fields;

namespace {

// A JPEG file begins with its start-of-image marker. A thumbnail whose
// highest received chunk does not begin with it lost its real start, and
// with it the number of chunks before the ones received: any file written
// from what arrived would hold its bytes at the wrong places and would not
// open as a picture. So nothing is written for it (the recordings still hold
// every chunk, and a merge with a station that received the start writes it
// whole) and it is reported as "start missing".
constexpr std::uint8_t kStartMarker[] = {0xFF, 0xD8};

constexpr std::size_t kReadBlock = 1 << 20;
// The longest escaped chunk frame body a chunk's data needs: the command
// byte, 14 header bytes and 200 data bytes.
constexpr std::size_t kChunkFrameReach = 1 + (kChunkDataByte - 1) + kChunkSize;

// --- Hashing ------------------------------------------------------------------

inline std::uint64_t Mix(std::uint64_t h) {
    h ^= h >> 31;
    h *= 0x7FB5D329728EA185ULL;
    h ^= h >> 27;
    h *= 0x81DADEF4BC2DD44DULL;
    h ^= h >> 33;
    return h;
}

// A 64-bit hash of `bytes` (their length included), eight bytes at a time.
std::uint64_t Hash(std::span<const std::uint8_t> bytes) {
    std::uint64_t h = 0x9E3779B97F4A7C15ULL ^ (bytes.size() * 0xC2B2AE3D27D4EB4FULL);
    const std::uint8_t* p = bytes.data();
    std::size_t n = bytes.size();
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t k;
        std::memcpy(&k, p, 8);
        h = (h ^ Mix(k)) * 0x9FB21C651E98DF25ULL;
    }
    std::uint64_t k = 0;
    if (n > 0) std::memcpy(&k, p, n);
    h = (h ^ Mix(k ^ n)) * 0x9FB21C651E98DF25ULL;
    return Mix(h);
}

// --- What a frame carries, read as the decode pass reads it ---------------------

// A chunk's 200 bytes: its data, cut or padded with zeros.
std::array<std::uint8_t, kChunkSize> ChunkBlock(Payload payload) {
    std::array<std::uint8_t, kChunkSize> block{};
    const Payload data = From(payload, kChunkDataByte);
    // A chunk frame may end before its data: nothing to copy (and the
    // empty span's pointer may be null, which memcpy must not be given).
    if (!data.empty()) std::memcpy(block.data(), data.data(), std::min<std::size_t>(data.size(), kChunkSize));
    return block;
}

std::uint32_t Identifier(Payload payload) {
    std::uint32_t id = 0;
    for (std::size_t k = 0; k < kIdentifierBytes; ++k)
        id = id << 8 | static_cast<std::uint32_t>(Byte(payload, kIdentifierByte + k));
    return id;
}

// The bytes the decode pass writes for an icon frame.
void IconFile(Payload payload, std::vector<std::uint8_t>& out) {
    const IconBytes file = IconFileBytes(payload);
    out.assign(file.present.size() + file.zeros, 0);
    if (!file.present.empty()) std::memcpy(out.data(), file.present.data(), file.present.size());
}

std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string ThumbnailName(std::uint32_t id) {
    std::string name = "thumb_";
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16),
                                   static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)};
    AppendHex(name, bytes);
    return name + ".jpg";
}

// --- Frame splitting with offsets -----------------------------------------------
//
// The decode pass's FrameSplitter rules, keeping where each frame's body
// starts in the file: bytes before the first FEND are dropped, every FEND
// ends the frame before it and starts the next, and a frame cut off by the
// end of the file counts with what was read. Frames are gathered with the
// same FrameBuffer.

class FrameScanner {
public:
    using Frame = std::span<const std::uint8_t>;

    template <class OnFrame>
    void Feed(const std::uint8_t* p, std::size_t n, std::uint64_t offset, OnFrame&& onFrame) {
        const std::uint8_t* const begin = p;
        const std::uint8_t* const end = p + n;
        while (p < end) {
            const auto* fend = static_cast<const std::uint8_t*>(std::memchr(p, kFend, static_cast<std::size_t>(end - p)));
            if (!started_) {
                if (!fend) return;
                started_ = true;
                p = fend + 1;
                bodyStart_ = offset + static_cast<std::uint64_t>(p - begin);
                continue;
            }
            frame_.Append(p, fend ? fend : end);
            if (!fend) return;
            EndFrame(onFrame);
            p = fend + 1;
            bodyStart_ = offset + static_cast<std::uint64_t>(p - begin);
        }
    }

    template <class OnFrame>
    void Finish(OnFrame&& onFrame) {
        if (started_) EndFrame(onFrame);
        started_ = false;
        frame_.Clear();
    }

private:
    template <class OnFrame>
    void EndFrame(OnFrame& onFrame) {
        const Frame frame = frame_.End();
        if (frame.empty() || frame[0] == kCommandNotDecoded) return;
        onFrame(bodyStart_, frame);
    }

    bool started_ = false;
    std::uint64_t bodyStart_ = 0;
    FrameBuffer frame_;
};

// --- Reading frames back ---------------------------------------------------------

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens a recording for reading; a folder counts as one that can't be opened.
File OpenRecording(const std::string& path, std::string& reason) {
    std::error_code ec;
    if (std::filesystem::is_directory(PathFromUtf8(path), ec)) {
        reason = ErrorText(EISDIR);
        return nullptr;
    }
    errno = 0;
    File file(OpenForReading(PathFromUtf8(path)));
    if (!file) reason = ErrorText(errno ? errno : EIO);
    else std::setvbuf(file.get(), nullptr, _IONBF, 0);
    return file;
}

// Reads frames back from the recordings through a small cache of blocks.
class FrameReader {
public:
    explicit FrameReader(const std::vector<std::string>& paths) : paths_(paths), files_(paths.size()), failed_(paths.size()) {}

    // The un-escaped frame (command byte first) whose body starts at
    // `offset` in recording `r`, up to `limit` bytes. Returns false, with
    // the reason, when the recording can't be read.
    bool Read(std::size_t r, std::uint64_t offset, std::size_t limit, std::vector<std::uint8_t>& out, std::string& reason) {
        out.resize(limit + 1);  // room for a FESC kept before the last byte
        std::uint8_t* const begin = out.data();
        std::uint8_t* o = begin;
        std::uint8_t* const full = begin + limit;
        bool escPending = false;
        bool ended = false;
        while (!ended && o < full) {
            const Block* block = Get(r, offset / kBlockSize, reason);
            if (!block) {
                out.clear();
                return false;
            }
            const std::size_t from = static_cast<std::size_t>(offset % kBlockSize);
            if (from >= block->size) break;  // the end of the file
            const std::uint8_t* p = block->bytes.get() + from;
            const std::uint8_t* const end = block->bytes.get() + block->size;
            for (; p < end && o < full; ++p) {
                const std::uint8_t b = *p;
                if (b == kFend) {
                    ended = true;
                    break;
                }
                if (escPending) {
                    escPending = false;
                    if (b == kTfend || b == kTfesc) {
                        *o++ = b == kTfend ? kFend : kFesc;
                        continue;
                    }
                    *o++ = kFesc;
                    if (o == full) break;
                }
                if (b == kFesc) escPending = true;
                else *o++ = b;
            }
            if (ended || o == full || block->size < kBlockSize) break;
            offset = (offset / kBlockSize + 1) * kBlockSize;
        }
        if (escPending && o < full) *o++ = kFesc;
        out.resize(static_cast<std::size_t>(o - begin));
        return true;
    }

private:
    static constexpr std::size_t kBlockSize = 64 * 1024;
    static constexpr std::size_t kBlocks = 64;  // 4 MB in all

    struct Block {
        std::size_t recording = static_cast<std::size_t>(-1);
        std::uint64_t index = 0;
        std::size_t size = 0;
        std::unique_ptr<std::uint8_t[]> bytes;
    };

    const Block* Get(std::size_t r, std::uint64_t index, std::string& reason) {
        Block& block = cache_[(index * 31 + r) % kBlocks];
        if (block.bytes && block.recording == r && block.index == index) return &block;
        if (failed_[r]) {
            reason = failed_[r] == 1 ? "can't be opened again" : "can't be read";
            return nullptr;
        }
        if (!files_[r]) {
            files_[r] = OpenRecording(paths_[r], reason);
            if (!files_[r]) {
                failed_[r] = 1;
                return nullptr;
            }
        }
        if (!block.bytes) block.bytes = std::make_unique<std::uint8_t[]>(kBlockSize);
        block.recording = static_cast<std::size_t>(-1);
        std::FILE* f = files_[r].get();
        if (const int error = SeekTo(f, index * kBlockSize); error != 0) {
            reason = ErrorText(error);
            failed_[r] = 2;
            return nullptr;
        }
        block.size = std::fread(block.bytes.get(), 1, kBlockSize, f);
        if (block.size < kBlockSize && std::ferror(f)) {
            reason = ErrorText(errno ? errno : EIO);
            failed_[r] = 2;
            return nullptr;
        }
        block.recording = r;
        block.index = index;
        return &block;
    }

    const std::vector<std::string>& paths_;
    std::vector<File> files_;
    std::vector<std::uint8_t> failed_;  // 1 can't be opened, 2 can't be read
    std::array<Block, kBlocks> cache_;
};

// --- The first pass's notes ---------------------------------------------------------

struct ChunkCopy {
    std::uint64_t offset;
    std::uint64_t hash;
    std::uint32_t thumb;
    std::uint16_t recording;
    std::uint8_t number;
};

struct Pairing {
    std::uint64_t offset;  // of the description frame
    std::uint64_t hash;    // of its text
    std::uint32_t thumb;
    std::uint16_t recording;
};

struct IconNote {
    std::uint64_t offset;
    std::uint64_t hash;
    std::uint16_t recording;
};

struct DescriptionNote {
    std::uint64_t offset;
    std::uint64_t hash;
};

class Merger {
public:
    Merger(const std::vector<std::string>& paths, OutputSink& sink, const MergeOptions& options)
        : paths_(paths), sink_(sink), options_(options), reader_(paths) {
        result_.recordings = paths;
    }

    MergeResult Run() {
        std::uint64_t total = 0;
        for (const auto& path : paths_) {
            std::error_code ec;
            const auto size = std::filesystem::file_size(PathFromUtf8(path), ec);
            if (!ec) total += size;
        }
        // Chunk frames take at least 200 bytes each in realistic recordings;
        // reserving that many notes up front avoids copying the list as it
        // grows (pages never used cost nothing). Smaller frames still fit:
        // the list grows as usual then, as it does past the cap, which keeps
        // the reservation within what any machine lends.
        constexpr std::uint64_t kMaxReserved = std::uint64_t{16} << 20;  // notes, 384 MiB
        copies_.reserve(static_cast<std::size_t>(std::min(total / 216 + 1024, kMaxReserved)));
        std::uint64_t done = 0;
        for (std::size_t r = 0; r < paths_.size() && !Stopped(); ++r) {
            if (r >= kMaxRecordings) {
                Fail(paths_[r], "too many recordings in one merge");
                continue;
            }
            Scan(r, done, total);
        }
        NoteIndexSize();
        if (Stopped()) return std::move(result_);
        SortNotes();
        WriteIcons();
        WriteThumbnails();
        WriteIndex();
        return std::move(result_);
    }

private:
    bool Stopped() const { return options_.stopRequest && options_.stopRequest->load(std::memory_order_relaxed); }

    void Fail(std::string path, std::string reason) {
        ++result_.failureCount;
        if (result_.failures.size() < kMaxFailuresKept) result_.failures.push_back({std::move(path), std::move(reason)});
    }

    std::uint32_t ThumbOf(std::uint32_t id) {
        const auto [it, added] = thumbIndex_.try_emplace(id, static_cast<std::uint32_t>(ids_.size()));
        if (added) ids_.push_back(id);
        return it->second;
    }

    // --- First pass ---

    void Scan(std::size_t r, std::uint64_t& done, std::uint64_t total) {
        std::string reason;
        File file = OpenRecording(paths_[r], reason);
        if (!file) {
            Fail(paths_[r], reason);
            return;
        }
        if (!block_) block_ = std::make_unique<std::uint8_t[]>(kReadBlock);
        if (!scanner_) scanner_ = std::make_unique<FrameScanner>();
        closings_.clear();
        descriptions_.clear();
        const auto rec = static_cast<std::uint16_t>(r);
        const auto onFrame = [&](std::uint64_t offset, FrameScanner::Frame frame) { Note(rec, offset, frame.subspan(1)); };
        std::uint64_t offset = 0;
        for (;;) {
            const std::size_t n = std::fread(block_.get(), 1, kReadBlock, file.get());
            const int readError = std::ferror(file.get()) ? errno : 0;
            if (n > 0) scanner_->Feed(block_.get(), n, offset, onFrame);
            offset += n;
            done += n;
            if (options_.progress) options_.progress(0, done, total);
            if (Stopped()) break;
            if (n < kReadBlock) {
                if (std::ferror(file.get())) Fail(paths_[r], ErrorText(readError ? readError : EIO));
                break;
            }
        }
        scanner_->Finish(onFrame);
        // Description i belongs to the i-th thumbnail this recording closed.
        const std::size_t pairs = std::min(closings_.size(), descriptions_.size());
        for (std::size_t i = 0; i < pairs; ++i)
            pairings_.push_back({descriptions_[i].offset, descriptions_[i].hash, closings_[i], rec});
        closings_.clear();
        closings_.shrink_to_fit();
        descriptions_.clear();
        descriptions_.shrink_to_fit();
    }

    void Note(std::uint16_t rec, std::uint64_t offset, Payload payload) {
        switch (Byte(payload, kTypeByte)) {
            case kTypeIcon: {
                IconFile(payload, scratch_);
                const std::uint64_t hash = Hash(scratch_);
                if (iconIndex_.try_emplace(hash, static_cast<std::uint32_t>(icons_.size())).second)
                    icons_.push_back({offset, hash, rec});
                break;
            }
            case kTypeThumbnailChunk: {
                const std::int32_t number = LittleEndian16(payload, kChunkNumberByte);
                if (number < 1 || number > kChunkSlots) break;
                const std::uint32_t thumb = ThumbOf(Identifier(payload));
                const auto block = ChunkBlock(payload);
                copies_.push_back({offset, Hash(block), thumb, rec, static_cast<std::uint8_t>(number)});
                if (number == 1) closings_.push_back(thumb);
                break;
            }
            case kTypeDescription:
                descriptions_.push_back({offset, Hash(Bytes(DescriptionText(payload)))});
                break;
            default:
                break;
        }
    }

    void NoteIndexSize() {
        std::uint64_t bytes = copies_.capacity() * sizeof(ChunkCopy) + pairings_.capacity() * sizeof(Pairing) +
                              icons_.capacity() * sizeof(IconNote) + ids_.capacity() * sizeof(std::uint32_t);
        // Hash maps: a node and a bucket pointer per entry, roughly.
        bytes += (thumbIndex_.size() + iconIndex_.size()) * 32 +
                 (thumbIndex_.bucket_count() + iconIndex_.bucket_count()) * sizeof(void*);
        result_.indexBytes = std::max(result_.indexBytes, bytes);
    }

    void SortNotes() {
        std::sort(copies_.begin(), copies_.end(), [](const ChunkCopy& a, const ChunkCopy& b) {
            if (a.thumb != b.thumb) return a.thumb < b.thumb;
            if (a.number != b.number) return a.number < b.number;
            if (a.recording != b.recording) return a.recording < b.recording;
            return a.offset < b.offset;
        });
        std::sort(pairings_.begin(), pairings_.end(), [](const Pairing& a, const Pairing& b) {
            if (a.thumb != b.thumb) return a.thumb < b.thumb;
            if (a.recording != b.recording) return a.recording < b.recording;
            return a.offset < b.offset;
        });
        thumbIndex_ = {};
        iconIndex_ = {};
    }

    // --- Second pass ---

    bool ReadFrame(std::uint16_t rec, std::uint64_t offset, std::size_t limit) {
        std::string reason;
        if (reader_.Read(rec, offset, limit, frame_, reason) && !frame_.empty()) return true;
        if (reason.empty()) reason = "ended before a frame it held";
        Unreadable(rec, reason);
        return false;
    }

    // A recording that went away or changed between the passes: said once.
    void Unreadable(std::uint16_t rec, const std::string& reason) {
        if (unreadable_.size() <= rec) unreadable_.resize(paths_.size());
        if (unreadable_[rec]) return;
        unreadable_[rec] = true;
        Fail(paths_[rec], reason);
    }

    bool EndFile(std::string_view name) {
        if (const int error = sink_.End(); error != 0) {
            Fail(sink_.Describe(name), ErrorText(error));
            return false;
        }
        return true;
    }

    void WriteIcons() {
        // Numbered as the decode pass numbers them, with its 16-bit counter.
        constexpr std::size_t kMaxIcons = 32767;
        for (std::size_t i = 0; i < icons_.size() && i < kMaxIcons && !Stopped(); ++i) {
            const IconNote& icon = icons_[i];
            std::string name = "icon_" + std::to_string(i + 1) + ".bmp";
            if (!ReadFrame(icon.recording, icon.offset, 1 + kMaxPayloadReach)) continue;
            IconFile(Payload(frame_).subspan(1), scratch_);
            if (Hash(scratch_) != icon.hash) {
                Unreadable(icon.recording, "changed while it was being merged");
                continue;
            }
            sink_.Begin(name, 0);
            sink_.Write(scratch_);
            EndFile(name);
            result_.icons.push_back(std::move(name));
        }
    }

    // One content of a chunk: who voted for it (a recording's first copy),
    // and who carried it at all.
    struct ChunkVersion {
        std::uint64_t hash;
        std::size_t votes = 0;
        std::uint16_t firstVoter = kNoSource;
        std::uint64_t firstVoterOffset = 0;
        std::vector<std::uint16_t> recordings;
    };

    struct Chosen {
        std::uint16_t recording = kNoSource;
        std::uint64_t offset = 0;
        std::uint64_t hash = 0;
    };

    // Settles chunk `number` of thumbnail `thumb` from its copies [a, b).
    Chosen Settle(std::size_t thumb, int number, std::size_t a, std::size_t b) {
        std::vector<ChunkVersion>& versions = versions_;
        versions.clear();
        for (std::size_t k = a; k < b; ++k) {
            const ChunkCopy& c = copies_[k];
            const bool votes = k == a || copies_[k - 1].recording != c.recording;
            auto v = std::find_if(versions.begin(), versions.end(), [&](const ChunkVersion& x) { return x.hash == c.hash; });
            if (v == versions.end()) {
                versions.push_back({c.hash, 0, kNoSource, 0, {}});
                v = versions.end() - 1;
            }
            if (votes) {
                if (v->votes++ == 0) {
                    v->firstVoter = c.recording;
                    v->firstVoterOffset = c.offset;
                }
            }
            if (v->recordings.empty() || v->recordings.back() != c.recording) v->recordings.push_back(c.recording);
        }
        // Most votes; a tie goes to the version the earliest recording gave.
        auto best = versions.begin();
        for (auto v = versions.begin(); v != versions.end(); ++v)
            if (v->votes > best->votes || (v->votes == best->votes && v->votes > 0 && v->firstVoter < best->firstVoter))
                best = v;
        if (versions.size() > 1) {
            MergeConflict conflict;
            conflict.kind = MergeConflict::Kind::Chunk;
            conflict.thumbnail = thumb;
            conflict.chunk = number;
            conflict.versions.push_back({best->recordings, {}});
            for (auto v = versions.begin(); v != versions.end(); ++v)
                if (v != best) conflict.versions.push_back({v->recordings, {}});
            result_.conflicts.push_back(std::move(conflict));
        }
        return {best->firstVoter, best->firstVoterOffset, best->hash};
    }

    // The 200 bytes of a chosen chunk, read back; false (zeros) when they
    // can't be read or are not what the first pass saw.
    bool ChunkBytes(const Chosen& chosen, std::array<std::uint8_t, kChunkSize>& block) {
        block.fill(0);
        if (!ReadFrame(chosen.recording, chosen.offset, kChunkFrameReach)) return false;
        block = ChunkBlock(Payload(frame_).subspan(1));
        if (Hash(block) == chosen.hash) return true;
        Unreadable(chosen.recording, "changed while it was being merged");
        block.fill(0);
        return false;
    }

    void WriteThumbnails() {
        const std::size_t count = ids_.size();
        result_.thumbnails.reserve(count);
        std::array<Chosen, kChunkSlots + 1> chosen;
        std::array<std::uint8_t, kChunkSize> block;
        std::size_t a = 0;
        for (std::size_t t = 0; t < count && !Stopped(); ++t) {
            std::size_t b = a;
            while (b < copies_.size() && copies_[b].thumb == t) ++b;
            MergedThumbnail m;
            m.identifier = ids_[t];
            m.name = ThumbnailName(m.identifier);
            m.highest = copies_[b - 1].number;
            m.source.assign(static_cast<std::size_t>(m.highest) + 1, kNoSource);
            chosen.fill({});
            for (std::size_t k = a; k < b;) {
                std::size_t e = k;
                while (e < b && copies_[e].number == copies_[k].number) ++e;
                const int number = copies_[k].number;
                chosen[static_cast<std::size_t>(number)] = Settle(t, number, k, e);
                m.source[static_cast<std::size_t>(number)] = chosen[static_cast<std::size_t>(number)].recording;
                k = e;
            }
            a = b;
            // The highest chunk is always carried by someone; its bytes say
            // whether it is the file's start.
            const Chosen& start = chosen[static_cast<std::size_t>(m.highest)];
            if (!ChunkBytes(start, block)) {
                result_.thumbnails.push_back(std::move(m));
                continue;
            }
            m.startMissing = !(block[0] == kStartMarker[0] && block[1] == kStartMarker[1]);
            if (!m.startMissing) {
                // The file is put together first (at most 200 chunks of 200
                // bytes) and handed to the sink in one piece.
                file_.resize(static_cast<std::size_t>(m.highest) * kChunkSize);
                for (int n = m.highest; n >= 1; --n) {
                    const Chosen& c = chosen[static_cast<std::size_t>(n)];
                    std::uint8_t* at = file_.data() + static_cast<std::size_t>(m.highest - n) * kChunkSize;
                    if (c.recording == kNoSource) {
                        std::memset(at, 0, kChunkSize);
                        continue;
                    }
                    if (n != m.highest) ChunkBytes(c, block);  // zeros when it can't be read back
                    std::memcpy(at, block.data(), kChunkSize);
                }
                sink_.Begin(m.name, 0);
                sink_.Write(file_);
                m.written = EndFile(m.name);
            }
            result_.thumbnails.push_back(std::move(m));
            if (options_.progress && (t % 256 == 255 || t + 1 == count)) options_.progress(1, t + 1, count);
        }
    }

    // The text of a description frame, read back; empty when it can't be.
    bool DescriptionAt(std::uint16_t rec, std::uint64_t offset, std::uint64_t hash, std::string& text) {
        if (!ReadFrame(rec, offset, 1 + kMaxPayloadReach)) return false;
        const std::string_view t = DescriptionText(Payload(frame_).subspan(1));
        if (Hash(Bytes(t)) != hash) {
            Unreadable(rec, "changed while it was being merged");
            return false;
        }
        text.assign(t);
        return true;
    }

    void WriteIndex() {
        if (Stopped()) return;
        struct Version {
            std::uint64_t hash;
            std::uint64_t offset;
            std::uint16_t firstVoter;
            std::vector<std::uint16_t> recordings;
        };
        std::vector<Version> versions;
        std::string lines;
        for (std::size_t p = 0; p < pairings_.size();) {
            const std::uint32_t thumb = pairings_[p].thumb;
            versions.clear();
            for (; p < pairings_.size() && pairings_[p].thumb == thumb; ++p) {
                const Pairing& pairing = pairings_[p];
                // A recording's first pairing of the name is its word.
                if (p > 0 && pairings_[p - 1].thumb == thumb && pairings_[p - 1].recording == pairing.recording) continue;
                auto v = std::find_if(versions.begin(), versions.end(), [&](const Version& x) { return x.hash == pairing.hash; });
                if (v == versions.end()) versions.push_back({pairing.hash, pairing.offset, pairing.recording, {pairing.recording}});
                else v->recordings.push_back(pairing.recording);
            }
            const MergedThumbnail& m = result_.thumbnails[thumb];
            if (m.startMissing || versions.empty()) continue;
            auto best = versions.begin();
            for (auto v = versions.begin(); v != versions.end(); ++v)
                if (v->recordings.size() > best->recordings.size()) best = v;  // ties: the earlier stays
            std::string text;
            if (!DescriptionAt(best->firstVoter, best->offset, best->hash, text)) continue;
            if (versions.size() > 1) {
                MergeConflict conflict;
                conflict.kind = MergeConflict::Kind::Description;
                conflict.thumbnail = thumb;
                conflict.versions.push_back({best->recordings, text});
                for (auto v = versions.begin(); v != versions.end(); ++v) {
                    if (v == best) continue;
                    std::string other;
                    DescriptionAt(v->firstVoter, v->offset, v->hash, other);
                    conflict.versions.push_back({v->recordings, std::move(other)});
                }
                result_.conflicts.push_back(std::move(conflict));
            }
            lines += m.name;
            lines += " | ";
            lines += text;
            lines += "\r\n";
            result_.descriptions.emplace_back(thumb, std::move(text));
        }
        const std::string_view name = kDescriptionIndexName;
        sink_.Begin(name, 0);
        sink_.Write(Bytes(lines));
        EndFile(name);
    }

    const std::vector<std::string>& paths_;
    OutputSink& sink_;
    const MergeOptions& options_;
    FrameReader reader_;
    MergeResult result_;

    std::unique_ptr<std::uint8_t[]> block_;
    std::unique_ptr<FrameScanner> scanner_;
    std::vector<std::uint8_t> scratch_;
    std::vector<std::uint8_t> frame_;
    std::vector<std::uint8_t> file_;  // the thumbnail being written
    std::vector<bool> unreadable_;

    std::vector<ChunkCopy> copies_;
    std::vector<Pairing> pairings_;
    std::vector<IconNote> icons_;
    std::unordered_map<std::uint64_t, std::uint32_t> iconIndex_;
    std::unordered_map<std::uint32_t, std::uint32_t> thumbIndex_;
    std::vector<std::uint32_t> ids_;
    // This recording's closed thumbnails and descriptions, in order.
    std::vector<std::uint32_t> closings_;
    std::vector<DescriptionNote> descriptions_;

    std::vector<ChunkVersion> versions_;  // Settle's, kept for its capacity
};

}  // namespace

std::vector<int> MergedThumbnail::Missing() const {
    std::vector<int> missing;
    for (int n = 1; n <= highest && static_cast<std::size_t>(n) < source.size(); ++n)
        if (source[static_cast<std::size_t>(n)] == kNoSource) missing.push_back(n);
    return missing;
}

std::vector<int> MergedThumbnail::ChunksFrom(std::size_t recording) const {
    std::vector<int> numbers;
    for (int n = 1; n <= highest && static_cast<std::size_t>(n) < source.size(); ++n)
        if (source[static_cast<std::size_t>(n)] == recording) numbers.push_back(n);
    return numbers;
}

MergeResult MergeRecordings(const std::vector<std::string>& recordings, OutputSink& sink, const MergeOptions& options) {
    return Merger(recordings, sink, options).Run();
}

}  // namespace Module1::merge
