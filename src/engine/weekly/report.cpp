/*
 * Builds a weekly report from the stored per-day records. week_days finds the seven local-time day
 * keys of a calendar week with civil-day arithmetic, and days_for_keys picks the matching stored
 * days. build_weekly_report sums them for the week and the week before, ranks apps and lays out
 * one row per day. write_json turns the report into JSON. decide_weekly, once a week after 9 local
 * time, marks the week in the stored data and words a short notice about last week.
 */
#include "engine/weekly/report.h"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <compare>
#include <map>
#include <set>

namespace vm {

namespace {

// Proleptic Gregorian day numbers (0 = 1970-01-01), exact for any int64 year.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  // Shifts the year to start in March so the leap day falls last. era counts 400-year cycles of
  // 146097 days, floored for negative years, and 719468 moves the count onto day 0. For m = 3, doy
  // = (153·0 + 2)/5 + d − 1 = d − 1, so March opens the shifted year.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  // Undoes days_from_civil step by step: day count, era, year of era, day of the March-based year.
  // Shifted months 10 and 11 become January and February, which belong to the next calendar year,
  // hence the + (m <= 2).
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = yoe + era * 400 + (m <= 2);
}

// Far enough back that every date lies before 1970 (and so reads as the
// epoch), near enough that the year still fits a struct tm.
constexpr uint64_t kMaxBackWeeks = 1'000'000'000;

// strong_order gives a total order on doubles, so a NaN cannot break the sort's ordering.
bool mem_greater(const AppWeek& a, const AppWeek& b) { return std::strong_order(a.mem, b.mem) > 0; }
bool cpu_greater(const AppWeek& a, const AppWeek& b) { return std::strong_order(a.cpu, b.cpu) > 0; }

}  // namespace

std::vector<std::string> week_days(uint64_t tMs, uint64_t back) {
  time_t secs = static_cast<time_t>(tMs / 1000);
  struct tm lt {};
  localtime_r(&secs, &lt);
  // Days since Monday: tm_wday 0 is Sunday, which gives (0 + 6) % 7 = 6, and Monday gives 0.
  const int64_t offset = (lt.tm_wday + 6) % 7;
  // Clamps a huge back so 7 * weeks cannot overflow.
  const int64_t weeks = static_cast<int64_t>(std::min(back, kMaxBackWeeks));
  const int64_t monday =
      days_from_civil(static_cast<int64_t>(lt.tm_year) + 1900, lt.tm_mon + 1, lt.tm_mday) - offset - 7 * weeks;
  std::vector<std::string> keys;
  keys.reserve(7);
  for (int64_t i = 0; i < 7; ++i) {
    int64_t y = 0, m = 0, d = 0;
    civil_from_days(monday + i, y, m, d);
    struct tm noon {};
    noon.tm_year = static_cast<int>(y - 1900);
    noon.tm_mon = static_cast<int>(m - 1);
    noon.tm_mday = static_cast<int>(d);
    // Noon stays inside the same day even on a day when the clock moves an hour.
    noon.tm_hour = 12;
    noon.tm_isdst = -1;  // the system decides daylight saving
    time_t at = mktime(&noon);
    // A mktime result below 0 becomes 0, so such days share the key of time 0.
    if (at < 0) at = 0;
    keys.push_back(day_key(static_cast<uint64_t>(at) * 1000));
  }
  return keys;
}

// A linear search per key, so each key takes the first matching Day in storage order.
std::vector<const Day*> days_for_keys(const std::vector<Day>& days, const std::vector<std::string>& keys) {
  std::vector<const Day*> out;
  for (const std::string& k : keys) {
    auto it = std::find_if(days.begin(), days.end(), [&](const Day& d) { return d.day == k; });
    if (it != days.end()) out.push_back(&*it);
  }
  return out;
}

DaySummary sum_days(const std::vector<const Day*>& days) {
  DaySummary s;
  for (const Day* d : days) {
    s.mins += d->mins;
    s.cpu += d->cpu;
    s.mem += d->mem;
    s.stalls += d->stalls;
    s.tight += d->tight;
    s.killed += d->killed;
    s.freed += d->freed;
    s.cleaned += d->cleaned;
    s.autoCount += d->autoCount;
  }
  // cpu and mem are stored as sums over minutes, and dividing by the minutes (at least 1) gives
  // the average: 120 minutes with a cpu sum of 6000 gives 50. Empty input stays all zero.
  const double n = std::max<uint32_t>(s.mins, 1);
  s.cpu /= n;
  s.mem /= n;
  return s;
}

