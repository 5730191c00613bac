#include "core/state/weekly_data.h"

#include <fmt/format.h>
#include <time.h>

#include <algorithm>
#include <compare>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/records/record_fields.h"
#include "core/util/data_file.h"
#include "core/util/files.h"

namespace vm {

std::string day_key(uint64_t ms) {
  time_t secs = static_cast<time_t>(ms / 1000);
  struct tm lt {};
  if (!localtime_r(&secs, &lt)) return "1970-01-01";
  return fmt::format("{}-{:02}-{:02}", static_cast<long long>(lt.tm_year) + 1900, lt.tm_mon + 1, lt.tm_mday);
}

namespace {

// Keeps the apps among the 25 largest by memory or the 25 largest by CPU.
void trim_apps(Day& day) {
  if (day.apps.size() <= kDayAppsKept) return;
  using Entry = std::pair<const std::string, AppDay>;
  std::vector<const Entry*> byMem;
  for (const auto& e : day.apps) byMem.push_back(&e);
  std::vector<const Entry*> byCpu = byMem;
  std::stable_sort(byMem.begin(), byMem.end(),
                   [](const Entry* a, const Entry* b) { return std::strong_order(a->second.mem, b->second.mem) > 0; });
  std::stable_sort(byCpu.begin(), byCpu.end(),
                   [](const Entry* a, const Entry* b) { return std::strong_order(a->second.cpu, b->second.cpu) > 0; });
  std::set<std::string> keep;
  for (size_t i = 0; i < kDayAppsKept; ++i) {
    keep.insert(byMem[i]->first);
    keep.insert(byCpu[i]->first);
  }
  std::erase_if(day.apps, [&](const auto& e) { return !keep.count(e.first); });
}

}  // namespace

Day& get_day_entry(FileData& data, const std::string& key) {
  // By key, newest first: a kill just after midnight may have opened today's
  // day before the sampler closes yesterday's last minute.
  for (auto it = data.days.rbegin(); it != data.days.rend(); ++it) {
    if (it->day == key) return *it;
  }
  Day d;
  d.day = key;
  // Keys are dates written year-month-day, so they sort as text. A date older
  // than the newest record (started at 23:59, a kill opened today first, or a
  // day dated ahead by a clock that once ran fast) goes in its place, so the
  // oldest record stays first for the report and the 70-day limit.
  size_t pos = data.days.size();
  if (!data.days.empty() && key < data.days.back().day) {
    pos = static_cast<size_t>(std::upper_bound(data.days.begin(), data.days.end(), key,
                                               [](const std::string& k, const Day& day) { return k < day.day; }) -
                              data.days.begin());
  }
  data.days.insert(data.days.begin() + static_cast<long>(pos), std::move(d));
  // Both limits apply after every insertion, wherever it went: a future-dated
  // last day must not keep them from running ever again.
  for (size_t i = 0; i < data.days.size(); ++i)
    if (i != pos) trim_apps(data.days[i]);
  while (data.days.size() > kWeeklyDaysMax) {
    if (pos == 0) {
      data.days.erase(data.days.begin() + 1);
    } else {
      data.days.erase(data.days.begin());
      --pos;
    }
  }
  return data.days[pos];
}

namespace {

constexpr auto kAppDayFields = [](auto& a, auto&& field) {
  field("mins", a.mins);
  field("cpu", a.cpu);
  field("mem", a.mem);
  field("memMax", a.memMax);
  field("first", a.first);
};

constexpr auto kDayFields = [](auto& d, auto&& field) {
  field("day", d.day);
  kDayCountFields(d, field);
  field("auto", d.autoCount);
  field("apps", d.apps);
};

// The stored part of FileData.
constexpr auto kFileDataFields = [](auto& f, auto&& field) {
  field("days", f.days);
  field("notified", f.notified);
};

}  // namespace

void write_json(JsonOut& o, const AppDay& a) { write_fields(o, a, kAppDayFields); }
void write_json(JsonOut& o, const Day& d) { write_fields(o, d, kDayFields); }

void read_record(const Json& v, AppDay& out, const ReadCtx& c) {
  read_fields(v, out, c, "AppDay", Missing::KeepsValue, kAppDayFields);
}

void read_record(const Json& v, Day& out, const ReadCtx& c) {
  read_fields(v, out, c, "Day", Missing::KeepsValue, kDayFields);
}

void read_record(const Json& v, FileData& out, const ReadCtx& c) {
  read_fields(v, out, c, "FileData", Missing::KeepsValue, kFileDataFields);
}

std::string write_weekly_json(const FileData& data) {
  JsonOut o;
  o.finite_only();
  write_fields(o, data, kFileDataFields);
  return o.take();
}

FileData read_weekly_json(std::string_view text) {
  auto r = read_json_text<FileData>(text, stored_ctx());
  if (!r) return FileData{};
  return std::move(*r);
}

FileData load_weekly(const std::string& path) {
  FileData data;
  if (auto text = read_data_file(path, kWeeklyFileMax)) {
    if (auto r = read_json_text<FileData>(*text, stored_ctx())) data = std::move(*r);
    else reject_data_file(path, *text, r.error());
  }
  // The newest 70 days, as the program keeps them.
  if (data.days.size() > kWeeklyDaysMax)
    data.days.erase(data.days.begin(), data.days.end() - static_cast<long>(kWeeklyDaysMax));
  data.path = path;
  data.writeCounter = 0;
  return data;
}

void save_weekly(FileData& data) {
  data.writeCounter = 0;
  if (!data.path) return;
  write_file_soon(*data.path, write_weekly_json(data), false,
                  [](const std::string& text) { return read_json_text<FileData>(text, stored_ctx()).ok(); });
}

void record_cleaned_at(FileData& data, uint64_t bytes, uint64_t nowMs) {
  if (bytes == 0) return;
  Day& d = get_day_entry(data, day_key(nowMs));
  d.cleaned += bytes;
  save_weekly(data);
}

std::set<uint32_t> ended_pids(const std::vector<ProcResult>& results) {
  std::set<uint32_t> pids;
  for (const ProcResult& r : results) {
    if (r.ok) pids.insert(r.pid);
  }
  return pids;
}

void record_kills_weekly(FileData& data, const std::set<uint32_t>& pids, const Snapshot* latest, uint64_t nowMs) {
  if (pids.empty()) return;
  std::map<uint32_t, const Proc*> sampled;
  if (latest) {
    for (const Proc& p : latest->procs) sampled.emplace(p.pid, &p);
    // A counted process the sample no longer shows, though it was taken
    // after the count, has gone; so has one whose pid now names another.
    std::erase_if(data.counted, [&](const auto& kv) {
      auto it = sampled.find(kv.first);
      if (it == sampled.end()) return latest->ts > kv.second.atMs;
      return kv.second.start != 0 && it->second->start != kv.second.start;
    });
  }
  uint32_t killed = 0;
  uint64_t freed = 0;
  for (uint32_t pid : pids) {
    auto it = sampled.find(pid);
    const Proc* p = it == sampled.end() ? nullptr : it->second;
    auto [c, fresh] = data.counted.try_emplace(pid, CountedEnd{p ? p->start : 0, nowMs});
    if (!fresh) {
      if (c->second.start == 0 && p) c->second.start = p->start;
      continue;
    }
    killed += 1;
    if (p) freed += p->mem;
  }
  if (killed == 0) return;
  Day& d = get_day_entry(data, day_key(nowMs));
  d.killed += killed;
  d.freed += freed;
  save_weekly(data);
}

void record_auto_at(FileData& data, uint32_t count, uint64_t nowMs) {
  if (count == 0) return;
  Day& d = get_day_entry(data, day_key(nowMs));
  d.autoCount += count;
  save_weekly(data);
}

}  // namespace vm
