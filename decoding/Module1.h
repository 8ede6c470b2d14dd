// Decoding of recorded KISS streams into icon files, thumbnail files and
// descriptions.
//
// A recording (".kss") is the raw byte stream a TNC hands over on its serial
// side: KISS frames, each written as FEND, body, FEND, with FEND and FESC
// inside a body escaped. After un-escaping, a frame's first byte is the KISS
// port/command byte and the rest is the payload.
//
// Payloads are described as "hex text": two upper-case hex digits per byte,
// positions counted from 1, so payload byte k sits at positions 2k-1 and 2k.
// Every field is a run of positions in that text, read with HexToLong, and a
// run that reaches past the end of the text is simply cut short. The decoder
// does not build the text for every frame: the readers in FieldReads.h give
// the same values straight from the bytes.
//
// Payload layout (bytes counted from 1; bytes 1-4 are never read):
//   byte 5         frame type: 2 icon, 4 thumbnail chunk, 5 description
//   icon           6-7 length N (big-endian, signed), 8.. the BMP file
//   description    6-7 length L (little-endian, signed), 8.. the text
//   thumbnail      6-9 identifier, 13-14 chunk number (little-endian,
//                  signed), 15.. chunk data (200 bytes are used)
//
// Everything here is standard C++ only; the window and the command-line tool
// both drive the same DecoderState.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "DecodeEvents.h"
#include "InputSource.h"
#include "StreamCopies.h"
#include "OutputSink.h"
#include "TextList.h"
#include "Wording.h"

namespace Module1 {

struct LiveStream;

inline constexpr std::uint8_t kFend = 0xC0;
inline constexpr std::uint8_t kFesc = 0xDB;
inline constexpr std::uint8_t kTfend = 0xDC;
inline constexpr std::uint8_t kTfesc = 0xDD;
inline constexpr std::uint8_t kCommandNotDecoded = 0x09;

inline constexpr int kChunkSize = 200;   // bytes of one thumbnail chunk
inline constexpr int kChunkSlots = 200;  // chunk numbers 1..200 have a slot

// The furthest payload byte any field can reach: an icon or a description
// of the largest signed 16-bit length (32767) that starts at byte 8. Bytes
// beyond it can't change what a frame decodes to, so the reader drops them.
inline constexpr std::size_t kMaxPayloadReach = 7 + 32767;

// The file that pairs thumbnail names with descriptions.
inline constexpr std::string_view kDescriptionIndexName = "thumb_description.txt";
// The file that says what each thumbnail file holds (ChunkMaps).
inline constexpr std::string_view kChunkMapsName = "thumb_chunks.txt";

// A picture with no reception time.
inline constexpr std::int64_t kNoTime = std::numeric_limits<std::int64_t>::min();

// Something the pass could not do: open or read a recording, or write an
// output file. The text is the system's own reason.
struct DecodeFailure {
    std::string path;
    std::string reason;
};

// Thumbnail chunks by number, 1..200. They are kept highest number first so
// that a thumbnail (chunk mark, mark-1, ..., 1) is one contiguous block.
class ChunkStore {
public:
    // Bytes of slot `number` (1..200); never-filled slots are all zero.
    std::span<const std::uint8_t, kChunkSize> Slot(int number) const;
    // Replaces slot `number` with the first 200 bytes of `data`, padding
    // with zeros when there are fewer.
    void Store(int number, std::span<const std::uint8_t> data);
    // slot[highest], slot[highest-1], ..., slot[1]: 200 * highest bytes.
    std::span<const std::uint8_t> Run(int highest) const;

private:
    std::array<std::uint8_t, kChunkSize * kChunkSlots> bytes_{};
};

// The chunk numbers each thumbnail lacked when it was written. Only
// thumbnails that lacked any are kept, as runs of missing numbers: most
// thumbnails are complete and cost nothing here, and an incomplete one costs
// two bytes per run, which takes at least one received chunk frame to make.
class MissingChunkLists {
public:
    // Notes what thumbnail `index` lacked: the numbers from 2 up to `mark`
    // that `received` does not hold. Indices must come in ascending order.
    void Note(std::size_t index, int mark, const std::bitset<kChunkSlots + 1>& received);
    // Lowest first; empty for a thumbnail that lacked nothing.
    std::vector<int> Of(std::size_t index) const;
    // Notes anew what thumbnail `index` (listed before) lacks now, as Note.
    void Replace(std::size_t index, int mark, const std::bitset<kChunkSlots + 1>& received);
    // How many thumbnails lacked something.
    std::size_t size() const { return thumbnails_.size(); }
    void clear();

private:
    std::vector<std::size_t> thumbnails_;  // indices of incomplete thumbnails, ascending
    std::vector<std::size_t> ends_;        // end of each one's runs in runs_
    std::vector<std::uint8_t> runs_;       // lowest, highest of each run, lowest run first
};

// What each thumbnail file in the output holds, so that a later copy of
// the same thumbnail (a later recording, a next selection, another pass or
// station, a live link, a restarted program) only makes it better: for
// every thumbnail name written, its chunk count (the mark: the file is 200
// bytes times that) and which of chunks 1..mark it holds as received bytes.
// Chunk bytes are never held here; a copy that closes reads the file back
// through the output sink (ChunkMaps.cpp). Remembered beside the output in
// the file kChunkMapsName (its format is described in ChunkMaps.cpp).
//
// Memory: a table of 12-byte entries (at most 3/4 full) and a bit per chunk
// of each file; a file that more than one copy went into keeps four bits
// per chunk instead, the votes of the copies that carried its bytes
// (counted up to 15). Versions of a chunk that lost a vote are kept (their
// hash and votes) only for the chunks copies disagreed on.
class ChunkMaps {
public:
    using Chunks = std::bitset<kChunkSlots + 1>;  // bit n: chunk n (1..200)

