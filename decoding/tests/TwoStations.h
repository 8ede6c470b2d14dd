// One transmission as two stations heard it, for the tests of several live
// links at once: three thumbnails with their descriptions and four icons,
// each station losing the frames the test chooses. What was sent is known
// here, so a test compares the files written with these bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "KissFrames.h"
#include "TestSupport.h"

namespace twostations {

using testsupport::Bytes;

inline Bytes Picture(int chunks, std::uint8_t seed) { return testsupport::JpegLike(chunks, seed, 31); }

struct Thumb {
    std::uint32_t id;
    Bytes file;
    std::string description;
    int Chunks() const { return static_cast<int>(kissframes::ChunkCount(file.size())); }
    // The file the receiver writes: whole chunks, the last padded with zeros.
    Bytes Written() const {
        Bytes w = file;
        w.resize(static_cast<std::size_t>(Chunks()) * 200, 0);
        return w;
    }
    std::string Name() const {
        char name[32];
        std::snprintf(name, sizeof name, "thumb_%08X.jpg", id);
        return name;
    }
};

inline const Thumb kT1{0x4B560201, Picture(7, 0x11), "first"};
inline const Thumb kT2{0x4B560202, Picture(12, 0x52), "second"};
inline const Thumb kT3{0x4B560203, Picture(5, 0x93), "third"};
inline const Bytes kIconA = testsupport::Filled(300, 0x20);
inline const Bytes kIconB = testsupport::Filled(1200, 0x40);
inline const Bytes kIconC = testsupport::Filled(64, 0x60);

// What one station lost: chunks by thumbnail, icons by their place in the
// transmission (0..3), descriptions by their thumbnail.
struct Losses {
    std::map<std::uint32_t, std::set<int>> chunks{};
    std::set<int> icons{};
    std::set<std::uint32_t> descriptions{};  // by thumbnail
};

// The transmission: icon A, T1, icon B, T2, T3, icon C, and icon A once
// more (the station sends it again); each thumbnail followed by its
// description.
inline Bytes Station(const Losses& lost) {
    using namespace kissframes;
    Bytes out;
    std::uint32_t tag = 0;
    int icon = 0;
    const auto addIcon = [&](const Bytes& bmp) {
        if (!lost.icons.count(icon++)) AppendFrame(out, kCommandData, kissframes::IconPayload(++tag, bmp));
    };
    const auto addThumb = [&](const Thumb& t) {
        const auto it = lost.chunks.find(t.id);
        for (int n = t.Chunks(); n >= 1; --n) {
            if (it != lost.chunks.end() && it->second.count(n)) continue;
            const std::size_t start = static_cast<std::size_t>(t.Chunks() - n) * 200;
            const Bytes data(t.file.begin() + static_cast<std::ptrdiff_t>(start),
                             t.file.begin() + static_cast<std::ptrdiff_t>(std::min(t.file.size(), start + 200)));
            AppendFrame(out, kCommandData, kissframes::ChunkPayload(++tag, t.id, static_cast<std::uint16_t>(n), data));
        }
        if (!lost.descriptions.count(t.id))
            AppendFrame(out, kCommandData, kissframes::DescriptionPayload(++tag, t.description, t.id));
    };
    addIcon(kIconA);
    addThumb(kT1);
    addIcon(kIconB);
    addThumb(kT2);
    addThumb(kT3);
    addIcon(kIconC);
    addIcon(kIconA);
    return out;
}

// How many frames a station with these losses received, and how many of
// them were pictures (icons and thumbnails; a thumbnail is one picture
// however many of its chunks came).
inline std::size_t FramesHeard(const Losses& lost) {
    std::size_t frames = 4 - lost.icons.size();
    for (const Thumb* t : {&kT1, &kT2, &kT3}) {
        const auto it = lost.chunks.find(t->id);
        frames += static_cast<std::size_t>(t->Chunks()) + 1 - (it == lost.chunks.end() ? 0 : it->second.size()) -
                  lost.descriptions.count(t->id);
    }
    return frames;
}
inline std::size_t PicturesHeard(const Losses& lost) { return 4 - lost.icons.size() + 3; }

}  // namespace twostations
