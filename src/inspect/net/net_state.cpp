/*
 * Turns successive cumulative per-pid byte readings into per-second rates and into today's per-pid
 * and per-app totals, and writes them as JSON. apply_net_reading is the one function that changes
 * counters. It resets the day's totals when the date key changes, diffs each pid against `prev`,
 * and then replaces `prev` with the reading. current_list projects the result onto the sampled
 * processes. kNetTodayFields serves both reading and writing of net-today.json, and
 * adopt_net_today loads a stored day back into `apps`.
 */
#include "inspect/net/net_state.h"

#include <limits>

#include "core/records/record_fields.h"

namespace vm {

namespace {

constexpr auto kNetTodayFields = [](auto& t, auto&& field) {
  field("day", t.day);
  field("since", t.since);
  field("apps", t.apps);
};

constexpr auto kNetRowFields = [](auto& r, auto&& field) {
  field("pid", r.pid);
  field("name", r.name);
  field("app", r.app);
  field("exe", r.exe);
  field("rxRate", r.rxRate);
  field("txRate", r.txRate);
  field("rxToday", r.rxToday);
  field("txToday", r.txToday);
};

constexpr auto kNetListFields = [](auto& l, auto&& field) {
  field("rows", l.rows);
  field("apps", l.apps);
  field("since", l.since);
};

}  // namespace

// Each app must hold exactly two numbers, which lets adopt_net_today index [0] and [1] without
// checks.
void read_record(const Json& v, NetToday& t, const ReadCtx& c) {
  read_fields(v, t, c, "Today", Missing::Refused, kNetTodayFields);
  for (const auto& [app, pair] : t.apps)
    if (pair.size() != 2)
      throw JsonError("invalid length " + std::to_string(pair.size()) + ", expected a tuple of size 2");
}

// An app's bytes as [rx, tx].
void write_json(JsonOut& o, const PidBytes& b) { o.begin_array().value(b.rx).value(b.tx).end_array(); }
void write_json(JsonOut& o, const NetRow& v) { write_fields(o, v, kNetRowFields); }
void write_json(JsonOut& o, const NetList& v) { write_fields(o, v, kNetListFields); }
void write_json(JsonOut& o, const NetToday& v) { write_fields(o, v, kNetTodayFields); }

namespace {

uint64_t per_second(uint64_t bytes, double secs) {
  double r = static_cast<double>(bytes) / secs;
  // A quotient at or above 2^64 saturates to the maximum value, and the negated comparison also
  // catches NaN.
  if (!(r < 18446744073709551616.0)) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(r);
}

PidBytes find_or_zero(const PidTraffic& m, uint32_t pid) {
  auto it = m.find(pid);
  return it == m.end() ? PidBytes{} : it->second;
}

// The rows of the processes of the last applied reading that the sample knows.
NetList current_list(const NetState& s, const std::unordered_map<uint32_t, const Proc*>& procs) {
  NetList l;
  // Rows come from the pids of the last applied reading. A pid the sample lacks gets no row, and a
  // missing rate or total shows as zero.
  for (const auto& [pid, bytes] : s.prev) {
    auto it = procs.find(pid);
    if (it == procs.end()) continue;
    const Proc& p = *it->second;
    PidBytes rate = find_or_zero(s.rates, pid), today = find_or_zero(s.today, pid);
    l.rows.push_back(NetRow{pid, p.name, p.app, p.exe, rate.rx, rate.tx, today.rx, today.tx});
  }
  l.apps = s.apps;
  l.since = s.since;
  return l;
}

}  // namespace

// A pid without a sampled record is booked under a name built from the pid, so its bytes still
// reach `apps`.
std::string net_app_name(const Proc* p, uint32_t pid) { return p ? p->app : "进程 " + std::to_string(pid); }

NetList apply_net_reading(NetState& s, const TrafficReading& r, const std::unordered_map<uint32_t, const Proc*>& procs,
                          const std::string& dayKey, uint64_t nowMs) {
  // The reset happens before the reading is checked, so even a failed reading starts the new day.
  // `prev` and `lastRead` survive the reset, so the next delta is counted for the new day.
  if (dayKey != s.day) {
    // The first reading of a new day counts its deltas for the new day.
    s.day = dayKey;
    s.apps.clear();
    s.since = nowMs;
    s.today.clear();
  }
  // A failed reading, or one taken before the last applied one, leaves every counter unchanged.
  if (!r.ok || (s.lastRead && r.taken < *s.lastRead)) return current_list(s, procs);

  double elapsed = 0;
  // On the first reading `elapsed` stays 0 and `prev` is empty, so it only sets the base.
  if (s.lastRead) elapsed = std::chrono::duration<double>(r.taken - *s.lastRead).count();
  s.rates.clear();
  for (const auto& [pid, now] : r.pids) {
    auto old = s.prev.find(pid);
    // A pid new since the last reading only provides a base; its bytes so far are not counted.
    if (old == s.prev.end()) continue;
    // A lower counter is a restarted one: no rate, no addition; it is the
    // base of the next reading.
    if (now.rx < old->second.rx || now.tx < old->second.tx) continue;
    uint64_t drx = now.rx - old->second.rx, dtx = now.tx - old->second.tx;
    // Rates are set only when more than 0.2 s has passed, for example 1000 bytes over 0.5 s gives
    // 2000 per second; otherwise the cleared `rates` leave the pid at zero.
    if (elapsed > 0.2) s.rates[pid] = PidBytes{per_second(drx, elapsed), per_second(dtx, elapsed)};
    // Zero deltas create no entries in today's or the app totals.
    if (drx == 0 && dtx == 0) continue;
    PidBytes& t = s.today[pid];
    t.rx += drx;
    t.tx += dtx;
    auto it = procs.find(pid);
    PidBytes& a = s.apps[net_app_name(it == procs.end() ? nullptr : it->second, pid)];
    a.rx += drx;
    a.tx += dtx;
  }
  // `prev` is replaced as a whole, so pids missing from this reading drop out of the base.
  s.prev = r.pids;
  s.lastRead = r.taken;
  // Per-pid totals of pids gone from the reading are removed, while their bytes stay in `apps`.
  for (auto it = s.today.begin(); it != s.today.end();) {
    if (!s.prev.count(it->first)) it = s.today.erase(it);
    else ++it;
  }
  return current_list(s, procs);
}

std::string net_list_json(const NetList& l) {
  JsonOut o;
  o.reserve_more(64 + l.rows.size() * 160);
  write_json(o, l);
  return o.take();
}

NetToday net_today_of(const NetState& s) {
  // The per-app bytes are converted to two-element vectors, the form that read_record checks.
  NetToday t{s.day, s.since, {}};
  for (const auto& [name, b] : s.apps) t.apps[name] = {b.rx, b.tx};
  return t;
}

std::string net_today_json(const NetState& s) {
  JsonOut o;
  write_json(o, net_today_of(s));
  return o.take();
}

bool net_today_reads(std::string_view text) { return static_cast<bool>(read_json_text<NetToday>(text)); }

bool adopt_net_today(NetState& s, std::string_view text, const std::string& todayKey) {
  auto t = read_json_text<NetToday>(text);
  // An unreadable text or another day's record leaves `s` untouched.
  if (!t || t->day != todayKey) return false;
  s.day = t->day;
  s.since = t->since;
  // Only the day, `since` and `apps` are replaced; per-pid totals, `prev` and rates stay as they
  // were.
  s.apps.clear();
  for (const auto& [name, pair] : t->apps) s.apps[name] = PidBytes{pair[0], pair[1]};
  return true;
}

}  // namespace vm