    // A thumbnail's identifier (up to 4 bytes, fewer when its frame ended
    // early) as a key.
    static std::uint64_t Key(std::span<const std::uint8_t> identifier);

    // The chunk count of the file the maps know for `key`, 0 for none.
    int Mark(std::uint64_t key) const;
    // The chunks it holds, and how many copies voted for each one's bytes
    // (at least 1 for a chunk it holds; 0 for one it lacks).
    Chunks Held(std::uint64_t key) const;
    void Votes(std::uint64_t key, std::array<std::uint8_t, kChunkSlots + 1>& votes) const;
    // Notes what the file for `key` holds now. `votes` (null: one each) is
    // kept only for files that more than one copy went into. `changed`
    // says whether the file on disk changed (then the map file is due).
    void Set(std::uint64_t key, int mark, const Chunks& held, const std::uint8_t* votes, bool changed);
    // The file for `key` is not what the maps say (gone, another size):
    // it is known no more.
    void Forget(std::uint64_t key);

    // A version of a chunk copies disagreed on: its hash, the copies that
    // carried it and when the first of them came.
    struct Version {
        std::uint64_t hash = 0;
        std::uint32_t votes = 0;
        std::uint32_t first = 0;
    };
    // The versions of chunk `number` of `key` noted so far; empty while
    // copies never disagreed on it.
    std::vector<Version>& Versions(std::uint64_t key, int number);
    bool HasVersions(std::uint64_t key, int number) const { return conflicts_.contains({key, number}); }
    // Numbers the copies that close, in order (for Version::first).
    std::uint32_t NextCopy() { return ++copies_; }

    // The output the maps are of: a sink set on the state (by address), or
    // the folder.
    bool BoundTo(const OutputSink* sink, const std::filesystem::path& folder) const {
        return bound_ && sink_ == sink && (sink || folder_.native() == folder.native());
    }
    // Forgets everything and takes `text` (the map file, empty for none)
    // for that output; an entry whose file `sizeOf` says is missing or of
    // another size is dropped.
    void Load(const OutputSink* sink, const std::filesystem::path& folder, std::string_view text,
              const std::function<std::int64_t(std::string_view name)>& sizeOf);
    const OutputSink* boundSink() const { return sink_; }
    const std::filesystem::path& boundFolder() const { return folder_; }
    // The map file's text for what the maps know.
    std::string Text() const;
    // Files known.
    std::size_t size() const { return used_; }
    // Bytes the maps hold (capacity included).
    std::size_t MemoryBytes() const;

