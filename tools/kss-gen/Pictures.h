// The pictures the generator sends: small BMP icons and JPEG thumbnails,
// drawn with Qt from a kind (or scene) and a seed, so that the same
// arguments always give the same picture.
#pragma once

#include <cstdint>
#include <string>

#include "KissFrames.h"

namespace kssgen {

// The frame builder's names, as the generator's own.
using namespace kissframes;


enum class IconKind { Sun, House, Antenna, Battery, Warning, Envelope, Tree, Moon };
inline constexpr int kIconKinds = 8;

// A size x size icon as a 24-bit BMP file.
Bytes DrawIcon(IconKind kind, int size);

enum class Scene { Sunset, Mountains, NightSky, Farm, Lighthouse, Skyline, Sailing, Forest };
inline constexpr int kScenes = 8;

// A width x height scene as a JPEG file of the given quality (0-100).
Bytes DrawThumbnail(Scene scene, std::uint32_t seed, int width, int height, int quality);

// A greyscale scene, for the smallest JPEG files Qt writes.
Bytes DrawTinyThumbnail(Scene scene, std::uint32_t seed, int width, int height, int quality);

// A short description of the scene, varied by the seed (at most 90 bytes).
std::string DescribeScene(Scene scene, std::uint32_t seed);

}  // namespace kssgen
