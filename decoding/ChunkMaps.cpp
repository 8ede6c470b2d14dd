// A picture only gets better: every copy of a thumbnail after the first
// (a later recording, a next selection, another pass, another station's
// link, a restarted program) is merged with what the written file holds,
// by the merge's rule (Votes.h), and the file is rewritten only when it
// gains.
//
// What each file holds is remembered beside it, in the output, as the text
// file thumb_chunks.txt (kChunkMapsName):
//
//   kss-chunk-maps 1
//   thumb_4B560101.jpg 15 1-15
//   thumb_4B560102.jpg 13 1-10,13
//
// The first line names the format and its version. Then one line per
// thumbnail file: its name, its chunk count (the file is 200 bytes times
// that; chunk n lies at 200 * (count - n)), and the chunks it holds as
// received bytes, lowest first, as numbers and ranges "a-b" separated by
// commas. Lines end with LF. The other chunks of the file are stale bytes
// (what the decode pass writes for a chunk it lacks). The file is written
// whole under a temporary name and renamed (through the output sink),
// always after the pictures it speaks of, so it never claims a chunk a
// file lacks: a file only ever gains chunks, and a file whose size is not
// its count's is not believed. Reading it, a line that doesn't read so is
// skipped, as is one whose file is missing or of another size; a thumbnail
// file the map doesn't name is treated as a first copy (written over from
// the chunk store). How many copies voted for each chunk is not kept
// there: after a restart, each chunk a file holds counts as one vote.

#include <algorithm>
#include <charconv>
#include <cstring>

#include "OutputFiles.h"
#include "Votes.h"

namespace Module1 {

namespace {

constexpr std::string_view kMapHeader = "kss-chunk-maps 1\n";
// A map file larger than this is not read (some 80 bytes a line).
constexpr std::uint64_t kMostMapBytes = std::uint64_t{256} << 20;

std::size_t Slot(std::uint64_t key, std::size_t mask) {
    std::uint64_t h = key * 0x9E3779B97F4A7C15ULL;
    h ^= h >> 29;
    return static_cast<std::size_t>(h) & mask;
}

std::uint64_t KeyOf(std::uint32_t id, std::uint8_t length) { return std::uint64_t{length} << 32 | id; }

// A file's data: a bit per chunk, or (once copies voted) four bits per
// chunk, the votes for its bytes, 0 for a chunk it lacks, counted up to 15.
constexpr std::uint8_t kMostVotes = 15;

std::size_t DataBytes(const std::uint8_t mark, bool counted) {
    return counted ? (mark + 1u) / 2u : (mark + 7u) / 8u;
}

unsigned VoteAt(const std::uint8_t* data, std::size_t k) { return data[k / 2] >> (k % 2 * 4) & 0xF; }

// The identifier bytes of a thumbnail file's name, as a key; false for a
// name that is not "thumb_" with up to 4 bytes of upper-case hex and ".jpg".
bool KeyOfName(std::string_view name, std::uint64_t& key) {
    if (!name.starts_with("thumb_") || !name.ends_with(".jpg")) return false;
    const std::string_view hex = name.substr(6, name.size() - 10);
    if (hex.size() % 2 != 0 || hex.size() > 8) return false;
    std::uint8_t bytes[4] = {};
    for (std::size_t i = 0; i < hex.size(); ++i) {
        const char c = hex[i];
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else return false;
        bytes[i / 2] = static_cast<std::uint8_t>(bytes[i / 2] << 4 | v);
    }
    key = ChunkMaps::Key(std::span<const std::uint8_t>(bytes, hex.size() / 2));
    return true;
}

std::string NameOfKey(std::uint64_t key) {
    const std::size_t length = static_cast<std::size_t>(key >> 32);
    std::uint8_t bytes[4];
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(key >> (8 * (length - 1 - i)));
    return ThumbnailFileName(std::span<const std::uint8_t>(bytes, length));
}

bool ReadNumber(std::string_view& text, int& value) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
    if (r.ec != std::errc() || r.ptr == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(r.ptr - text.data()));
    return true;
}

// "1-10,13" into `held`, every number within 1..mark; false for anything else.
bool ReadChunks(std::string_view text, int mark, ChunkMaps::Chunks& held) {
    for (;;) {
        int low = 0;
        if (!ReadNumber(text, low)) return false;
        int high = low;
        if (text.starts_with('-')) {
            text.remove_prefix(1);
            if (!ReadNumber(text, high)) return false;
        }
        if (low < 1 || high < low || high > mark) return false;
        for (int n = low; n <= high; ++n) held.set(static_cast<std::size_t>(n));
        if (text.empty()) return true;
        if (!text.starts_with(',')) return false;
        text.remove_prefix(1);
    }
}

void AppendChunks(std::string& out, const ChunkMaps::Chunks& held, int mark) {
    bool first = true;
    for (int n = 1; n <= mark; ++n) {
        if (!held[static_cast<std::size_t>(n)]) continue;
        int high = n;
        while (high < mark && held[static_cast<std::size_t>(high + 1)]) ++high;
        if (!first) out += ',';
        first = false;
        out += std::to_string(n);
        if (high > n) out += '-' + std::to_string(high);
        n = high;
    }
}

}  // namespace

