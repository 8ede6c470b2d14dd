// A reference decoder for tests and the fuzzer: slow, literal and sharing
// none of the engine's short cuts. It builds each payload's hex text and
// reads every field with HexToLong from pieces of that text, keeps whole
// frames and whole chunk texts, and collects the files it would write.
// It also keeps what each picture went through: its reception time and,
// for a thumbnail, the chunk numbers it lacked.
//
// The pictures it writes are kept in the order written, as the engine must
// write them. A picture is mostly zeros wherever its frame ended early or a
// chunk never came; only the runs of bytes that came from frames are kept,
// so that a short frame declaring a 32 KB icon, or a closing chunk after
// one chunk numbered 200, costs no more than its own bytes.
#pragma once

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Module1.h"

namespace reference {

using Bytes = std::vector<std::uint8_t>;
using Files = std::map<std::string, Bytes, std::less<>>;

// Whether n bytes are all zero.
inline bool AllZero(const std::uint8_t* bytes, std::size_t n) {
    static const std::array<std::uint8_t, 4096> kZeros{};
    // (memcmp must not see a null pointer, even for no bytes)
    for (std::size_t at = 0; at < n; at += kZeros.size())
        if (std::memcmp(bytes + at, kZeros.data(), std::min(kZeros.size(), n - at)) != 0) return false;
    return true;
}

// The description index for these lists: for every description in order,
// the thumbnail of the same place (or nothing), " | ", the description,
// CR LF. Takes the reference's lists or the engine's.
template <class Names, class Texts>
std::string IndexText(const Names& thumbnails, const Texts& descriptions) {
    std::string text;
    for (std::size_t i = 0; i < descriptions.size(); ++i) {
        if (i < thumbnails.size()) text += thumbnails[i];
        text += " | ";
        text += descriptions[i];
        text += "\r\n";
    }
    return text;
}

// One picture as written: `size` bytes, all zero but for `runs`.
struct Written {
    // `length` bytes at offset `at` of the picture, kept in data[from...].
    struct Run {
        std::size_t at, from, length;
    };
    std::string name;
    std::size_t size = 0;
    Bytes data;
    std::vector<Run> runs;  // ascending, apart

    // Whether bytes [at, at + n) of the picture are `bytes`, or zeros when
    // `bytes` is null.
    bool Matches(std::size_t at, const std::uint8_t* bytes, std::size_t n) const {
        const std::size_t end = at + n;
        auto run = std::partition_point(runs.begin(), runs.end(), [at](const Run& r) { return r.at + r.length <= at; });
        for (std::size_t pos = at; pos < end; ++run) {
            const std::size_t gapEnd = run == runs.end() ? end : std::min(end, run->at);
            if (pos < gapEnd) {
                if (bytes && !AllZero(bytes + (pos - at), gapEnd - pos)) return false;
                pos = gapEnd;
            }
            if (pos == end) break;
            const std::size_t length = std::min(end, run->at + run->length) - pos;
            const std::uint8_t* want = data.data() + run->from + (pos - run->at);
            if (bytes ? std::memcmp(bytes + (pos - at), want, length) != 0 : !AllZero(want, length)) return false;
            pos += length;
        }
        return true;
    }
    Bytes Whole() const {
        Bytes whole(size, 0);
        for (const Run& r : runs)
            std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(r.from), r.length,
                        whole.begin() + static_cast<std::ptrdiff_t>(r.at));
        return whole;
    }
};

struct Reference {
    std::vector<std::string> icons, thumbnails, descriptions;
    std::int16_t iconCounter = 0;
    std::int32_t mark = 1;
    // Chunk number -> hex text of its data, for the numbers `filled` holds.
    std::array<std::string, 201> slots;
    std::bitset<201> filled;
    std::vector<Written> writes;       // every picture, in the order written
    std::string index;                 // the index, once WriteIndex ran
    bool indexWritten = false;

    // Reception times, parallel to the lists. A recording may also be
    // decoded as two files cut at `cut` (see DecodeFile): times don't pass
    // from one file to the next, so the pictures get other times then.
    std::vector<std::int64_t> iconTimes, thumbnailTimes;
    std::vector<std::int64_t> iconTimesCut, thumbnailTimesCut;
    // Chunk numbers each thumbnail lacked (lowest first), and the inner
    // chunk numbers received since the last thumbnail.
    std::vector<std::vector<int>> missing;
    std::vector<bool> received = std::vector<bool>(201, false);
    std::int64_t time = Module1::kNoTime, timeCut = Module1::kNoTime;
    std::string hexText;

