// The recordings kss-gen makes: the sample that ships with the program, large
// recordings for the benchmark, and small seed files for the fuzzer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "Recording.h"

namespace kssgen {

// Size of the sample's thumbnails.
inline constexpr int kSampleWidth = 128;
inline constexpr int kSampleHeight = 96;

// The sample: a few icons, nine thumbnails with their descriptions (the
// last lacks a chunk) and some frames the decoder ignores, every frame
// after a reception time. Written to `rec`, which is then finished.
void ComposeSample(Recording& rec);

// The sample's transmission as two stations received it (`station` 1 or
// 2), each losing other chunks; both lose the same chunk of the last
// thumbnail, so merging the two completes every thumbnail but that one.
void ComposeStation(Recording& rec, int station);

// A large recording: a pool of pictures sent again and again under new
// identifiers, with icons, descriptions and other frames between them,
// until at least `minimumSize` bytes are written. `rec` is then finished.
// Station 0 receives every frame; stations 1 and 2 each lose a chunk of
// every third thumbnail (other ones), as two stations of one transmission.
void ComposeBench(Recording& rec, std::uint64_t minimumSize, int station = 0);

// Small files for the fuzzer, each a few hundred bytes to a few KB.
struct SeedFile {
    std::string name;
    Bytes bytes;
};
std::vector<SeedFile> ComposeSeeds();

}  // namespace kssgen