// --- The maps -----------------------------------------------------------------

std::uint64_t ChunkMaps::Key(std::span<const std::uint8_t> identifier) {
    std::uint32_t id = 0;
    for (const std::uint8_t b : identifier) id = id << 8 | b;
    return KeyOf(id, static_cast<std::uint8_t>(identifier.size()));
}

const ChunkMaps::Entry* ChunkMaps::Find(std::uint64_t key) const {
    if (table_.empty()) return nullptr;
    const std::size_t mask = table_.size() - 1;
    for (std::size_t i = Slot(key, mask);; i = (i + 1) & mask) {
        const Entry& e = table_[i];
        if (e.length == kEmpty) return nullptr;
        if (KeyOf(e.id, e.length) == key) return &e;
    }
}

ChunkMaps::Entry* ChunkMaps::Find(std::uint64_t key) {
    return const_cast<Entry*>(static_cast<const ChunkMaps*>(this)->Find(key));
}

void ChunkMaps::Grow() {
    std::vector<Entry> old = std::move(table_);
    table_.assign(old.empty() ? 64 : old.size() * 2, Entry{});
    const std::size_t mask = table_.size() - 1;
    for (const Entry& e : old) {
        if (e.length == kEmpty) continue;
        std::size_t i = Slot(KeyOf(e.id, e.length), mask);
        while (table_[i].length != kEmpty) i = (i + 1) & mask;
        table_[i] = e;
    }
}

ChunkMaps::Entry& ChunkMaps::Add(std::uint64_t key) {
    if (Entry* e = Find(key)) return *e;
    if ((used_ + 1) * 4 > table_.size() * 3) Grow();
    const std::size_t mask = table_.size() - 1;
    std::size_t i = Slot(key, mask);
    while (table_[i].length != kEmpty) i = (i + 1) & mask;
    Entry& e = table_[i];
    e = Entry{};
    e.id = static_cast<std::uint32_t>(key);
    e.length = static_cast<std::uint8_t>(key >> 32);
    ++used_;
    return e;
}

int ChunkMaps::Mark(std::uint64_t key) const {
    const Entry* e = Find(key);
    return e ? e->mark : 0;
}

ChunkMaps::Chunks ChunkMaps::Held(std::uint64_t key) const {
    Chunks held;
    const Entry* e = Find(key);
    if (!e) return held;
    const std::uint8_t* data = pool_.data() + e->at;
    for (int n = 1; n <= e->mark; ++n) {
        const std::size_t k = static_cast<std::size_t>(n - 1);
        if (e->counted ? VoteAt(data, k) != 0 : (data[k / 8] >> (k % 8) & 1) != 0) held.set(static_cast<std::size_t>(n));
    }
    return held;
}

