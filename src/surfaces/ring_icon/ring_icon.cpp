/*
 * Rasterises the tray gauge and the glyph by 4 x 4 supersampling: a pixel's coverage is the
 * fraction of its 16 sample points that fall inside the shape. render_ring_icon draws both rings
 * into one coverage buffer through draw_ring, then colours that buffer by level. render_glyph
 * computes the glyph's coverage once and tints it. Both turn coverage into alpha through
 * coverage_alpha.
 */
#include "surfaces/ring_icon/ring_icon.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace vm {

namespace {

// Ring geometry in pixels: kRadius is the stroke's centre line, kHalfBand is half the stroke
// width, and kCapR2 is the squared radius, 2.5, of the round end caps.
constexpr float kTwoPi = 6.2831855f;
constexpr float kRadius = 12.25f;
constexpr float kHalfBand = 2.5f;
constexpr float kCapR2 = 6.25f;

// NaN, infinities and negatives give 0, and values above 100 clamp to 100.
float clamp_pct(double p) {
  if (!std::isfinite(p) || p < 0) return 0.0f;
  return static_cast<float>(std::min(p, 100.0));
}

// Ring i is centred at x = 38i + 15, y = 18, and drawn only in its own 30-column slot: ring 0 at
// columns 0–29 and ring 1 at 38–67.
void draw_ring(std::vector<float>& cov, int i, float p) {
  const float cx = 38.0f * i + 15.0f;
  const float cy = 18.0f;
  const float frac = std::min(p / 100.0f, 1.0f);
  // Angles run clockwise from the top. p = 25 gives a quarter-turn sweep, filling the arc from 12
  // to 3 o'clock.
  const float sweep = frac * kTwoPi;
  // Caps appear only for a partial fill, since an empty ring has no filled arc and a full ring has
  // no ends.
  const bool caps = frac > 0.0f && frac < 1.0f;
  const float capEndX = kRadius * std::sin(sweep);
  const float capEndY = -kRadius * std::cos(sweep);
  for (int row = 0; row < static_cast<int>(kRingHeight); ++row) {
    for (int col = 38 * i; col <= 38 * i + 29; ++col) {
      float sum = 0;
      for (int ky = 0; ky < 4; ++ky) {
        for (int kx = 0; kx < 4; ++kx) {
          const float dx = static_cast<float>(col) + (kx + 0.5f) * 0.25f - cx;
          const float dy = static_cast<float>(row) + (ky + 0.5f) * 0.25f - cy;
          if (caps) {
            // One cap is centred at the top of the ring and the other at the end of the sweep.
            // Sample points inside either cap count as fully covered.
            const float sx = dx, sy = dy + kRadius;
            const float ex = dx - capEndX, ey = dy - capEndY;
            if (sx * sx + sy * sy <= kCapR2 || ex * ex + ey * ey <= kCapR2) {
              sum += 1.0f;
              continue;
            }
          }
          if (std::fabs(std::sqrt(dx * dx + dy * dy) - kRadius) <= kHalfBand) {
            // atan2(dx, -dy) is 0 straight up and grows towards +x, because screen y points down.
            float ang = std::atan2(dx, -dy);
            if (ang < 0) ang += kTwoPi;
            // Band points within the sweep count fully and the rest count 0.3, so the unfilled
            // track shows faintly.
            sum += ang <= sweep ? 1.0f : 0.3f;
          }
        }
      }
      float& c = cov[static_cast<size_t>(row) * kRingWidth + col];
      // Each sample point weighs 1/16.
      c = std::max(c, sum * 0.0625f);
    }
  }
}

// The glyph's shape: a thin ring and a bolt, as coverage.
bool in_bolt(float x, float y) {
  // Even-odd point-in-polygon test: each edge of the seven-point outline crossed by a rightward
  // horizontal ray from the point flips inside.
  static const std::array<std::array<float, 2>, 7> pts{
      {{25.5f, 8.5f}, {13.0f, 24.5f}, {21.0f, 24.5f}, {18.5f, 35.5f}, {31.0f, 19.0f}, {23.0f, 19.0f}, {27.5f, 8.5f}}};
  bool inside = false;
  for (size_t a = 0, b = pts.size() - 1; a < pts.size(); b = a++) {
    const float xa = pts[a][0], ya = pts[a][1], xb = pts[b][0], yb = pts[b][1];
    if ((ya > y) != (yb > y) && x < (xb - xa) * (y - ya) / (yb - ya) + xa) inside = !inside;
  }
  return inside;
}

std::vector<float> glyph_coverage() {
  std::vector<float> cov(kGlyphSize * kGlyphSize, 0.0f);
  for (uint32_t row = 0; row < kGlyphSize; ++row) {
    for (uint32_t col = 0; col < kGlyphSize; ++col) {
      float sum = 0;
      for (int ky = 0; ky < 4; ++ky) {
        for (int kx = 0; kx < 4; ++kx) {
          const float x = col + (kx + 0.5f) * 0.25f;
          const float y = row + (ky + 0.5f) * 0.25f;
          const float d = std::hypot(x - 22.0f, y - 22.0f);
          // A point is covered if it lies within 1.75 px of the circle of radius 19.5 centred at
          // (22, 22), or inside the bolt.
          if (std::fabs(d - 19.5f) <= 1.75f || in_bolt(x, y)) sum += 1.0f;
        }
      }
      cov[row * kGlyphSize + col] = sum * 0.0625f;
    }
  }
  return cov;
}

}  // namespace

