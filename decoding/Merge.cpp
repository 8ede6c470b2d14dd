// The merge runs in two passes over the recordings.
//
// The first pass reads every recording with the engine's one reader
// (ReadRecording) and notes, for every thumbnail chunk, icon and paired
// description, where its frame lies (recording and offset of the frame's
// first byte after its opening FEND) and a hash of what it carries. Nothing
// of a picture is kept. The second pass sorts those notes by thumbnail and
// chunk number, settles every chunk by majority, and writes the files by
// reading back just the frames they need with the same reader after a seek
// (FrameFetcher), a batch of thumbnails at a time, each recording's frames
// in file order. Files are named, logged and indexed by the output part
// (OutputFiles.h) the decode pass uses.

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

#include "CaseFold.h"
#include "FieldReads.h"
#include "KissReader.h"
#include "OutputFiles.h"
#include "System.h"
#include "Votes.h"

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

// Chunks read back and held at once: 200 bytes each, 8 MB in all.
constexpr std::size_t kBatchChunks = 40000;

// Bytes are told apart by their hash, as every copy of a chunk is (Votes.h).
std::uint64_t Hash(std::span<const std::uint8_t> bytes) { return ChunkHash(bytes); }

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

std::span<const std::uint8_t> Bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A whole identifier's name; an identifier cut short by its frame's end
// was read with zeros for what it lacked.
std::string ThumbnailName(std::uint32_t id) {
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(id >> 24), static_cast<std::uint8_t>(id >> 16),
                                   static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id)};
    return ThumbnailFileName(bytes);
}

// The description index's text, gathered for one write.
struct IndexText {
    std::string text;
    void Add(std::string_view piece) { text += piece; }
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

// A frame to read back: where it lies, the hash of what it should carry,
// and which slot of the work at hand it fills.
struct Want {
    std::uint64_t offset;
    std::uint64_t hash;
    std::uint32_t slot;
    std::uint16_t recording;
};

class Merger {
public:
    Merger(const std::vector<std::string>& paths, OutputSink& sink, const MergeOptions& options)
        : paths_(paths), sink_(sink), options_(options) {
        result_.recordings = paths;
        result_.recordingFacts.assign(paths.size(), RecordingFacts{});
        if (!options_.input) fileInput_ = MakeFileInput();
        input_ = options_.input ? options_.input : fileInput_.get();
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
        unreadable_.assign(paths_.size(), false);
        WriteIcons();
        WriteThumbnails();
        WriteIndex();
        return std::move(result_);
    }

private:
    bool Stopped() const { return options_.stopRequest && options_.stopRequest->load(std::memory_order_relaxed); }

    void Fail(std::string path, std::string reason) {
        KeepFailure(result_.failures, result_.failureCount, {std::move(path), std::move(reason)});
    }

    std::uint32_t ThumbOf(std::uint32_t id) {
        const auto [it, added] = thumbIndex_.try_emplace(id, static_cast<std::uint32_t>(ids_.size()));
        if (added) ids_.push_back(id);
        return it->second;
    }

    // --- First pass ---

    // Notes every data frame of one recording.
    class Notes final : public FrameHandler {
    public:
        Notes(Merger& merger, std::uint16_t recording, RecordingFacts& facts)
            : merger_(merger), recording_(recording), facts_(facts) {}
        void Frame(const KissFrame& frame) override {
            ++facts_.Frames(KindOf(frame.payload));
            merger_.Note(recording_, frame.offset, frame.payload, facts_);
        }
        void NotDecoded(bool time) override { ++facts_.Frames(time ? FrameKind::ReceptionTime : FrameKind::NotDecoded); }
        void Outside(std::uint64_t bytes) override { facts_.bytesOutside += bytes; }
        bool Stopped() const override { return merger_.Stopped(); }

    private:
        Merger& merger_;
        std::uint16_t recording_;
        RecordingFacts& facts_;
    };