    // Piece of the hex text from position p (counted from 1), n characters,
    // cut short at the end.
    static std::string_view Piece(std::string_view hex, std::size_t p, std::size_t n) {
        if (p - 1 >= hex.size()) return {};
        return hex.substr(p - 1, n);
    }
    // HexToLong of "&H" followed by the pieces (each at most 8 characters).
    static std::int32_t Number(std::string_view a, std::string_view b = {}) {
        char text[18] = {'&', 'H'};
        std::copy(a.begin(), a.end(), text + 2);
        std::copy(b.begin(), b.end(), text + 2 + a.size());
        return Module1::HexToLong(std::string_view(text, 2 + a.size() + b.size()));
    }

    // A data byte: its two digits of the hex text read back (0 past the end).
    // The field numbers above go through HexToLong with its prefix and sign
    // rules; a data byte is two digits at most, so this plain reading gives
    // the same value at a fraction of the cost.
    static std::uint8_t DataByte(std::string_view hex, std::size_t p) {
        const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
        if (p + 1 <= hex.size()) return static_cast<std::uint8_t>(digit(hex[p - 1]) * 16 + digit(hex[p]));
        if (p <= hex.size()) return static_cast<std::uint8_t>(digit(hex[p - 1]));
        return 0;
    }

    // What the output folder must hold: the last write of every name, and
    // the index.
    Files FinalFiles() const {
        Files files;
        for (const Written& w : writes) files[w.name] = w.Whole();
        if (indexWritten) files[std::string(Module1::kDescriptionIndexName)] = Bytes(index.begin(), index.end());
        return files;
    }

    // `n` data bytes read from the hex text from position p on, two digits
    // each, 0 past the end: the same as DataByte(hex, p + 2k) for k = 0..n-1.
    // Bytes whose digits lie wholly past the end of the text read as 0, so
    // only those that begin inside it are read.
    static Bytes DataBytes(std::string_view hex, std::size_t p, std::size_t n) {
        Bytes out(n, 0);
        AppendDataBytes(hex, p, out.data(), n);
        return out;
    }
    // The same into out[0..n), which holds zeros.
    static void AppendDataBytes(std::string_view hex, std::size_t p, std::uint8_t* out, std::size_t n) {
        for (std::size_t k = 0; k < n && p + 2 * k <= hex.size(); ++k) out[k] = DataByte(hex, p + 2 * k);
    }
    // How many of `n` data bytes from position p begin inside the text; the
    // rest read as 0.
    static std::size_t Inside(std::string_view hex, std::size_t p, std::size_t n) {
        return p > hex.size() ? 0 : std::min(n, (hex.size() - p) / 2 + 1);
    }
    // Adds to `w`, at offset `at`, the `n` data bytes from position p of the
    // hex text, as far as they begin inside it; the rest stay zeros.
    static void AddData(Written& w, std::size_t at, std::string_view hex, std::size_t p, std::size_t n) {
        const std::size_t inside = Inside(hex, p, n);
        if (inside == 0) return;
        const std::size_t from = w.data.size();
        w.data.resize(from + inside, 0);
        AppendDataBytes(hex, p, w.data.data() + from, inside);
        w.runs.push_back(Written::Run{at, from, inside});
    }
    // The picture `name` of `n` data bytes from position p.
    static Written DataFile(std::string name, std::string_view hex, std::size_t p, std::size_t n) {
        Written w{std::move(name), n, {}, {}};
        AddData(w, 0, hex, p, n);
        return w;
    }