WeeklyReport build_weekly_report(const std::vector<Day>& days, uint64_t tMs, uint32_t back) {
  WeeklyReport r;
  r.back = back;
  const std::vector<std::string> keys = week_days(tMs, back);
  // The week before, so the report can compare the two.
  const std::vector<std::string> prevKeys = week_days(tMs, static_cast<uint64_t>(back) + 1);
  const std::vector<const Day*> week = days_for_keys(days, keys);
  const std::vector<const Day*> prevWeek = days_for_keys(days, prevKeys);

  std::map<std::string, AppWeek> sums;
  for (const Day* d : week) {
    for (const auto& [name, a] : d->apps) {
      AppWeek& w = sums[name];
      w.name = name;
      w.mins += a.mins;
      w.cpu += a.cpu;
      w.mem += a.mem;
      w.memMax = std::max(w.memMax, a.memMax);
      w.first += a.first;
    }
  }
  std::vector<AppWeek> list;
  for (auto& [name, w] : sums) list.push_back(std::move(w));
  // Keeps the top 15 by memory, then adds the top 15 by CPU, so up to 30 apps remain. The result
  // comes out in CPU order, with ties left in memory order.
  std::stable_sort(list.begin(), list.end(), mem_greater);
  std::set<std::string> taken;
  for (size_t i = 0; i < list.size() && i < 15; ++i) taken.insert(list[i].name);
  std::stable_sort(list.begin(), list.end(), cpu_greater);
  for (size_t i = 0; i < list.size() && i < 15; ++i) taken.insert(list[i].name);
  for (AppWeek& w : list) {
    if (taken.count(w.name)) r.apps.push_back(std::move(w));
  }

  for (const std::string& k : keys) {
    DayRow row;
    row.day = k;
    auto it = std::find_if(week.begin(), week.end(), [&](const Day* d) { return d->day == k; });
    if (it != week.end()) {
      const Day& d = **it;
      const double n = std::max<uint32_t>(d.mins, 1);
      // Copies the counts through the base, then replaces cpu and mem with per-minute averages. A
      // key with no stored Day keeps an all-default row.
      static_cast<DayCounts&>(row) = d;
      row.cpu = d.cpu / n;
      row.mem = d.mem / n;
    }
    r.days.push_back(std::move(row));
  }
  r.total = sum_days(week);
  r.prev = sum_days(prevWeek);
  r.from = keys.front();
  r.to = keys.back();
  // True when the first stored Day's key sorts before the week's first key.
  r.older = !days.empty() && days.front().day < r.from;
  return r;
}

namespace {

void write_counts(JsonOut& o, const DayCounts& c) {
  kDayCountFields(c, [&o](std::string_view k, const auto& v) { o.field(k, v); });
}

}  // namespace

void write_day_summary(JsonOut& o, std::string_view key, const DaySummary& s) {
  o.key(key).begin_object();
  write_counts(o, s);
  o.field("auto", s.autoCount);
  o.end_object();
}

void write_json(JsonOut& o, const WeeklyReport& r) {
  o.begin_object();
  o.field("back", r.back).field("from", r.from).field("to", r.to);
  o.key("days").begin_array();
  for (const DayRow& d : r.days) {
    o.begin_object();
    o.field("day", d.day);
    write_counts(o, d);
    o.end_object();
  }
  o.end_array();
  write_day_summary(o, "total", r.total);
  write_day_summary(o, "prev", r.prev);
  o.key("apps").begin_array();
  for (const AppWeek& a : r.apps) {
    o.begin_object();
    o.field("name", a.name).field("mins", a.mins).field("cpu", a.cpu).field("mem", a.mem);
    o.field("memMax", a.memMax).field("first", a.first);
    o.end_object();
  }
  o.end_array();
  o.field("older", r.older);
  o.end_object();
}

std::string write_weekly_report(const WeeklyReport& r) {
  JsonOut o;
  write_json(o, r);
  return o.take();
}

// 12 GiB gives "12 GB", 1.5 GiB gives "1.5 GB", and 0.05 GiB falls through to "51 MB".
std::string fmt_gb(uint64_t bytes) {
  const double g = static_cast<double>(bytes) / 1073741824.0;
  if (g >= 10) return fmt::format("{:.0f} GB", g);
  if (g >= 0.1) return fmt::format("{:.1f} GB", g);
  return fmt::format("{:.0f} MB", static_cast<double>(bytes) / 1048576.0);
}

std::optional<WeeklyNotice> decide_weekly(FileData& data, uint64_t tMs) {
  time_t secs = static_cast<time_t>(tMs / 1000);
  struct tm lt {};
  localtime_r(&secs, &lt);
  if (lt.tm_hour < 9) return std::nullopt;
  const std::string monday = week_days(tMs, 0).front();
  // The week is marked and saved before the report is built, so a week with too few minutes sends
  // no notice and is not tried again later that week.
  if (monday == data.notified) return std::nullopt;
  data.notified = monday;
  save_weekly(data);

  const WeeklyReport r = build_weekly_report(data.days, tMs, 1);
  // Last week needs at least 120 recorded minutes, or no notice is sent.
  if (r.total.mins < 120) return std::nullopt;

  std::vector<std::string> parts;
  if (r.total.killed > 0)
    parts.push_back(fmt::format("关掉 {} 个进程、腾出 {}", r.total.killed, fmt_gb(r.total.freed)));
  if (r.total.cleaned > 0) parts.push_back(fmt::format("清了 {}", fmt_gb(r.total.cleaned)));
  parts.push_back(r.total.stalls > 0 ? fmt::format("卡过 {} 分钟", r.total.stalls) : std::string("一次没卡"));
  if (!r.apps.empty()) {
    const AppWeek* top = &r.apps.front();
    for (const AppWeek& a : r.apps) {
      // >= lets the last of several equal maximums win; r.apps is in CPU order.
      if (a.mem >= top->mem) top = &a;
    }
    parts.push_back(fmt::format("最占内存的是 {}", top->name));
  }
  WeeklyNotice n;
  n.title = "上周报告";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) n.body += "，";
    n.body += parts[i];
  }
  JsonOut info;
  // The user info opens the report view on last week.
  info.begin_object().field("view", "report").field("week", uint32_t{1}).end_object();
  n.userInfo = info.take();
  return n;
}

}  // namespace vm