    void Scan(std::size_t r, std::uint64_t& done, std::uint64_t total) {
        closings_.clear();
        descriptions_.clear();
        const auto rec = static_cast<std::uint16_t>(r);
        RecordingFacts facts;
        Notes notes(*this, rec, facts);
        std::uint64_t read = 0;
        const auto readFailed = [&](int error) { Fail(paths_[r], ErrorText(error)); };
        const auto progress = [&](std::uint64_t bytesRead) {
            read = bytesRead;
            if (options_.progress) options_.progress(0, done + read, total);
        };
        const int error = ReadRecording(*input_, PathFromUtf8(paths_[r]), notes, readFailed, progress);
        done += read;
        if (error != 0) {
            readFailed(error);
            return;
        }
        facts.bytes = read;
        facts.read = !Stopped();
        result_.recordingFacts[r] = facts;
        // Description i belongs to the i-th thumbnail this recording closed.
        const std::size_t pairs = std::min(closings_.size(), descriptions_.size());
        for (std::size_t i = 0; i < pairs; ++i)
            pairings_.push_back({descriptions_[i].offset, descriptions_[i].hash, closings_[i], rec});
        closings_.clear();
        closings_.shrink_to_fit();
        descriptions_.clear();
        descriptions_.shrink_to_fit();
    }