void ChunkMaps::Votes(std::uint64_t key, std::array<std::uint8_t, kChunkSlots + 1>& votes) const {
    votes.fill(0);
    const Entry* e = Find(key);
    if (!e) return;
    if (!e->counted) {
        const Chunks held = Held(key);
        for (int n = 1; n <= e->mark; ++n) votes[static_cast<std::size_t>(n)] = held[static_cast<std::size_t>(n)];
        return;
    }
    for (int n = 1; n <= e->mark; ++n)
        votes[static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(VoteAt(pool_.data() + e->at, static_cast<std::size_t>(n - 1)));
}

void ChunkMaps::Set(std::uint64_t key, int mark, const Chunks& held, const std::uint8_t* votes, bool changed) {
    Entry& e = Add(key);
    const bool counted = votes != nullptr;
    const auto newMark = static_cast<std::uint8_t>(mark);
    const std::size_t bytes = DataBytes(newMark, counted);
    // Data that keeps its size stays where it is; other data goes to the
    // end of the pool (a file grows or takes votes rarely, once or twice).
    if (e.mark == 0 || DataBytes(e.mark, e.counted != 0) != bytes) {
        e.at = static_cast<std::uint32_t>(pool_.size());
        pool_.resize(pool_.size() + bytes);
    }
    e.mark = newMark;
    e.counted = counted;
    std::uint8_t* data = pool_.data() + e.at;
    std::memset(data, 0, bytes);
    for (int n = 1; n <= mark; ++n) {
        const std::size_t k = static_cast<std::size_t>(n - 1);
        if (!held[static_cast<std::size_t>(n)]) continue;
        if (counted) {
            const unsigned v = std::clamp<unsigned>(votes[n], 1, kMostVotes);
            data[k / 2] = static_cast<std::uint8_t>(data[k / 2] | v << (k % 2 * 4));
        } else {
            data[k / 8] = static_cast<std::uint8_t>(data[k / 8] | 1u << (k % 8));
        }
    }
    if (changed) dirty = true;
}

void ChunkMaps::Forget(std::uint64_t key) {
    if (Entry* e = Find(key); e && e->mark != 0) {
        e->mark = 0;
        dirty = true;
    }
}

std::vector<ChunkMaps::Version>& ChunkMaps::Versions(std::uint64_t key, int number) {
    return conflicts_[{key, number}];
}

void ChunkMaps::Load(const OutputSink* sink, const std::filesystem::path& folder, std::string_view text,
                     const std::function<std::int64_t(std::string_view name)>& sizeOf) {
    table_.clear();
    used_ = 0;
    pool_.clear();
    conflicts_.clear();
    dirty = false;
    deferred = false;
    lastWhole.reset();
    bound_ = true;
    sink_ = sink;
    folder_ = sink ? std::filesystem::path() : folder;
    if (!text.starts_with(kMapHeader)) return;
    text.remove_prefix(kMapHeader.size());
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        const std::size_t space = line.find(' ');
        if (space == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, space);
        line.remove_prefix(space + 1);
        std::uint64_t key = 0;
        int mark = 0;
        Chunks held;
        if (!KeyOfName(name, key) || !ReadNumber(line, mark) || mark < 1 || mark > kChunkSlots ||
            !line.starts_with(' ') || !ReadChunks(line.substr(1), mark, held))
            continue;
        if (sizeOf(name) != std::int64_t{mark} * kChunkSize) continue;
        Set(key, mark, held, nullptr, false);
    }
}

std::string ChunkMaps::Text() const {
    std::string text(kMapHeader);
    for (const Entry& e : table_) {
        if (e.length == kEmpty || e.mark == 0) continue;
        const std::uint64_t key = KeyOf(e.id, e.length);
        text += NameOfKey(key);
        text += ' ';
        text += std::to_string(e.mark);
        text += ' ';
        AppendChunks(text, Held(key), e.mark);
        text += '\n';
    }
    return text;
}

std::size_t ChunkMaps::MemoryBytes() const {
    std::size_t bytes = table_.capacity() * sizeof(Entry) + pool_.capacity();
    for (const auto& [where, versions] : conflicts_) bytes += 64 + versions.capacity() * sizeof(Version);
    return bytes;
}

