/*
 * Keeps one shell tray item per chosen metric, each showing a sparkline image and a text title.
 * sync_menubar must run first: it marks the state created and creates the items, and
 * update_menubar does nothing until then. On each sample update_menubar appends every item's value
 * to its history and scales it. It then compares the bar heights and the title with what was last
 * drawn or set, so only items that changed reach the shell. Shell calls in the update run with the
 * cell's lock released.
 */
#include "surfaces/menubar/menubar.h"

#include <fmt/format.h>
#include <algorithm>
#include <cmath>
#include <set>

#include "core/util/figures.h"
#include "core/util/saturating.h"

namespace vm {

namespace {

constexpr const char* kFigureSpace = "\xE2\x80\x87";
constexpr const char* kEnDash = "\xE2\x80\x93";

// NaN and infinities become 0, so they never reach a history or a bar height.
float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

float mem_percent_f32(const Snapshot& s) { return finite_or_zero(static_cast<float>(mem_percent(s))); }

// One sample of a metric. A non-zero floor makes the scale the larger of the floor and the biggest
// value in the history.
struct Metric {
  std::string title;
  float value = 0;
  float floor = 0;  // 0: fixed scale of 100
};

// Ids other than cpu, mem, gpu and net fall through to the disk metric. For net and disk, the
// value is the sum of both directions through sat_add.
Metric metric_of(const std::string& id, const Snapshot& s) {
  if (id == "cpu") return {"CPU " + percent_text(s.cpu.total), finite_or_zero(s.cpu.total), 0};
  if (id == "mem") return {"内存 " + percent_text(mem_percent_f32(s)), mem_percent_f32(s), 0};
  if (id == "gpu") return {"显卡 " + percent_text(s.gpu.usage), finite_or_zero(s.gpu.usage), 0};
  if (id == "net")
    return {"↓" + rate_text(s.net.rx) + " ↑" + rate_text(s.net.tx), static_cast<float>(sat_add(s.net.rx, s.net.tx)),
            204800.0f};
  return {"读" + rate_text(s.disk.read) + " 写" + rate_text(s.disk.write),
          static_cast<float>(sat_add(s.disk.read, s.disk.write)), 4194304.0f};
}

// What the update hands the shell for one item once the lock is released. image asks for a redraw
// from values, and title asks for text to be set.
struct Change {
  std::string id;
  bool image = false;
  std::vector<float> values;
  bool title = false;
  std::string text;
};

}  // namespace

std::string menubar_tray_id(const std::string& id) { return "m-" + id; }

std::string metric_label(const std::string& id) {
  if (id == "cpu") return "CPU";
  if (id == "mem") return "内存";
  if (id == "gpu") return "显卡";
  if (id == "net") return "网络";
  return "磁盘";
}

// Net and disk show a dash in place of each of their two rates. Every other id shows its label and
// one dash.
std::string first_title(const std::string& id) {
  if (id == "net") return std::string("↓") + kEnDash + " ↑" + kEnDash;
  if (id == "disk") return std::string("读") + kEnDash + " 写" + kEnDash;
  return metric_label(id) + " " + kEnDash;
}

// Rounds to a whole percent capped at 999, and NaN, infinity and values at or below 0 give 0.
// Capping at 1000 before lround keeps huge finite inputs in range. Results below 10 get a leading
// kFigureSpace: 7.4 gives kFigureSpace followed by "7%", and 12.6 gives "13%".
std::string percent_text(float x) {
  long r = 0;
  if (std::isfinite(x) && x > 0) r = std::lround(std::min(x, 1000.0f));
  r = std::min(r, 999L);
  if (r < 10) return fmt::format("{}{}%", kFigureSpace, r);
  return fmt::format("{}%", r);
}

// Units step up at 1000 of the smaller unit but divide by 1024. So 1,048,576 B/s is 1024 K and
// prints as "1.0M", 20 MiB/s prints as "20M", and 1000 MiB/s and above switch to G with one
// decimal.
std::string rate_text(uint64_t b) {
  const double k = static_cast<double>(b) / 1024.0;
  if (k < 1000) return fmt::format("{:.0f}K", k);
  const double m = k / 1024.0;
  if (m < 10) return fmt::format("{:.1f}M", m);
  if (m < 1000) return fmt::format("{:.0f}M", m);
  return fmt::format("{:.1f}G", m / 1024.0);
}

// Draws into a buffer of one coverage float per pixel, then converts it to RGBA with only alpha
// set. put ignores out-of-range pixels and keeps the larger coverage where marks overlap.
std::vector<uint8_t> render_sparkline(const std::vector<float>& values) {
  std::vector<float> cov(kSparkWidth * kSparkHeight, 0.0f);
  auto put = [&](int col, int row, float a) {
    if (col < 0 || col >= static_cast<int>(kSparkWidth) || row < 0 || row >= static_cast<int>(kSparkHeight)) return;
    float& c = cov[static_cast<size_t>(row) * kSparkWidth + col];
    c = std::max(c, a);
  };
  // The frame is columns 0 and 29 from row 7 down, plus row 29 along the bottom, all at 0.55
  // coverage.
  for (int row = 7; row <= 29; ++row) {
    put(0, row, 0.55f);
    put(29, row, 0.55f);
  }
  for (int col = 0; col <= 29; ++col) put(col, 29, 0.55f);

  const size_t n = std::min(values.size(), kSparkValues);
  const size_t first = values.size() - n;  // more than 14: the newest 14
  for (size_t i = 0; i < n; ++i) {
    float v = values[first + i];
    if (!std::isfinite(v)) v = 0;
    v = std::clamp(v, 0.0f, 1.0f);
    // Bars are 2 px wide and right-aligned, ending at column 28. With n = 14 the oldest bar starts
    // at column 1 and the newest at 27. With n = 1 the only bar sits at columns 27–28.
    const int c = 29 - 2 * static_cast<int>(n) + 2 * static_cast<int>(i);
    // A full bar is 22 px tall and grows upward from row 28. For example, v = 0.5 gives h = 11:
    // rows 28 up to 18 are fully covered and there is no partial pixel.
    const float h = 22.0f * v;
    const int f = h > 0 ? static_cast<int>(h) : 0;
    for (int k = 0; k < f; ++k) {
      put(c, 28 - k, 1.0f);
      put(c + 1, 28 - k, 1.0f);
    }
    // The fractional remainder becomes one partial-coverage pixel row on top of the bar. It is
    // skipped when it is tiny or the bar is already full height.
    const float rem = h - static_cast<float>(f);
    if (rem > 0.05f && f < 22) {
      put(c, 28 - f, rem);
      put(c + 1, 28 - f, rem);
    }
  }

  // RGB stays 0, so the picture is black, carried by alpha alone.
  std::vector<uint8_t> out(cov.size() * 4, 0);
  for (size_t i = 0; i < cov.size(); ++i) {
    float a = std::clamp(cov[i], 0.0f, 1.0f);
    out[i * 4 + 3] = static_cast<uint8_t>(std::min(255.0f, std::round(a * 255.0f)));
  }
  return out;
}

void sync_menubar(MenubarCell& cell, Shell& shell, const std::vector<std::string>& ids, const MenuBuilder& buildMenu) {
  std::lock_guard lock(cell.mu);
  MenubarState& st = cell.st;
  if (st.created && st.ids == ids) return;
  st.created = true;
  // History survives a resync, so a re-added metric continues from its earlier values. drawn and
  // titles are cleared so that the next update sends the image and title of every new item.
  for (const std::string& id : st.ids) shell.tray_remove(menubar_tray_id(id));
  st.drawn.clear();
  st.titles.clear();
  st.ids.clear();
  // Every item starts with the empty frame until its first update.
  const TrayImage frame{render_sparkline({}), kSparkWidth, kSparkHeight, true};
  // Last to first: an indicator area that adds each item left of the
  // existing ones then shows them in the setting's order.
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    TraySpec tray;
    tray.id = menubar_tray_id(*it);
    tray.image = frame;
    tray.title = first_title(*it);
    tray.tooltip = metric_label(*it);
    if (buildMenu) {
      // Each item gets its own menu from buildMenu. A failing builder leaves that item without a
      // menu but still creates it.
      Result<std::vector<MenuItem>> menu = buildMenu();
      if (menu.ok()) tray.menu = std::move(menu.value());
    }
    // Prepending while walking backwards keeps st.ids in the setting's order. An item the shell
    // fails to create is left out, so the stored ids differ from the setting and the next sync
    // with that setting rebuilds every item.
    if (shell.tray_create(tray).ok()) st.ids.insert(st.ids.begin(), *it);
  }
}

