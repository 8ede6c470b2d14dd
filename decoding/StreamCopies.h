// Several live links may hear one transmission at the same time: two
// stations in reach of the same pass, each with its TNC. Each link is a
// stream of its own (a LiveStream, numbered 1, 2, ...), and a picture that
// several of them hear is one picture: listed once, written once, its
// thumbnail's gaps filled by every copy.
//
// Which copies are the same picture: a picture a stream hears is a copy of
// one that another stream listed a moment ago (among the last kRecent
// pictures listed by live streams) with the same key (a thumbnail's
// identifier, an icon's content) which this stream has not matched yet.
// The earliest such one is taken. A stream never matches its own pictures:
// what one link hears twice (a next orbit) is listed twice, as a recording
// that holds it twice would be, and a recording decoded by a pass takes no
// part at all. Content can't tell a picture from its repeat: when one
// station heard only the first sending and another only the second, and
// the second came first, they count as one.
//
// How far back "a moment ago" reaches: links at radio pace stay within a
// few pictures of each other, but links that bring their bytes as fast as
// a network takes them (a TNC or a server replaying a recording over
// loopback) drift far apart: each link's bytes come in pieces of up to a
// megabyte, and up to the session's wait limit (64 MB, some 12,000
// pictures) may wait to be decoded, all of one link's while the other's
// are still on their way. kRecent covers that with room to spare; the
// pictures are looked up by key, so the window's size costs memory (some
// 100 bytes a picture, about 3 MB once full) but no time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>
#include <vector>

namespace Module1 {

class StreamCopies {
public:
    enum class Kind : std::uint8_t { Icon, Thumbnail };
    static constexpr std::size_t kRecent = std::size_t{1} << 15;

    // The list entry (in its kind's list) of the picture this one is a copy
    // of, which from now on counts as matched by `stream`; none when it is
    // a picture of its own.
    std::optional<std::size_t> Match(Kind kind, std::uint64_t key, std::uint32_t stream) {
        const auto found = byKey_[Slot(kind)].find(key);
        if (found == byKey_[Slot(kind)].end()) return std::nullopt;
        for (const std::uint64_t at : found->second) {  // oldest first
            Entry& e = recent_[static_cast<std::size_t>(at - first_)];
            if (e.stream == stream) continue;
            bool matched = false;
            for (const std::uint32_t s : e.matched) matched = matched || s == stream;
            if (matched) continue;
            e.matched.push_back(stream);
            return e.index;
        }
        return std::nullopt;
    }
    // Stream `stream` listed a picture of its own as entry `index`.
    void Listed(Kind kind, std::uint64_t key, std::uint32_t stream, std::size_t index) {
        if (recent_.size() == kRecent) {
            // The oldest entry is the first of its key's.
            const Entry& old = recent_.front();
            auto& map = byKey_[Slot(old.kind)];
            const auto it = map.find(old.key);
            it->second.erase(it->second.begin());
            if (it->second.empty()) map.erase(it);
            recent_.pop_front();
            ++first_;
        }
        byKey_[Slot(kind)][key].push_back(first_ + recent_.size());
        recent_.push_back({key, index, stream, kind, {}});
    }
    // A number for a new stream: 1, 2, ...
    std::uint32_t NewStream() { return ++streams_; }

private:
    struct Entry {
        std::uint64_t key = 0;
        std::size_t index = 0;
        std::uint32_t stream = 0;
        Kind kind = Kind::Icon;
        std::vector<std::uint32_t> matched;  // streams that heard it too
    };
    static std::size_t Slot(Kind kind) { return kind == Kind::Icon ? 0 : 1; }

    std::deque<Entry> recent_;  // oldest first
    std::uint64_t first_ = 0;   // the number of recent_.front(): entries are numbered as listed
    // Per kind, the numbers of the recent entries with each key, oldest first.
    std::unordered_map<std::uint64_t, std::vector<std::uint64_t>> byKey_[2];
    std::uint32_t streams_ = 0;
};

}  // namespace Module1