    // The map file needs writing; a whole write waits like the index's.
    bool dirty = false;
    bool deferred = false;
    std::optional<std::chrono::steady_clock::time_point> lastWhole;
    std::chrono::steady_clock::duration wholeCost{};

private:
    struct Entry {
        std::uint32_t id = 0;
        std::uint8_t length = kEmpty;  // identifier bytes; kEmpty: a free place
        std::uint8_t mark = 0;         // 0: known no more
        std::uint8_t counted = 0;      // data is a vote byte per chunk, not a bit
        std::uint8_t spare = 0;
        std::uint32_t at = 0;          // the data's place in pool_
    };
    static constexpr std::uint8_t kEmpty = 0xFF;
    Entry* Find(std::uint64_t key);
    const Entry* Find(std::uint64_t key) const;
    Entry& Add(std::uint64_t key);
    void Grow();

    std::vector<Entry> table_;  // open addressing, a power of two in size
    std::size_t used_ = 0;
    std::vector<std::uint8_t> pool_;
    std::map<std::pair<std::uint64_t, int>, std::vector<Version>> conflicts_;
    std::uint32_t copies_ = 0;
    bool bound_ = false;
    const OutputSink* sink_ = nullptr;
    std::filesystem::path folder_;
};

// Copies of a thumbnail disagreed on a chunk's bytes (see ChunkMaps).
struct ChunkConflict {
    std::size_t thumbnail = 0;  // the copy's entry in the thumbnail list
    int chunk = 0;
    // Copies that carried each version: the kept one first, the others in
    // the order they first came.
    std::vector<std::uint32_t> votes;
};

// What the description index in the output holds, kept by
// WriteDescriptionIndex so that it writes only what changed.
struct WrittenIndex {
    bool valid = false;                  // the file holds exactly what is described here
    const OutputSink* sink = nullptr;    // where it went: DecoderState::sink ...
    std::filesystem::path folder;        // ... and, for the folder, which one
    std::size_t thumbnailsRevision = 0;  // the lists' revisions when it was written
    std::size_t descriptionsRevision = 0;
    std::size_t lines = 0;               // descriptions written, one line each
    std::size_t thumbnails = 0;          // thumbnail names there were
    std::uint64_t bytes = 0;             // bytes of the whole file
    bool deferred = false;               // lines are waiting for a whole write (WhenCheap)
    std::optional<std::chrono::steady_clock::time_point> lastWhole;  // the last whole write ...
    std::chrono::steady_clock::duration wholeCost{};                 // ... and how long it took
};

// A thumbnail being put together from its chunks: the chunk store and the
// mark with what goes with them. The run's state has one (it is one), which
// every recording uses, so that a thumbnail may begin in one file and end
// in the next; a live link has one of its own (LiveStream), since its
// chunks may interleave with another link's.
struct ThumbnailAssembly {
    ChunkStore chunks;
    // Highest inner chunk number seen since the last written thumbnail.
    std::int32_t highestChunk = 1;
    // Inner chunk numbers (2..200) received since the last thumbnail was
    // written: bit n stands for chunk n. The thumbnail being assembled.
    std::bitset<kChunkSlots + 1> chunksReceived;
    // The thumbnail under way (see UnderWay): the identifier of the last
    // chunk stored, and whether that was a closing chunk whose file could
    // not be written (the thumbnail then stays under way with it).
    std::array<std::uint8_t, 4> underWayIdentifier{};
    std::uint8_t underWayIdentifierLength = 0;
    bool closingStored = false;
};

// Everything one run of the program accumulates. The lists only grow (the
// selection is replaced by each new one) and live as long as the program.
// The chunk store, the mark and the thumbnail under way are its
// ThumbnailAssembly.
struct DecoderState : ThumbnailAssembly {
    // Recordings of the current selection, full paths, kept in ascending
    // order compared without regard to case (see CaseFold.h).
    std::vector<std::string> selectedFiles;
    // "icon_<n>.bmp", one per icon frame, in arrival order.
    TextList icons;
    // "thumb_<identifier>.jpg", one per completed thumbnail.
    TextList thumbnails;
    // One per description frame; entry i belongs to thumbnail i.
    TextList descriptions;
    // Number of the last icon written. 16-bit: at 32767 no more icons.
    std::int16_t iconCounter = 0;
    // Full path of the recording being (or last) decoded.
    std::string status;
    // Where output files go. The window sets the program's directory.
    std::filesystem::path outputDir;
    // Where output files go instead of outputDir, when set (the fuzzer and
    // tests that need no disk use a MemorySink). Not owned.
    OutputSink* sink = nullptr;
    // Hears of every frame, picture, chunk, description and failure as it
    // happens (DecodeEvents.h). Not owned; null when nobody listens.
    DecodeListener* listener = nullptr;
    // Where recordings are read from; null reads files with the C library.
    // Not owned.
    InputSource* input = nullptr;
    // The output folder whose leftover temporary files this run has cleared
    // away (FolderSink::RemoveLeftovers), which happens before the first
    // file the run writes there.
    std::filesystem::path tidiedFolder;