std::vector<std::string> menubar_tray_ids(MenubarCell& cell) {
  std::vector<std::string> out;
  std::lock_guard lock(cell.mu);
  for (const std::string& id : cell.st.ids) out.push_back(menubar_tray_id(id));
  return out;
}

void update_menubar(MenubarCell& cell, Shell& shell, const Snapshot& sample) {
  std::vector<std::string> ids;
  {
    std::lock_guard lock(cell.mu);
    // Nothing to do before the first sync or when no item was created.
    if (!cell.st.created || cell.st.ids.empty()) return;
    ids = cell.st.ids;
  }
  // Asking the shell waits for the main thread, which may itself wait for
  // this lock in a sync: ask before taking it.
  std::set<std::string> missing;
  for (const std::string& id : ids)
    if (!shell.tray_exists(menubar_tray_id(id))) missing.insert(id);

  std::vector<Change> changes;
  {
    std::lock_guard lock(cell.mu);
    MenubarState& st = cell.st;
    for (const std::string& id : st.ids) {
      const Metric m = metric_of(id, sample);
      // History is appended for every item, including ones the shell reports missing, so their
      // values stay current.
      std::deque<float>& hist = st.history[id];
      hist.push_back(m.value);
      while (hist.size() > kSparkValues) hist.pop_front();
      float scale = 100.0f;
      // Rate metrics scale to the larger of the floor and the history's peak. For example, a net
      // peak of 409600 with the 204800 floor gives scale 409600, so a sample of 102400 draws a
      // quarter-height bar.
      if (m.floor > 0) {
        scale = m.floor;
        for (float h : hist) scale = std::max(scale, h);
      }
      Change ch;
      ch.id = id;
      std::string heights;
      for (float h : hist) {
        float n = finite_or_zero(h / scale);
        n = std::clamp(n, 0.0f, 1.0f);
        ch.values.push_back(n);
        // Heights quantised to 1/44 steps, one byte each, form the comparison key. A change too
        // small to move any step does not trigger a redraw.
        heights.push_back(static_cast<char>(static_cast<uint8_t>(std::min(255.0f, std::round(n * 44.0f)))));
      }
      // Missing items get their values updated but no change, and their drawn and title records
      // stay as they were.
      if (missing.count(id)) continue;
      auto d = st.drawn.find(id);
      if (d == st.drawn.end() || d->second != heights) {
        ch.image = true;
        st.drawn[id] = heights;
      }
      auto t = st.titles.find(id);
      if (t == st.titles.end() || t->second != m.title) {
        ch.title = true;
        ch.text = m.title;
        st.titles[id] = m.title;
      }
      if (ch.image || ch.title) changes.push_back(std::move(ch));
    }
  }
  for (const Change& ch : changes) {
    const std::string trayId = menubar_tray_id(ch.id);
    if (ch.image) shell.tray_set_image(trayId, TrayImage{render_sparkline(ch.values), kSparkWidth, kSparkHeight, true});
    if (ch.title) shell.tray_set_title(trayId, ch.text);
  }
}

}  // namespace vm
