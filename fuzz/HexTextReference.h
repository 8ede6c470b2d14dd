// A reference decoder for tests and the fuzzer: slow, literal and sharing
// none of the engine's short cuts. It builds each payload's hex text and
// reads every field with HexToLong from pieces of that text, keeps whole
// frames and whole chunk texts, and collects the files it would write.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Module1.h"

namespace reference {

using Bytes = std::vector<std::uint8_t>;
using Files = std::map<std::string, Bytes>;

struct Reference {
    std::vector<std::string> icons, thumbnails, descriptions;
    std::int16_t iconCounter = 0;
    std::int32_t mark = 1;
    std::map<int, std::string> slots;  // chunk number -> hex text of its data
    Files files;                       // what the output folder must hold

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
        const std::string_view digits = Piece(hex, p, 2);
        std::uint8_t value = 0;
        for (char c : digits) value = static_cast<std::uint8_t>(value * 16 + (c <= '9' ? c - '0' : c - 'A' + 10));
        return value;
    }

    void Write(const std::string& name, Bytes bytes) { files[name] = std::move(bytes); }

    void DecodeFrame(std::span<const std::uint8_t> payload) {
        std::string hex;
        hex.reserve(2 * payload.size());
        for (std::uint8_t b : payload) hex += Module1::ByteToHex(b);
        const std::int32_t type = Number(Piece(hex, 9, 2));
        if (type == 2) {
            const std::int32_t n = Number(Piece(hex, 11, 4));
            if (iconCounter == 32767) return;
            ++iconCounter;
            const std::string name = "icon_" + std::to_string(iconCounter) + ".bmp";
            icons.push_back(name);
            Bytes file;
            file.reserve(n > 0 ? static_cast<std::size_t>(n) : 0);
            for (std::int32_t j = 1; j <= n; ++j)
                file.push_back(DataByte(hex, 2 * j + 13));
            Write(name, std::move(file));
        } else if (type == 5) {
            const std::int32_t l = Number(Piece(hex, 13, 2), Piece(hex, 11, 2));
            std::string text;
            for (std::int32_t j = 1; j <= l; ++j)
                text += static_cast<char>(DataByte(hex, 2 * j + 13));
            descriptions.push_back(text.substr(0, text.find('\0')));
        } else if (type == 4) {
            const std::string identifier(Piece(hex, 11, 8));
            const std::int32_t c = Number(Piece(hex, 27, 2), Piece(hex, 25, 2));
            const std::string data(Piece(hex, 29, std::string::npos));
            if (c >= 2) {
                if (c > 200) return;  // no slot: ignored entirely
                mark = std::max(mark, c);
                slots[c] = data;
                return;
            }
            if (c < 1) return;
            slots[1] = data;
            const std::string name = "thumb_" + identifier + ".jpg";
            thumbnails.push_back(name);
            Bytes file;
            file.reserve(200 * static_cast<std::size_t>(mark));
            for (int s = mark; s >= 1; --s) {
                const auto it = slots.find(s);
                const std::string_view text = it == slots.end() ? std::string_view() : it->second;
                for (std::size_t j = 1; j <= 200; ++j)
                    file.push_back(DataByte(text, 2 * j - 1));
            }
            Write(name, std::move(file));
            mark = 1;
        }
    }

    // A frame is what lies between two FENDs; bytes before the first FEND
    // and a frame cut off by the end of the file follow the same rules.
    void DecodeFile(std::span<const std::uint8_t> bytes) {
        // Bodies as [begin, end) offsets: between two FENDs, or from the
        // last FEND to the end of the file.
        std::vector<std::pair<std::size_t, std::size_t>> bodies;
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
        for (const auto& [begin, end] : bodies) {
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
            if (frame.empty() || frame[0] == Module1::kCommandNotDecoded) continue;
            DecodeFrame(std::span<const std::uint8_t>(frame).subspan(1));
        }
    }

    void WriteIndex() {
        Bytes text;
        for (std::size_t i = 0; i < descriptions.size(); ++i) {
            if (i < thumbnails.size()) text.insert(text.end(), thumbnails[i].begin(), thumbnails[i].end());
            for (char c : std::string_view(" | ")) text.push_back(static_cast<std::uint8_t>(c));
            text.insert(text.end(), descriptions[i].begin(), descriptions[i].end());
            text.push_back('\r');
            text.push_back('\n');
        }
        Write(std::string(Module1::kDescriptionIndexName), std::move(text));
    }

    Bytes SlotBytes(int number) const {
        Bytes out(200, 0);
        const auto it = slots.find(number);
        if (it == slots.end()) return out;
        for (std::size_t j = 1; j <= 200; ++j)
            out[j - 1] = DataByte(it->second, 2 * j - 1);
        return out;
    }
};

}  // namespace reference
