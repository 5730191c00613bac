#pragma once
// The weekly report (one calendar week, Monday to Sunday, local time, next to
// the week before) and the once-a-week decision to announce last week's.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/json_writer.h"
#include "core/state/weekly_data.h"

namespace vm {

// cpu and mem: average percent over the day's minutes.
struct DayRow : DayCounts {
  std::string day;
};

// cpu and mem: average percent over all minutes.
struct DaySummary : DayCounts {
  uint32_t autoCount = 0;  // "auto"
};

struct AppWeek {
  std::string name;
  uint32_t mins = 0;
  double cpu = 0;
  double mem = 0;
  uint64_t memMax = 0;
  uint32_t first = 0;
};

struct WeeklyReport {
  uint32_t back = 0;
  std::string from;
  std::string to;
  std::vector<DayRow> days;  // 7, Monday first
  DaySummary total;
  DaySummary prev;
  std::vector<AppWeek> apps;
  bool older = false;
};

// The 7 day keys of the week `back` weeks before the week containing tMs.
std::vector<std::string> week_days(uint64_t tMs, uint64_t back);
// For each key, the first stored Day with it; keys without one are skipped.
std::vector<const Day*> days_for_keys(const std::vector<Day>& days, const std::vector<std::string>& keys);
DaySummary sum_days(const std::vector<const Day*>& days);
WeeklyReport build_weekly_report(const std::vector<Day>& days, uint64_t tMs, uint32_t back);

void write_day_summary(JsonOut& o, std::string_view key, const DaySummary& s);
void write_json(JsonOut& o, const WeeklyReport& r);
std::string write_weekly_report(const WeeklyReport& r);

// "1.5 GB", "10 GB", "100 MB".
std::string fmt_gb(uint64_t bytes);

struct WeeklyNotice {
  std::string title;
  std::string body;
  std::string userInfo;  // JSON object text, keys sorted
};

// The weekly decision at sample time tMs, run with the state lock held in a
// tick that closed a minute while weeklyNotify is on. Marks the week (and
// writes weekly.json) when it decides; answers the notification to send
// after the lock is released, if any.
std::optional<WeeklyNotice> decide_weekly(FileData& data, uint64_t tMs);

}  // namespace vm