    // When each picture was received, parallel to `icons` and `thumbnails`:
    // milliseconds since 1970-01-01 UTC from the last time frame (command
    // 0x09 with an 8-byte payload) of the same recording before the frame
    // that completed the picture; kNoTime when there was none.
    std::vector<std::int64_t> iconTimes;
    std::vector<std::int64_t> thumbnailTimes;
    // What each thumbnail lacked (see MissingChunks).
    MissingChunkLists missingChunks;
    // The reception time of the frame being decoded: the FrameSplitter sets
    // it before every frame from the last time frame of its own stream.
    std::int64_t receptionTime = kNoTime;
    // What the description index in the output holds.
    WrittenIndex writtenIndex;
    // What each thumbnail file in the output holds (see ChunkMaps).
    ChunkMaps chunkMaps;
    // False: every copy of a thumbnail is written as a first copy and no
    // chunk maps are kept or written, the decode pass as it was before
    // copies were merged (the benchmark measures what merging costs).
    bool fillGaps = true;
    // The live link's stream whose frame is being decoded (KissReader.h);
    // null for a recording. Set by its FrameSplitter around every piece.
    LiveStream* stream = nullptr;
    // Pictures live streams listed a moment ago, so that one that several
    // links hear at once is listed once.
    StreamCopies streamCopies;

    // Set from outside (another thread may set it) to end a pass at the next
    // frame; the pass then writes the index for what it decoded and returns.
    const std::atomic<bool>* stopRequest = nullptr;
    // Called during a pass after every block read: the selection's index of
    // the file being read and how many of its bytes have been read so far.
    std::function<void(std::size_t file, std::uint64_t bytesRead)> progress;
    // The selection index of the file the pass is reading (or last read).
    std::size_t currentFile = 0;

