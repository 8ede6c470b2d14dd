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
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <vector>

namespace Module1 {

class StreamCopies {
public:
    enum class Kind : std::uint8_t { Icon, Thumbnail };
    static constexpr std::size_t kRecent = 256;

    // The list entry (in its kind's list) of the picture this one is a copy
    // of, which from now on counts as matched by `stream`; none when it is
    // a picture of its own.
    std::optional<std::size_t> Match(Kind kind, std::uint64_t key, std::uint32_t stream) {
        for (Entry& e : recent_) {
            if (e.kind != kind || e.key != key || e.stream == stream) continue;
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
        if (recent_.size() == kRecent) recent_.pop_front();
        recent_.push_back({key, index, stream, kind, {}});
    }
    // Whether a live link's description that pairs with thumbnail entry
    // `entry` is listed, when `descriptions` are listed so far (and
    // `thumbnails` thumbnails). Descriptions pair with thumbnails by
    // position, so entry `entry`'s is the next one listed only while
    // `descriptions` == `entry`. The link that listed the entry lists its
    // description, unless a copy's came first (that link lost it, or was
    // late); a copy's description is listed only where it keeps the
    // pairing, filling what the first link lost.
    bool Describes(std::size_t entry, bool copy, std::size_t descriptions, std::size_t thumbnails) {
        if (!copy) return describedByCopy_.erase(entry) == 0;
        if (descriptions != entry) return false;
        // Entries far behind the list's end won't hear from their own
        // link any more.
        while (!describedByCopy_.empty() && *describedByCopy_.begin() + kRecent < thumbnails)
            describedByCopy_.erase(describedByCopy_.begin());
        describedByCopy_.insert(entry);
        return true;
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
    std::deque<Entry> recent_;  // oldest first
    std::set<std::size_t> describedByCopy_;  // thumbnail entries a copy's description went to
    std::uint32_t streams_ = 0;
};

}  // namespace Module1
