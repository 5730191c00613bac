/*
 * Tests how NetState folds successive per-pid traffic readings. apply_net_reading turns counter
 * differences into per-second rates and into today's per-pid and per-app totals, names rows
 * through a pid map, starts over on a day change, and skips failed or older readings. Other tests
 * pin the JSON of net_list_json and net_today_json, what adopt_net_today accepts as saved totals,
 * and parse_nettop over a fixture CSV. Every test starts from a fresh NetState, so what it checks
 * is the state carried between its own calls.
 */
#include "inspect/net/net_state.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/records/json_reader.h"
#include "inspect/net/nettop.h"

namespace vm {
namespace {

using namespace std::chrono_literals;

// Fixed base time. Tests only add gaps to it, so only the differences between readings matter.
const SteadyTime t0 = SteadyTime{} + 1000s;

// Builds a successful reading (ok flag true) stamped with the given time.
TrafficReading reading(SteadyTime at, PidTraffic pids) { return TrafficReading{true, std::move(pids), at}; }

// map() points into procs, so the Sample must outlive the map, and procs must not grow while the
// map is in use.
struct Sample {
  std::vector<Proc> procs;
  std::unordered_map<uint32_t, const Proc*> map() const {
    std::unordered_map<uint32_t, const Proc*> m;
    for (const Proc& p : procs) m.emplace(p.pid, &p);
    return m;
  }
};

Proc proc(uint32_t pid, std::string app, std::string name = "p") {
  Proc p;
  p.pid = pid;
  p.name = std::move(name);
  p.app = std::move(app);
  p.exe = "/usr/bin/" + p.name;
  return p;
}

// Returns null when the pid has no row, so tests can assert that a row is absent.
const NetRow* row(const NetList& l, uint32_t pid) {
  for (const NetRow& r : l.rows)
    if (r.pid == pid) return &r;
  return nullptr;
}

TEST(NetState, RatesAndTotalsFromConsecutiveReadings) {
  Sample s{{proc(5, "Firefox", "firefox")}};
  struct Case {
    const char* what;
    std::chrono::milliseconds gap;
    PidBytes second;
    PidBytes rate;
    PidBytes today;
  } cases[] = {
      {"10 s apart", 10000ms, {11000, 2000}, {100, 0}, {1000, 0}},
      {"0.1 s apart: totals only", 100ms, {11000, 2000}, {0, 0}, {1000, 0}},
      {"exactly 0.2 s: no rate yet", 200ms, {11000, 2000}, {0, 0}, {1000, 0}},
      {"a counter went down", 10000ms, {500, 2500}, {0, 0}, {0, 0}},
      {"no change", 10000ms, {10000, 2000}, {0, 0}, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NetState st;
    // The first reading sets only the base: no rate and no app totals. since takes the value
    // passed with this first reading.
    NetList first = apply_net_reading(st, reading(t0, {{5, {10000, 2000}}}), s.map(), "2026-12-13", 111);
    ASSERT_NE(row(first, 5), nullptr);
    EXPECT_EQ(row(first, 5)->rxRate, 0u);  // the first reading has no base
    EXPECT_TRUE(first.apps.empty());
    EXPECT_EQ(first.since, 111u);

    NetList l = apply_net_reading(st, reading(t0 + c.gap, {{5, c.second}}), s.map(), "2026-12-13", 222);
    const NetRow* r = row(l, 5);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->name, "firefox");
    EXPECT_EQ(r->exe, "/usr/bin/firefox");
    EXPECT_EQ((PidBytes{r->rxRate, r->txRate}), c.rate);
    EXPECT_EQ((PidBytes{r->rxToday, r->txToday}), c.today);
    // App totals are keyed by Proc.app, while the row's name comes from Proc.name.
    if (c.today.rx || c.today.tx) EXPECT_EQ(l.apps.at("Firefox"), c.today);
    else EXPECT_TRUE(l.apps.empty());
  }
}

TEST(NetState, ALoweredCounterIsTheBaseOfTheNextReading) {
  Sample s{{proc(5, "A")}};
  NetState st;
  apply_net_reading(st, reading(t0, {{5, {1000, 0}}}), s.map(), "d", 1);
  // 1000 then 10 counts nothing, but 10 becomes the base. The next reading adds 60 - 10 = 50 over
  // 1 s.
  apply_net_reading(st, reading(t0 + 1s, {{5, {10, 0}}}), s.map(), "d", 1);
  NetList l = apply_net_reading(st, reading(t0 + 2s, {{5, {60, 0}}}), s.map(), "d", 1);
  EXPECT_EQ(row(l, 5)->rxRate, 50u);
  EXPECT_EQ(l.apps.at("A"), (PidBytes{50, 0}));
}

TEST(NetState, WithoutASampleBytesGoToThePidAndNoRowIsListed) {
  NetState st;
  apply_net_reading(st, reading(t0, {{42, {0, 0}}}), {}, "d", 1);
  // Without a pid map no row is listed, but the 30/40 bytes are booked under a name built from the
  // pid.
  NetList l = apply_net_reading(st, reading(t0 + 1s, {{42, {30, 40}}}), {}, "d", 1);
  EXPECT_TRUE(l.rows.empty());
  EXPECT_EQ(l.apps.at("进程 42"), (PidBytes{30, 40}));

  // A process of the sample without an app is booked under the empty name.
  Sample s{{proc(42, "")}};
  l = apply_net_reading(st, reading(t0 + 2s, {{42, {31, 40}}}), s.map(), "d", 1);
  // The pid's own total keeps growing across the change of name: 30 + 1 = 31.
  EXPECT_EQ(l.apps.at(""), (PidBytes{1, 0}));
  EXPECT_EQ(row(l, 42)->rxToday, 31u);
}

TEST(NetState, TheFirstReadingOfANewDayStartsTheDayWithItsDeltas) {
  Sample s{{proc(5, "A")}};
  NetState st;
  apply_net_reading(st, reading(t0, {{5, {0, 0}}}), s.map(), "2026-12-13", 100);
  apply_net_reading(st, reading(t0 + 1s, {{5, {10, 0}}}), s.map(), "2026-12-13", 200);
  // On the new day the 15-byte delta starts the totals, since takes this call's 300, and the rate
  // is 15 over 1 s.
  NetList l = apply_net_reading(st, reading(t0 + 2s, {{5, {25, 0}}}), s.map(), "2026-12-14", 300);
  EXPECT_EQ(l.since, 300u);
  EXPECT_EQ(l.apps.at("A"), (PidBytes{15, 0}));
  EXPECT_EQ(row(l, 5)->rxToday, 15u);
  EXPECT_EQ(row(l, 5)->rxRate, 15u);
  EXPECT_EQ(st.day, "2026-12-14");
}

TEST(NetState, AFailedReadingChangesNothing) {
  Sample s{{proc(5, "A"), proc(6, "B")}};
  NetState st;
  apply_net_reading(st, reading(t0, {{5, {0, 0}}, {6, {0, 0}}}), s.map(), "d", 1);
  apply_net_reading(st, reading(t0 + 10s, {{5, {1000, 0}}, {6, {0, 500}}}), s.map(), "d", 1);
  TrafficReading failed;
  failed.taken = t0 + 20s;
  // A default TrafficReading is not ok. The last list comes back unchanged, with rxToday 1000 and
  // rate 100.
  NetList l = apply_net_reading(st, failed, s.map(), "d", 1);
  ASSERT_EQ(l.rows.size(), 2u);
  EXPECT_EQ(row(l, 5)->rxToday, 1000u);
  EXPECT_EQ(row(l, 5)->rxRate, 100u);
  // The next good reading counts from the last good one.
  l = apply_net_reading(st, reading(t0 + 30s, {{5, {3000, 0}}, {6, {0, 500}}}), s.map(), "d", 1);
  EXPECT_EQ(row(l, 5)->rxToday, 3000u);
  EXPECT_EQ(row(l, 5)->rxRate, 100u);  // 2000 bytes over 20 s
  // 1000 from the first interval plus 2000 from the interval after the failed reading.
  EXPECT_EQ(l.apps.at("A"), (PidBytes{3000, 0}));
}

TEST(NetState, OverlappingReadingsAppliedOutOfOrderCountNothingTwice) {
  Sample s{{proc(5, "A")}};
  NetState st;
  apply_net_reading(st, reading(t0, {{5, {0, 0}}}), s.map(), "d", 1);
  TrafficReading older = reading(t0 + 1s, {{5, {100, 0}}});
  TrafficReading newer = reading(t0 + 2s, {{5, {300, 0}}});
  // The newer reading is applied first. The older one is then skipped because it was taken
  // earlier, which leaves 300, not 300 + 100.
  apply_net_reading(st, newer, s.map(), "d", 1);
  NetList l = apply_net_reading(st, older, s.map(), "d", 1);
  EXPECT_EQ(l.apps.at("A"), (PidBytes{300, 0}));
  l = apply_net_reading(st, reading(t0 + 3s, {{5, {400, 0}}}), s.map(), "d", 1);
  EXPECT_EQ(l.apps.at("A"), (PidBytes{400, 0}));
  EXPECT_EQ(row(l, 5)->rxToday, 400u);
}

TEST(NetState, ProcessesGoneFromTheReadingLeaveTheirAppTotals) {
  Sample s{{proc(5, "A"), proc(6, "A")}};
  NetState st;
  apply_net_reading(st, reading(t0, {{5, {0, 0}}, {6, {0, 0}}}), s.map(), "d", 1);
  apply_net_reading(st, reading(t0 + 1s, {{5, {10, 0}}, {6, {5, 0}}}), s.map(), "d", 1);
  // Pid 5 is missing from this reading: its row and its per-pid total are dropped, while app A
  // keeps 10 + 5.
  NetList l = apply_net_reading(st, reading(t0 + 2s, {{6, {5, 0}}}), s.map(), "d", 1);
  EXPECT_EQ(row(l, 5), nullptr);
  EXPECT_EQ(l.apps.at("A"), (PidBytes{15, 0}));
  EXPECT_FALSE(st.today.count(5));
}

TEST(NetState, ListAndTodayJsonKeepTheirKeyOrder) {
  NetList l;
  l.rows.push_back(NetRow{7, "curl", "", "/usr/bin/curl", 1, 2, 3, 4});
  l.apps["终端"] = {5, 6};
  l.since = 9;
  // Keys keep their written order, and each app's totals are written as an [rx, tx] pair.
  EXPECT_EQ(net_list_json(l),
            R"({"rows":[{"pid":7,"name":"curl","app":"","exe":"/usr/bin/curl","rxRate":1,"txRate":2,"rxToday":3,)"
            R"("txToday":4}],"apps":{"终端":[5,6]},"since":9})");
  EXPECT_EQ(net_list_json(NetList{}), kEmptyNetList);
  NetState st;
  st.day = "2026-12-13";
  st.since = 5;
  st.apps["a"] = {1, 2};
  EXPECT_EQ(net_today_json(st), R"({"day":"2026-12-13","since":5,"apps":{"a":[1,2]}})");
}

TEST(NetState, TodayFileIsAdoptedOnlyWhenWholeAndOfToday) {
  struct Case {
    const char* text;
    bool adopted;
  } cases[] = {
      {R"({"day":"2026-12-13","since":5,"apps":{"a":[1,2]}})", true},
      {R"({"day":"2026-12-13","since":5,"apps":{"a":[1,2]},"extra":[1]})", true},
      {R"(["2026-12-13",5,{"a":[1,2]}])", true},
      {R"({"day":"2026-12-12","since":5,"apps":{"a":[1,2]}})", false},
      {R"({"day":"2026-12-13","since":5})", false},
      {R"({"day":"2026-12-13","since":5,"since":6,"apps":{}})", false},
      {R"({"day":"2026-12-13","since":-1,"apps":{}})", false},
      {R"({"day":"2026-12-13","since":5,"apps":{"a":[1]}})", false},
      {R"({"day":"2026-12-13","since":5,"apps":{"a":[1,2,3]}})", false},
      {R"({"day":"2026-12-13","since":5,"apps":{"a":[1,-2]}})", false},
      {"", false},
      {"{", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    NetState st;
    EXPECT_EQ(adopt_net_today(st, c.text, "2026-12-13"), c.adopted);
    if (c.adopted) {
      EXPECT_EQ(st.since, 5u);
      EXPECT_EQ(st.apps.at("a"), (PidBytes{1, 2}));
    } else {
      // A rejected text leaves day and apps empty, so nothing is half-adopted.
      EXPECT_TRUE(st.day.empty());
      EXPECT_TRUE(st.apps.empty());
    }
  }
}

TEST(Nettop, ParsesPidsAndByteCountersOfItsCsv) {
  std::ifstream f(std::string(VELMORA_FIXTURES) + "/net/nettop.csv");
  std::stringstream ss;
  ss << f.rdbuf();
  // Two lines for pid 1234 in the fixture are summed into one entry.
  PidTraffic t = parse_nettop(ss.str());
  PidTraffic want{
      {1, {0, 0}},
      {1234, {5010, 720}},  // two lines of one pid are summed
      {4321, {12, 34}},
      {77, {1, 2}},
  };
  EXPECT_EQ(t, want);
  EXPECT_EQ(nettop_args().size(), 9u);
}

}  // namespace
}  // namespace vm
