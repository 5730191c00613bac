#pragma once
// The tray gauge's pictures: the two-ring load gauge (68 x 36) and the
// 44 x 44 glyph, drawn on the CPU into straight-alpha RGBA.
#include <cstdint>

#include "platform/shell.h"

namespace vm {

// 0 normal, 1 warn, 2 danger.
using LoadLevel = uint8_t;

constexpr uint32_t kRingWidth = 68;
constexpr uint32_t kRingHeight = 36;
constexpr uint32_t kGlyphSize = 44;

// RGB of a ring or glyph at a level (0 grey, 1 orange, 2 red).
struct Rgb {
  uint8_t r, g, b;
};
Rgb level_colour(LoadLevel level);

// Left ring CPU, right ring memory, each filled clockwise from 12 o'clock in
// proportion to its percentage (clamped to 0..100; non-finite counts as 0).
// Both levels 0 give a template image (black + alpha); otherwise columns
// 0..33 take the CPU level's colour and 34..67 the memory level's.
TrayImage render_ring_icon(double cpuPct, double memPct, LoadLevel cpuLevel, LoadLevel memLevel);

// The glyph (a lightning bolt inside a ring): level 0 is a template image,
// level 1 or 2 is the glyph's alpha in the level's colour.
TrayImage render_glyph(LoadLevel level);

// Coverage in [0, 1] (clamped; NaN counts as 0) to an alpha byte, rounded half
// away from zero.
uint8_t coverage_alpha(float a);

}  // namespace vm