    // What the last pass (DecodeSelectedFiles) could not do. The first
    // kMaxFailuresKept are kept in full; failureCount counts all of them.
    std::vector<DecodeFailure> failures;
    std::size_t failureCount = 0;
    // Where copies of a thumbnail disagreed, since the last pass began: the
    // first kMaxFailuresKept in full, conflictCount counts all of them.
    std::vector<ChunkConflict> conflicts;
    std::size_t conflictCount = 0;
};

inline constexpr std::size_t kMaxFailuresKept = 100;

// Whether the next failure, after `kept` kept in full, is kept in full too:
// the first kMaxFailuresKept are, the rest only counted. Whoever keeps a
// pass's failures (the engine, the session's reports) keeps them by this.
inline bool KeptInFull(std::size_t kept) { return kept < kMaxFailuresKept; }

// --- Hex text -------------------------------------------------------------

// Two upper-case hex digits of one byte; the view points into a static table.
std::string_view ByteToHex(std::uint8_t byte);
// Appends the hex text of `bytes` to `out`.
void AppendHex(std::string& out, std::span<const std::uint8_t> bytes);
// The hex number rule: optional "0x"/"&H" prefix (either case), hex digits
// up to the first non-digit; 1-4 digits are a signed 16-bit value, 5-8 a
// signed 32-bit value; no digits or more than 8 give 0. Never fails.
std::int32_t HexToLong(std::string_view text);

// --- Decoding -------------------------------------------------------------

// The directory that holds the running executable.
std::filesystem::path ProgramDirectory();

// Replaces the selection with `paths`, sorted without regard to case by
// Unicode's full case folding; paths that fold alike keep their given order.
void SetSelectedFiles(DecoderState& state, std::vector<std::string> paths);

// Brings thumb_description.txt in the output up to date: for every
// description, "<thumbnail name> | <description>" CR LF. Lines only change
// when a description arrives or a thumbnail pairs with an earlier
// description. New lines at the end are appended with one write call to
// the file as it was left; when a line the file holds changes, the file is
// made anew and replaces the old one whole. When nothing changed nothing is
// written.
// The whole file is written when it is new, when the output changed, when
// the last write failed or when the file on disk is not the one it was left
// as. Cheap enough to call at any moment. Returns false (and records the
// failure) when the file can't be written.
//
// The chunk-map file (kChunkMapsName, see ChunkMaps) is brought up to date
// with it, written whole when what it says changed.
//
// IndexWrite::Now brings the file up to date before it returns.
// IndexWrite::WhenCheap, for keeping it fresh during a long pass or a live
// session, may leave new lines waiting (DescriptionIndexDeferred) when only
// a whole write would do and one was made a moment ago; a later call, and
// always an IndexWrite::Now, writes them.
enum class IndexWrite { Now, WhenCheap };
bool WriteDescriptionIndex(DecoderState& state, IndexWrite when = IndexWrite::Now);

// Whether the last WriteDescriptionIndex left lines (or the chunk maps)
// waiting.
inline bool DescriptionIndexDeferred(const DecoderState& state) {
    return state.writtenIndex.deferred || state.chunkMaps.deferred;
}

// Decodes every selected recording in order, bringing the description
// index up to date after each. A recording that can't be opened (a folder
// included) or read is recorded in state.failures and the pass goes on with
// the next one; nothing is written for one that can't be opened.
void DecodeSelectedFiles(DecoderState& state);

// The chunk numbers (lowest first) that thumbnail `index`'s file lacked
// when it was written: numbers from its mark down to 2 that neither this
// copy nor an earlier copy merged into the file brought (ChunkMaps). Empty
// for a complete thumbnail.
std::vector<int> MissingChunks(const DecoderState& state, std::size_t index);

// The thumbnail being assembled now, as a view draws it while it arrives.
struct UnderWayThumbnail {
    bool active = false;     // a chunk was stored since the last thumbnail was written
    std::string identifier;  // of the last chunk stored: 8 hex digits (fewer when its frame ended early)
    std::string name;        // the file it will be written as (ThumbnailFileName)
    int mark = 1;            // the highest chunk number seen: the file's chunk count so far
    std::bitset<kChunkSlots + 1> received;  // bit n: chunk n arrived
    // The part of the JPEG file that is known: chunks mark, mark-1, ...
    // down to the first one not received, 200 bytes each. It points into
    // the chunk store and lasts until the state decodes again.
    std::span<const std::uint8_t> prefix;
};
// Tells what an assembly (the state's own, or a live link's:
// FrameSplitter::live()) holds of the thumbnail under way.
UnderWayThumbnail UnderWay(const ThumbnailAssembly& assembly);

// True once state.stopRequest asks the pass to end.
inline bool StopRequested(const DecoderState& state) {
    return state.stopRequest && state.stopRequest->load(std::memory_order_relaxed);
}

// Splits one recording into frames and decodes them. Returns false only when
// the file can't be opened (recorded in state.failures); a read error part
// way through is recorded too and ends that file as if it had ended there.
bool DecodeKISSFile(DecoderState& state, const std::filesystem::path& path);

// Decodes one frame's payload (the frame without its command byte).
void DecodeFrame(DecoderState& state, std::span<const std::uint8_t> payload);

// Takes one thumbnail chunk frame's payload; writes the thumbnail when the
// closing chunk (number 1) arrives.
void AddThumbnailChunk(DecoderState& state, std::span<const std::uint8_t> payload);

// One frame's body as it is gathered between two FENDs, un-escaped. Only
// the first 1 + kMaxPayloadReach bytes are kept (no field reads further);
// the one stream reader (KissReader.h) gathers frames with it.
class FrameBuffer {
public:
    // Un-escapes [begin, end), a piece of the body that holds no FEND.
    void Append(const std::uint8_t* begin, const std::uint8_t* end);
    // Ends the frame: the bytes kept (empty for an empty frame); the next
    // Append starts a new one. The span lasts until then.
    std::span<const std::uint8_t> End();
    // Drops a frame half gathered.
    void Clear() {
        escPending_ = false;
        length_ = 0;
    }

private:
    void AppendByte(std::uint8_t byte);

    bool escPending_ = false;  // the last byte of the frame so far was FESC
    std::size_t length_ = 0;   // un-escaped bytes collected, capped
    // Only the first length_ bytes are ever read, so it starts unfilled.
    std::array<std::uint8_t, 1 + kMaxPayloadReach> frame_;
};

}  // namespace Module1

// The stream reader and FrameSplitter, which decodes a stream with it.
#include "KissReader.h"