Rgb level_colour(LoadLevel level) {
  switch (level) {
    case 1: return {0xff, 0x9f, 0x0a};
    case 2: return {0xff, 0x3b, 0x30};
    default: return {0x8e, 0x8e, 0x93};
  }
}

uint8_t coverage_alpha(float a) {
  if (!(a > 0.0f)) return 0;
  if (a > 1.0f) a = 1.0f;
  return static_cast<uint8_t>(std::min(255.0f, std::round(a * 255.0f)));
}

TrayImage render_ring_icon(double cpuPct, double memPct, LoadLevel cpuLevel, LoadLevel memLevel) {
  std::vector<float> cov(kRingWidth * kRingHeight, 0.0f);
  draw_ring(cov, 0, clamp_pct(cpuPct));
  draw_ring(cov, 1, clamp_pct(memPct));
  TrayImage img;
  img.width = kRingWidth;
  img.height = kRingHeight;
  // In a template image RGB stays 0 from the resize, and alpha alone carries the picture.
  img.templ = cpuLevel == 0 && memLevel == 0;
  img.rgba.resize(cov.size() * 4);
  const Rgb left = level_colour(cpuLevel), right = level_colour(memLevel);
  for (uint32_t row = 0; row < kRingHeight; ++row) {
    for (uint32_t col = 0; col < kRingWidth; ++col) {
      const size_t i = row * kRingWidth + col;
      uint8_t* px = &img.rgba[i * 4];
      if (!img.templ) {
        // Columns 0–33 take ring 0's slot and half of the gap, and columns 34 onward take ring
        // 1's.
        const Rgb c = col <= 33 ? left : right;
        px[0] = c.r;
        px[1] = c.g;
        px[2] = c.b;
      }
      px[3] = coverage_alpha(cov[i]);
    }
  }
  return img;
}

TrayImage render_glyph(LoadLevel level) {
  // Computed on the first call and reused, since it depends on no argument.
  static const std::vector<float> cov = glyph_coverage();
  TrayImage img;
  img.width = kGlyphSize;
  img.height = kGlyphSize;
  img.templ = level == 0;
  img.rgba.resize(cov.size() * 4);
  const Rgb c = level == 0 ? Rgb{0, 0, 0} : level_colour(level);
  for (size_t i = 0; i < cov.size(); ++i) {
    img.rgba[i * 4] = c.r;
    img.rgba[i * 4 + 1] = c.g;
    img.rgba[i * 4 + 2] = c.b;
    img.rgba[i * 4 + 3] = coverage_alpha(cov[i]);
  }
  return img;
}

}  // namespace vm