    void DecodeFrame(std::span<const std::uint8_t> payload) {
        std::string& hex = hexText;  // one buffer for every frame
        hex.assign(2 * payload.size(), '0');
        static constexpr char kDigits[] = "0123456789ABCDEF";
        for (std::size_t i = 0; i < payload.size(); ++i) {
            hex[2 * i] = kDigits[payload[i] >> 4];
            hex[2 * i + 1] = kDigits[payload[i] & 15];
        }
        const std::int32_t type = Number(Piece(hex, 9, 2));
        if (type == 2) {
            const std::int32_t n = Number(Piece(hex, 11, 4));
            if (iconCounter == 32767) return;
            ++iconCounter;
            const std::string name = "icon_" + std::to_string(iconCounter) + ".bmp";
            icons.push_back(name);
            iconTimes.push_back(time);
            iconTimesCut.push_back(timeCut);
            // Byte j (from 1) is at positions 2j+13 and 2j+14.
            writes.push_back(DataFile(name, hex, 15, n > 0 ? static_cast<std::size_t>(n) : 0));
        } else if (type == 5) {
            const std::int32_t l = Number(Piece(hex, 13, 2), Piece(hex, 11, 2));
            // Character j (from 1) is at positions 2j+13 and 2j+14. Those
            // past the end of the text read as 0, which ends the text anyway.
            const Bytes chars = DataBytes(hex, 15, Inside(hex, 15, l > 0 ? static_cast<std::size_t>(l) : 0));
            descriptions.emplace_back(chars.begin(), std::find(chars.begin(), chars.end(), 0));
        } else if (type == 4) {
            const std::string identifier(Piece(hex, 11, 8));
            const std::int32_t c = Number(Piece(hex, 27, 2), Piece(hex, 25, 2));
            const std::string_view data = Piece(hex, 29, std::string::npos);
            if (c >= 2) {
                if (c > 200) return;  // no slot: ignored entirely
                mark = std::max(mark, c);
                Fill(c, data);
                received[static_cast<std::size_t>(c)] = true;
                return;
            }
            if (c < 1) return;
            Fill(1, data);
            const std::string name = "thumb_" + identifier + ".jpg";
            thumbnails.push_back(name);
            thumbnailTimes.push_back(time);
            thumbnailTimesCut.push_back(timeCut);
            std::vector<int> lacked;
            int lacking = 0;
            for (int n = mark; n >= 2; --n) lacking += !received[static_cast<std::size_t>(n)];
            lacked.reserve(static_cast<std::size_t>(lacking));
            for (int n = 2; n <= mark; ++n)
                if (!received[static_cast<std::size_t>(n)]) lacked.push_back(n);
            missing.push_back(std::move(lacked));
            received.assign(201, false);
            Written file{name, 200 * static_cast<std::size_t>(mark), {}, {}};
            for (int s = mark; s >= 1; --s) AddData(file, 200 * static_cast<std::size_t>(mark - s), Slot(s), 1, 200);
            writes.push_back(std::move(file));
            mark = 1;
        }
    }

    // A frame is what lies between two FENDs; bytes before the first FEND
    // and a frame cut off by the end of the file follow the same rules.
    // A 0x09 frame with an 8-byte payload is a reception time (big-endian
    // milliseconds) for the frames after it in the same file.
    //
    // With `cut` at a FEND, the same call also gives what decoding the bytes
    // as two files, [0, cut) and [cut, end), gives: the frames are the same
    // (the first file's last frame ends where the FEND would have ended it,
    // the second file begins with that FEND), only the times differ, and
    // those go to the ...Cut lists.
    void DecodeFile(std::span<const std::uint8_t> bytes, std::size_t cut = std::size_t(-1)) {
        time = timeCut = Module1::kNoTime;
        // Bodies as [begin, end) offsets: between two FENDs, or from the
        // last FEND to the end of the file.
        std::vector<std::pair<std::size_t, std::size_t>> bodies;
        bodies.reserve(static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), Module1::kFend)));
        std::size_t open = 0;
        bool started = false;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] != Module1::kFend) continue;
            if (started) bodies.emplace_back(open, i);
            started = true;
            open = i + 1;
        }
        if (started) bodies.emplace_back(open, bytes.size());
        Bytes frame;
        bool crossed = false;
        for (const auto& [begin, end] : bodies) {
            if (!crossed && begin > cut) {
                crossed = true;
                timeCut = Module1::kNoTime;
            }
            frame.clear();
            for (std::size_t i = begin; i < end; ++i) {
                if (bytes[i] == Module1::kFesc && i + 1 < end &&
                    (bytes[i + 1] == Module1::kTfend || bytes[i + 1] == Module1::kTfesc)) {
                    frame.push_back(bytes[i + 1] == Module1::kTfend ? Module1::kFend : Module1::kFesc);
                    ++i;
                } else {
                    frame.push_back(bytes[i]);
                }
            }
            if (frame.empty()) continue;
            if (frame[0] == Module1::kCommandNotDecoded) {
                if (frame.size() == 9) {
                    std::uint64_t ms = 0;
                    for (std::size_t i = 1; i < 9; ++i) ms = ms * 256 + frame[i];
                    time = timeCut = static_cast<std::int64_t>(ms);
                }
                continue;
            }
            DecodeFrame(std::span<const std::uint8_t>(frame).subspan(1));
        }
        time = timeCut = Module1::kNoTime;
    }

    void WriteIndex() {
        index = IndexText(thumbnails, descriptions);
        indexWritten = true;
    }

    Bytes SlotBytes(int number) const { return DataBytes(Slot(number), 1, 200); }

    // The hex text slot `number` holds; empty when never filled.
    std::string_view Slot(int number) const {
        const auto n = static_cast<std::size_t>(number);
        return filled[n] ? std::string_view(slots[n]) : std::string_view();
    }
    void Fill(int number, std::string_view text) {
        const auto n = static_cast<std::size_t>(number);
        slots[n].assign(text);  // reuses the slot's room when filled again
        filled[n] = true;
    }
};

}  // namespace reference