// --- The output's side ----------------------------------------------------------

namespace {

// Makes the maps those of the state's output, read from its map file the
// first time. Maps still owed to an output folder left are written there
// first.
void UseOutput(DecoderState& state) {
    ChunkMaps& maps = state.chunkMaps;
    if (maps.BoundTo(state.sink, state.outputDir)) return;
    if (maps.dirty && !maps.boundSink() && !maps.boundFolder().empty()) {
        FolderSink old(maps.boundFolder());
        const std::string text = maps.Text();
        old.Begin(kChunkMapsName, 0);
        old.Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
        EndFile(state, old, kChunkMapsName);
    }
    Output out(state);
    std::vector<std::uint8_t> text;
    if (out->ReadBack(kChunkMapsName, kMostMapBytes, text) != 0) text.clear();
    maps.Load(state.sink, state.outputDir,
              std::string_view(reinterpret_cast<const char*>(text.data()), text.size()),
              [&](std::string_view name) { return out->SizeOf(name); });
}

void RecordConflict(DecoderState& state, std::string_view name, ChunkConflict conflict) {
    if (state.listener) state.listener->ChunkConflict(conflict.thumbnail, name, conflict.chunk, conflict.votes);
    ++state.conflictCount;
    if (state.conflicts.size() < kMaxFailuresKept) state.conflicts.push_back(std::move(conflict));
}

}  // namespace

