#include "surfaces/ring_icon/ring_icon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vm {
namespace {

uint8_t alpha(const TrayImage& img, uint32_t col, uint32_t row) { return img.rgba[(row * img.width + col) * 4 + 3]; }
Rgb rgb(const TrayImage& img, uint32_t col, uint32_t row) {
  const uint8_t* p = &img.rgba[(row * img.width + col) * 4];
  return {p[0], p[1], p[2]};
}

TEST(RingIcon, SizeAndTemplateFlag) {
  const TrayImage t = render_ring_icon(10, 20, 0, 0);
  EXPECT_EQ(t.width, 68u);
  EXPECT_EQ(t.height, 36u);
  EXPECT_EQ(t.rgba.size(), 68u * 36u * 4u);
  EXPECT_TRUE(t.templ);
  EXPECT_FALSE(render_ring_icon(10, 20, 1, 0).templ);
  EXPECT_FALSE(render_ring_icon(10, 20, 0, 2).templ);
}

// Pixels: (col, row) well inside the band at 12, 3, 6 and 9 o'clock of each
// ring, the ring centres and the empty gap between the rings.
TEST(RingIcon, GoldenPixels) {
  struct Case {
    double cpu, mem;
    uint32_t col, row;
    uint8_t alpha;
  };
  const Case cases[] = {
      // p = 0: the whole track at 30 % coverage, no caps.
      {0, 0, 15, 4, 77},
      {0, 0, 27, 18, 77},
      {0, 0, 15, 31, 77},
      {0, 0, 3, 18, 77},
      {0, 0, 53, 4, 77},
      // p = 100: the full ring.
      {100, 100, 15, 4, 255},
      {100, 100, 3, 18, 255},
      {100, 100, 41, 18, 255},
      // p = 150 is drawn as 100.
      {150, 150, 3, 18, 255},
      {150, 150, 65, 18, 255},
      // p = 50: filled from 12 to 6 o'clock clockwise; the end cap at 6.
      {50, 0, 27, 18, 255},
      {50, 0, 15, 31, 255},
      {50, 0, 3, 18, 77},
      // Nothing in the middle of a ring or between the rings.
      {100, 100, 15, 18, 0},
      {100, 100, 34, 18, 0},
      {100, 100, 30, 4, 0},
      {100, 100, 37, 30, 0},
      // Far corners are empty.
      {100, 100, 0, 0, 0},
      {100, 100, 67, 35, 0},
  };
  for (const Case& c : cases) {
    const TrayImage img = render_ring_icon(c.cpu, c.mem, 0, 0);
    EXPECT_EQ(alpha(img, c.col, c.row), c.alpha)
        << "cpu " << c.cpu << " mem " << c.mem << " at " << c.col << "," << c.row;
  }
}

TEST(RingIcon, OverHundredEqualsHundredAndNonFiniteIsZero) {
  EXPECT_EQ(render_ring_icon(150, 150, 0, 0).rgba, render_ring_icon(100, 100, 0, 0).rgba);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(render_ring_icon(nan, inf, 0, 0).rgba, render_ring_icon(0, 0, 0, 0).rgba);
  EXPECT_EQ(render_ring_icon(-5, -1e9, 0, 0).rgba, render_ring_icon(0, 0, 0, 0).rgba);
}

TEST(RingIcon, PartialFillHasRoundCaps) {
  // Left of 12 o'clock and just past 3 o'clock lie on the unfilled track for
  // 25 %; the round caps at the start and the end of the arc cover them.
  const TrayImage q = render_ring_icon(25, 0, 0, 0), empty = render_ring_icon(0, 0, 0, 0);
  EXPECT_GT(alpha(q, 13, 5), alpha(empty, 13, 5));
  EXPECT_GT(alpha(q, 27, 19), alpha(empty, 27, 19));
  // Far along the track the 25 % ring is the plain track.
  EXPECT_EQ(alpha(q, 3, 18), alpha(empty, 3, 18));
}

TEST(RingIcon, ColourSeamBetweenColumns33And34) {
  const TrayImage img = render_ring_icon(40, 60, 0, 2);
  const Rgb grey{0x8e, 0x8e, 0x93}, red{0xff, 0x3b, 0x30};
  for (uint32_t row : {0u, 18u, 35u}) {
    const Rgb l = rgb(img, 33, row), r = rgb(img, 34, row);
    EXPECT_EQ((l.r << 16) | (l.g << 8) | l.b, (grey.r << 16) | (grey.g << 8) | grey.b);
    EXPECT_EQ((r.r << 16) | (r.g << 8) | r.b, (red.r << 16) | (red.g << 8) | red.b);
  }
  const Rgb orange = rgb(render_ring_icon(40, 60, 1, 0), 0, 0);
  EXPECT_EQ(orange.r, 0xff);
  EXPECT_EQ(orange.g, 0x9f);
  EXPECT_EQ(orange.b, 0x0a);
  // Template: black with alpha only.
  const TrayImage t = render_ring_icon(40, 60, 0, 0);
  for (size_t i = 0; i < t.rgba.size(); i += 4) ASSERT_EQ(t.rgba[i] | t.rgba[i + 1] | t.rgba[i + 2], 0);
}

TEST(RingIcon, CoverageAlpha) {
  EXPECT_EQ(coverage_alpha(0.0f), 0);
  EXPECT_EQ(coverage_alpha(0.55f), 140);
  EXPECT_EQ(coverage_alpha(1.0f), 255);
  EXPECT_EQ(coverage_alpha(3.0f), 255);
  EXPECT_EQ(coverage_alpha(-1.0f), 0);
  EXPECT_EQ(coverage_alpha(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(Glyph, TemplateAtLevelZeroColouredAbove) {
  const TrayImage g0 = render_glyph(0), g1 = render_glyph(1), g2 = render_glyph(2);
  EXPECT_EQ(g0.width, 44u);
  EXPECT_EQ(g0.height, 44u);
  EXPECT_TRUE(g0.templ);
  EXPECT_FALSE(g1.templ);
  EXPECT_FALSE(g2.templ);
  size_t opaque = 0;
  for (size_t i = 0; i < g0.rgba.size(); i += 4) {
    ASSERT_EQ(g0.rgba[i + 3], g1.rgba[i + 3]);
    ASSERT_EQ(g0.rgba[i], 0);
    opaque += g0.rgba[i + 3] == 255;
    if (g1.rgba[i + 3]) {
      ASSERT_EQ(g1.rgba[i], 0xff);
      ASSERT_EQ(g1.rgba[i + 1], 0x9f);
      ASSERT_EQ(g2.rgba[i + 1], 0x3b);
    }
  }
  EXPECT_GT(opaque, 100u);  // a visible shape, not an empty image
}

}  // namespace
}  // namespace vm