    // Notes one data frame; what it gives goes into `facts` as well: an
    // icon or a usable chunk counts as a picture given.
    void Note(std::uint16_t rec, std::uint64_t offset, Payload payload, RecordingFacts& facts) {
        switch (KindOf(payload)) {
            case FrameKind::Icon: {
                ++facts.pictures;
                IconFile(payload, scratch_);
                const std::uint64_t hash = Hash(scratch_);
                if (iconIndex_.try_emplace(hash, static_cast<std::uint32_t>(icons_.size())).second)
                    icons_.push_back({offset, hash, rec});
                break;
            }
            case FrameKind::ThumbnailChunk: {
                const std::int32_t number = ChunkNumber(payload);
                if (number < 1 || number > kChunkSlots) break;
                ++facts.pictures;
                const std::uint32_t thumb = ThumbOf(Identifier(payload));
                const auto block = ChunkBlock(payload);
                copies_.push_back({offset, Hash(block), thumb, rec, static_cast<std::uint8_t>(number)});
                if (number == 1) closings_.push_back(thumb);
                break;
            }
            case FrameKind::Description:
                ++facts.descriptions;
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

    // A recording that went away or changed between the passes: said once.
    void Unreadable(std::uint16_t rec, const std::string& reason) {
        if (unreadable_[rec]) return;
        unreadable_[rec] = true;
        Fail(paths_[rec], reason);
    }

    // Reads back every wanted frame, each recording once, in file order,
    // and hands `take` each want with its frame's payload. A recording
    // that can't be opened or read is said once; its later wants are left.
    template <class Take>
    void Fetch(std::vector<Want>& wants, Take&& take) {
        std::sort(wants.begin(), wants.end(), [](const Want& a, const Want& b) {
            if (a.recording != b.recording) return a.recording < b.recording;
            if (a.offset != b.offset) return a.offset < b.offset;
            return a.slot < b.slot;
        });
        for (std::size_t k = 0; k < wants.size() && !Stopped();) {
            const std::uint16_t rec = wants[k].recording;
            std::size_t end = k;
            while (end < wants.size() && wants[end].recording == rec) ++end;
            if (const int error = unreadable_[rec] ? 0 : input_->Open(PathFromUtf8(paths_[rec])); unreadable_[rec] || error != 0) {
                if (error != 0) Unreadable(rec, ErrorText(error));
                k = end;
                continue;
            }
            FrameFetcher fetcher(*input_, options_.stopRequest);
            std::span<const std::uint8_t> payload;
            for (; k < end && !Stopped(); ++k) {
                int error = 0;
                if (!fetcher.Fetch(wants[k].offset, payload, error)) {
                    if (Stopped()) break;
                    Unreadable(rec, error != 0 ? ErrorText(error) : "ended before a frame it held");
                    break;
                }
                take(wants[k], payload);
            }
            input_->Close();
            k = end;
        }
    }

    bool EndFile(std::string_view name) {
        if (const int error = sink_.End(); error != 0) {
            Fail(sink_.Describe(name), ErrorText(error));
            return false;
        }
        ++result_.filesWritten;
        return true;
    }

    void Changed(std::uint16_t rec) { Unreadable(rec, "changed while it was being merged"); }

    void WriteIcons() {
        // Numbered as the decode pass numbers them, with its 16-bit counter.
        constexpr std::size_t kMaxIcons = 32767;
        std::vector<Want> wants;
        for (std::size_t i = 0; i < icons_.size() && i < kMaxIcons; ++i)
            wants.push_back({icons_[i].offset, icons_[i].hash, static_cast<std::uint32_t>(i), icons_[i].recording});
        // Icons come in arrival order: the first recording's first, each in
        // file order, which is the order they are read back in.
        Fetch(wants, [&](const Want& want, Payload payload) {
            IconFile(payload, scratch_);
            if (Hash(scratch_) != want.hash) return Changed(want.recording);
            std::string name = IconFileName(static_cast<int>(want.slot) + 1);
            sink_.Begin(name, 0);
            sink_.Write(scratch_);
            // Only icons on disk are listed; the failure says why the others
            // are not.
            if (!EndFile(name)) return;
            result_.icons.push_back(std::move(name));
            result_.iconsMissingBytes.push_back(IconFileBytes(payload).zeros);
        });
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
        const auto best = MostVoted(
            versions.begin(), versions.end(), [](const ChunkVersion& v) { return v.votes; },
            [](const ChunkVersion& v) { return v.firstVoter; });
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

    // Settles the thumbnails a batch at a time, reads their chosen chunks
    // back and writes them. A batch's chunks sit in file order: thumbnail
    // t's chunk n at slot first[t] + highest - n, so each file is one run.
    void WriteThumbnails() {
        const std::size_t count = ids_.size();
        result_.thumbnails.reserve(count);
        std::vector<MergedThumbnail> batch;
        std::vector<std::size_t> first;
        std::vector<Want> wants;
        std::vector<std::uint8_t> bytes;
        std::vector<bool> read;
        std::size_t a = 0;
        for (std::size_t t = 0; t < count && !Stopped();) {
            batch.clear();
            first.clear();
            wants.clear();
            std::size_t slots = 0;
            for (; t < count && slots + kChunkSlots <= kBatchChunks; ++t) {
                std::size_t b = a;
                while (b < copies_.size() && copies_[b].thumb == t) ++b;
                MergedThumbnail m;
                m.identifier = ids_[t];
                m.name = ThumbnailName(m.identifier);
                m.highest = copies_[b - 1].number;
                m.source.assign(static_cast<std::size_t>(m.highest) + 1, kNoSource);
                for (std::size_t k = a; k < b;) {
                    std::size_t e = k;
                    while (e < b && copies_[e].number == copies_[k].number) ++e;
                    const int number = copies_[k].number;
                    const Chosen c = Settle(t, number, k, e);
                    m.source[static_cast<std::size_t>(number)] = c.recording;
                    const auto slot = static_cast<std::uint32_t>(slots + static_cast<std::size_t>(m.highest - number));
                    wants.push_back({c.offset, c.hash, slot, c.recording});
                    k = e;
                }
                a = b;
                first.push_back(slots);
                slots += static_cast<std::size_t>(m.highest);
                batch.push_back(std::move(m));
            }
            // Missing chunks and those that can't be read back stay zeros.
            bytes.assign(slots * kChunkSize, 0);
            read.assign(slots, false);
            Fetch(wants, [&](const Want& want, Payload payload) {
                const auto block = ChunkBlock(payload);
                if (Hash(block) != want.hash) return Changed(want.recording);
                std::memcpy(bytes.data() + std::size_t{want.slot} * kChunkSize, block.data(), kChunkSize);
                read[want.slot] = true;
            });
            if (Stopped()) return;
            for (std::size_t i = 0; i < batch.size(); ++i) {
                MergedThumbnail& m = batch[i];
                // The highest chunk is always carried by someone; its bytes
                // say whether it is the file's start.
                const std::uint8_t* file = bytes.data() + first[i] * kChunkSize;
                if (read[first[i]]) {
                    m.startMissing = !(file[0] == kStartMarker[0] && file[1] == kStartMarker[1]);
                    if (!m.startMissing) {
                        sink_.Begin(m.name, 0);
                        sink_.Write(std::span<const std::uint8_t>(file, static_cast<std::size_t>(m.highest) * kChunkSize));
                        m.written = EndFile(m.name);
                    }
                }
                result_.thumbnails.push_back(std::move(m));
                const std::size_t done = result_.thumbnails.size();
                if (options_.progress && (done % 256 == 0 || done == count)) options_.progress(1, done, count);
            }
        }
    }

    void WriteIndex() {
        if (Stopped()) return;
        // Each thumbnail's versions of its description; the kept one first.
        struct Version {
            std::uint64_t hash;
            std::uint64_t offset;
            std::uint16_t firstVoter;
            std::vector<std::uint16_t> recordings;
        };
        struct Group {
            std::uint32_t thumb;
            std::vector<Version> versions;
        };
        std::vector<Group> groups;
        std::vector<Want> wants;
        std::vector<std::size_t> firstText;  // each group's first slot in `texts`
        std::size_t slots = 0;
        for (std::size_t p = 0; p < pairings_.size();) {
            const std::uint32_t thumb = pairings_[p].thumb;
            std::vector<Version> versions;
            for (; p < pairings_.size() && pairings_[p].thumb == thumb; ++p) {
                const Pairing& pairing = pairings_[p];
                // A recording's first pairing of the name is its word.
                if (p > 0 && pairings_[p - 1].thumb == thumb && pairings_[p - 1].recording == pairing.recording) continue;
                auto v = std::find_if(versions.begin(), versions.end(), [&](const Version& x) { return x.hash == pairing.hash; });
                if (v == versions.end()) versions.push_back({pairing.hash, pairing.offset, pairing.recording, {pairing.recording}});
                else v->recordings.push_back(pairing.recording);
            }
            if (result_.thumbnails[thumb].startMissing || versions.empty()) continue;
            auto best = versions.begin();
            for (auto v = versions.begin(); v != versions.end(); ++v)
                if (v->recordings.size() > best->recordings.size()) best = v;  // ties: the earlier stays
            std::rotate(versions.begin(), best, best + 1);
            firstText.push_back(slots);
            for (const Version& v : versions) wants.push_back({v.offset, v.hash, static_cast<std::uint32_t>(slots++), v.firstVoter});
            groups.push_back({thumb, std::move(versions)});
        }
        std::vector<std::string> texts(slots);
        std::vector<bool> read(slots, false);
        Fetch(wants, [&](const Want& want, Payload payload) {
            const std::string_view text = DescriptionText(payload);
            if (Hash(Bytes(text)) != want.hash) return Changed(want.recording);
            texts[want.slot].assign(text);
            read[want.slot] = true;
        });
        if (Stopped()) return;
        IndexText index;
        for (std::size_t g = 0; g < groups.size(); ++g) {
            const Group& group = groups[g];
            const std::size_t kept = firstText[g];
            if (!read[kept]) continue;
            if (group.versions.size() > 1) {
                MergeConflict conflict;
                conflict.kind = MergeConflict::Kind::Description;
                conflict.thumbnail = group.thumb;
                for (std::size_t v = 0; v < group.versions.size(); ++v)
                    conflict.versions.push_back({group.versions[v].recordings, texts[kept + v]});
                result_.conflicts.push_back(std::move(conflict));
            }
            AddIndexLine(index, result_.thumbnails[group.thumb].name, texts[kept]);
            result_.descriptions.emplace_back(group.thumb, std::move(texts[kept]));
        }
        const std::string_view name = kDescriptionIndexName;
        sink_.Begin(name, 0);
        sink_.Write(Bytes(index.text));
        EndFile(name);
    }

    const std::vector<std::string>& paths_;
    OutputSink& sink_;
    const MergeOptions& options_;
    std::unique_ptr<InputSource> fileInput_;
    InputSource* input_ = nullptr;
    MergeResult result_;

    std::vector<std::uint8_t> scratch_;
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

MergeResult MergeRecordings(std::vector<std::string> recordings, OutputSink& sink, const MergeOptions& options) {
    // The open command's order (SetSelectedFiles' rule), which decides ties
    // and icon numbers: the same recordings merge alike however they came.
    SortWithoutCase(recordings);
    return Merger(recordings, sink, options).Run();
}

}  // namespace Module1::merge