ThumbnailFile WriteThumbnail(DecoderState& state, const ThumbnailAssembly& assembly,
                             std::span<const std::uint8_t> identifier, const std::string& name, std::size_t index) {
    const ChunkStore& chunks = assembly.chunks;
    const int mark = assembly.highestChunk;
    ChunkMaps::Chunks received = assembly.chunksReceived;
    received.set(1);
    ThumbnailFile copy{false, mark, received};  // this copy alone
    if (!state.fillGaps) {
        copy.written = WriteOutputFile(state, name, chunks.Run(mark));
        return copy;
    }

    UseOutput(state);
    ChunkMaps& maps = state.chunkMaps;
    const std::uint64_t key = ChunkMaps::Key(identifier);
    const int known = maps.Mark(key);
    std::vector<std::uint8_t> file;
    if (known > 0) {
        const auto size = static_cast<std::size_t>(known) * kChunkSize;
        Output out(state);
        if (out->ReadBack(name, size, file) != 0 || file.size() != size) {
            // Gone or changed: this copy is a first one. In a folder, which
            // outlives the program, the map file stops naming it before the
            // picture is written over, so that it never claims chunks of
            // what a first copy writes there. (A memory sink dies with the
            // program; the page, which hands each picture out of it, meets
            // this at every later copy and would rewrite the maps each time.)
            maps.Forget(key);
            if (!state.sink) WriteChunkMaps(state, IndexWrite::Now);
            file.clear();
        }
    }
    if (file.empty()) {
        // The first copy in this output: as the decode pass writes it.
        copy.written = WriteOutputFile(state, name, chunks.Run(mark));
        if (copy.written) maps.Set(key, mark, received, nullptr, true);
        return copy;
    }

    // A later copy: the file and the copy, chunk by chunk. The merged file
    // is as long as the longer of them; chunk n lies at 200 * (count - n).
    const int count = std::max(known, mark);
    const auto at = [count](int n) { return static_cast<std::size_t>(count - n) * kChunkSize; };
    std::vector<std::uint8_t> merged;
    if (count == known) {
        merged = std::move(file);
    } else {
        // The copy starts higher: its chunks above the file's come first.
        merged.resize(static_cast<std::size_t>(count) * kChunkSize);
        for (int n = count; n > known; --n) std::memcpy(merged.data() + at(n), chunks.Slot(n).data(), kChunkSize);
        std::memcpy(merged.data() + at(known), file.data(), file.size());
    }
    ChunkMaps::Chunks held = maps.Held(key);
    std::array<std::uint8_t, kChunkSlots + 1> votes;
    maps.Votes(key, votes);
    const std::uint32_t thisCopy = maps.NextCopy();
    bool changed = count != known;
    for (int n = 1; n <= mark; ++n) {
        if (!received[static_cast<std::size_t>(n)]) continue;
        const auto bytes = chunks.Slot(n);
        std::uint8_t* kept = merged.data() + at(n);
        const auto nv = static_cast<std::size_t>(n);
        if (!held[nv]) {
            // A chunk the file lacked.
            std::memcpy(kept, bytes.data(), kChunkSize);
            held.set(nv);
            votes[nv] = 1;
            changed = true;
            continue;
        }
        const bool same = std::memcmp(kept, bytes.data(), kChunkSize) == 0;
        std::vector<ChunkMaps::Version>* versions = nullptr;
        if (!same || maps.HasVersions(key, n)) versions = &maps.Versions(key, n);
        if (!versions) {
            if (votes[nv] < 0xFF) ++votes[nv];
            continue;
        }
        // Copies disagree (or did): every version with its votes, the file's
        // from the votes it had when the first other one came.
        const std::uint64_t keptHash = ChunkHash(std::span<const std::uint8_t>(kept, kChunkSize));
        const std::uint64_t copyHash = same ? keptHash : ChunkHash(bytes);
        if (versions->empty()) versions->push_back({keptHash, votes[nv], 0});
        auto mine = std::find_if(versions->begin(), versions->end(),
                                 [&](const ChunkMaps::Version& v) { return v.hash == copyHash; });
        if (mine == versions->end()) {
            versions->push_back({copyHash, 1, thisCopy});
            mine = versions->end() - 1;
        } else {
            ++mine->votes;
        }
        const auto best = MostVoted(
            versions->begin(), versions->end(), [](const ChunkMaps::Version& v) { return v.votes; },
            [](const ChunkMaps::Version& v) { return v.first; });
        if (best->hash != keptHash) {
            std::memcpy(kept, bytes.data(), kChunkSize);  // only this copy's version can have overtaken
            changed = true;
        }
        votes[nv] = static_cast<std::uint8_t>(std::min<std::uint32_t>(best->votes, 0xFF));
        if (versions->size() > 1 && !same) {
            ChunkConflict conflict{index, n, {best->votes}};
            std::vector<const ChunkMaps::Version*> others;
            for (const auto& v : *versions)
                if (&v != &*best) others.push_back(&v);
            std::sort(others.begin(), others.end(), [](auto* a, auto* b) { return a->first < b->first; });
            for (const auto* v : others) conflict.votes.push_back(v->votes);
            RecordConflict(state, name, std::move(conflict));
        }
    }
    if (changed && !WriteOutputFile(state, name, merged)) return copy;  // the file stays as it was
    maps.Set(key, count, held, votes.data(), changed);
    return {true, count, held};
}

bool WriteChunkMaps(DecoderState& state, IndexWrite when) {
    ChunkMaps& maps = state.chunkMaps;
    if (!maps.dirty || !maps.BoundTo(state.sink, state.outputDir)) {
        maps.deferred = false;
        return true;
    }
    // Made whole every time, so while a pass or a link keeps it fresh it
    // waits as the index's whole writes do: a second since the last one,
    // and twenty times what that one took.
    const auto now = std::chrono::steady_clock::now();
    if (when == IndexWrite::WhenCheap && maps.lastWhole &&
        now - *maps.lastWhole < std::max<std::chrono::steady_clock::duration>(std::chrono::seconds(1),
                                                                                20 * maps.wholeCost)) {
        maps.deferred = true;
        return true;
    }
    const std::string text = maps.Text();
    Output out(state);
    out->Begin(kChunkMapsName, 0);
    out->Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    const bool written = EndFile(state, *out, kChunkMapsName);
    const auto done = std::chrono::steady_clock::now();
    maps.lastWhole = done;
    maps.wholeCost = done - now;
    maps.deferred = false;
    if (written) maps.dirty = false;
    return written;
}

}  // namespace Module1
