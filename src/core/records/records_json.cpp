/*
 * Writes each record type as JSON with keys in a fixed order, and reads back the stored ones.
 * Point, Top, AppTotal and Saved name their fields once, in a generic lambda that both
 * write_fields and read_fields walk, so writer and reader share the same names and order. The
 * other writers list their keys by hand through JsonOut::field chains. The Minute and AlertEvent
 * readers repeat the key names by hand through RecordIn, so a renamed key there must change in
 * both places. A ProcsView travels as its name, looked up in a four-entry table.
 */
#include "core/records/records.h"

#include "core/records/record_fields.h"

namespace vm {

namespace {

// write_fields calls this with a const record and read_fields with a mutable one, hence auto&; the
// order of the calls is the key order.
constexpr auto kPointFields = [](auto& p, auto&& field) {
  field("ts", p.ts);
  field("cpu", p.cpu);
  field("mem", p.mem);
  field("gpu", p.gpu);
  field("compressed", p.compressed);
  field("swap", p.swap);
};

constexpr auto kTopFields = [](auto& t, auto&& field) {
  field("pid", t.pid);
  field("name", t.name);
  field("app", t.app);
  field("cpu", t.cpu);
  field("mem", t.mem);
};

constexpr auto kAppTotalFields = [](auto& a, auto&& field) {
  field("app", a.app);
  field("n", a.n);
  field("cpu", a.cpu);
  field("mem", a.mem);
  field("gpu", a.gpu);
};

constexpr auto kSavedFields = [](auto& s, auto&& field) {
  field("x", s.x);
  field("y", s.y);
};

}  // namespace

void write_json(JsonOut& o, const PowerSummary& v) {
  o.begin_object();
  o.field("systemW", v.systemW).field("pct", v.pct).field("charging", v.charging).field("plugged", v.plugged);
  o.end_object();
}

void write_json(JsonOut& o, const Proc& v) {
  o.begin_object();
  o.field("pid", v.pid).field("ppid", v.ppid).field("name", v.name).field("cpu", v.cpu).field("mem", v.mem);
  o.field("footprint", v.footprint).field("gpu", v.gpu).field("diskR", v.diskR).field("diskW", v.diskW);
  o.field("uid", v.uid).field("user", v.user).field("app", v.app).field("exe", v.exe).field("start", v.start);
  // Tags go out as an array of strings, or an empty array when there are none.
  o.key("tags").begin_array();
  for (const auto& t : v.tags) o.value(t);
  o.end_array();
  o.field("power", v.power).field("energy", v.energy).field("paused", v.paused).field("bg", v.bg);
  if (v.hang != 0) o.field("hang", v.hang);  // NaN != 0, so a NaN is written (as null)
  // The key is absent when unresp is false.
  if (v.unresp) o.field("unresp", true);
  o.end_object();
}

void write_json(JsonOut& o, const Suggestion& v) {
  o.begin_object();
  o.field("id", v.id).field("kind", v.kind).field("label", v.label).field("pid", v.pid).field("name", v.name);
  o.field("app", v.app).field("uid", v.uid).field("title", v.title).field("reason", v.reason).field("hint", v.hint);
  o.field("mem", v.mem).field("cpu", v.cpu).field("count", v.count).field("tree", v.tree);
  o.field("ignoreKey", v.ignoreKey).field("safe", v.safe);
  o.end_object();
}

void write_json(JsonOut& o, const SelfUsage& v) {
  o.begin_object();
  o.field("cpu", v.cpu).field("mem", v.mem).field("uid", v.uid).field("sampleMs", v.sampleMs);
  o.end_object();
}

void write_json(JsonOut& o, const AppTotal& v) { write_fields(o, v, kAppTotalFields); }

namespace {
// Pairs each view with its name; the two lookups below scan this table in each direction.
constexpr std::array<std::pair<ProcsView, std::string_view>, 4> kProcsViews{{
    {ProcsView::All, "all"},
    {ProcsView::Overview, "overview"},
    {ProcsView::Panel, "panel"},
    {ProcsView::None, "none"},
}};
}  // namespace

std::string_view procs_view_name(ProcsView v) {
  for (const auto& [view, name] : kProcsViews)
    if (view == v) return name;
  // A value outside the table falls back to "all".
  return "all";
}

std::optional<ProcsView> procs_view_named(std::string_view name) {
  for (const auto& [view, n] : kProcsViews)
    if (n == name) return view;
  // Matching is exact and case-sensitive; any other text gives nullopt.
  return std::nullopt;
}

void write_json(JsonOut& o, const Snapshot& v) {
  // A process takes about 300 bytes.
  o.reserve_more(4096 + 320 * v.procs.size() + 512 * v.suggest.size());
  o.begin_object();
  o.field("ts", v.ts).field("thermal", v.thermal);
  o.key("power");
  // A missing power summary is written as null, and the key stays.
  if (v.power) write_json(o, *v.power);
  else o.null();
  o.key("disk").begin_object().field("read", v.disk.read).field("write", v.disk.write).end_object();
  o.key("net").begin_object().field("rx", v.net.rx).field("tx", v.net.tx).end_object();
  // The cpu object stays open while the cores and load arrays go in, and closes after brand.
  o.key("cpu").begin_object().field("total", v.cpu.total);
  o.key("cores").begin_array();
  for (float c : v.cpu.cores) o.value(c);
  o.end_array();
  o.key("load").begin_array();
  for (double l : v.cpu.load) o.value(l);
  o.end_array();
  o.field("brand", v.cpu.brand).end_object();
  const MemFigures& m = v.mem;
  o.key("mem").begin_object();
  o.field("total", m.total).field("used", m.used).field("app", m.app).field("wired", m.wired);
  o.field("compressed", m.compressed).field("cached", m.cached).field("free", m.free);
  o.field("swapTotal", m.swapTotal).field("swapUsed", m.swapUsed).field("pressure", m.pressure);
  o.field("freePct", m.freePct).end_object();
  o.key("gpu").begin_object().field("usage", v.gpu.usage).field("renderer", v.gpu.renderer);
  o.field("usedMem", v.gpu.usedMem).field("model", v.gpu.model).end_object();
  o.key("procs");
  // Uses the vector template from records.h, which writes each element through its own write_json.
  write_json(o, v.procs);
  o.key("apps");
  write_json(o, v.apps);
  o.key("me");
  write_json(o, v.me);
  o.key("suggest");
  write_json(o, v.suggest);
  // The view is written by its name, not its number.
  o.field("view", procs_view_name(v.view));
  // base and gone appear only on a message of changes; without base no gone key is written, even
  // if the list holds pids.
  if (v.base) {
    o.field("base", *v.base);
    o.key("gone").begin_array();
    for (uint32_t pid : v.gone) o.value(pid);
    o.end_array();
  }
  o.end_object();
}

void write_json(JsonOut& o, const Point& v) { write_fields(o, v, kPointFields); }

void write_json(JsonOut& o, const Top& v) { write_fields(o, v, kTopFields); }

void write_json(JsonOut& o, const Minute& v) {
  o.begin_object();
  o.field("ts", v.ts).field("cpu", v.cpu).field("mem", v.mem).field("pressure", v.pressure).field("swap", v.swap);
  o.key("top");
  // Each Top goes through kTopFields, with the same keys the Top reader requires.
  write_json(o, v.top);
  o.key("marks").begin_array();
  for (const auto& m : v.marks) o.value(m);
  o.end_array();
  o.end_object();
}

void write_json(JsonOut& o, const AlertEvent& v) {
  o.begin_object();
  o.field("ts", v.ts).field("ruleId", v.ruleId).field("title", v.title).field("body", v.body);
  o.key("pid");
  // An absent pid or app is written as null, and the key stays.
  if (v.pid) o.value(*v.pid);
  else o.null();
  o.key("app");
  if (v.app) o.value(*v.app);
  else o.null();
  o.field("value", v.value);
  o.end_object();
}

void write_json(JsonOut& o, const ProcResult& v) {
  o.begin_object();
  o.field("pid", v.pid).field("name", v.name).field("ok", v.ok).field("needAdmin", v.needAdmin);
  o.field("error", v.error);
  o.end_object();
}

void write_json(JsonOut& o, const BallState& v) {
  o.begin_object();
  o.field("cpu", v.cpu).field("mem", v.mem).field("level", v.level).field("sug", v.sug).field("sugMem", v.sugMem);
  o.field("scale", v.scale).field("alpha", v.alpha);
  o.end_object();
}

void write_json(JsonOut& o, const Saved& v) { write_fields(o, v, kSavedFields); }

void read_record(const Json& v, Point& out, const ReadCtx& c) {
  // With Missing::Refused every listed field is read through req.
  read_fields(v, out, c, "Point", Missing::Refused, kPointFields);
}

void read_record(const Json& v, Top& out, const ReadCtx& c) {
  read_fields(v, out, c, "Top", Missing::Refused, kTopFields);
}

void read_record(const Json& v, Minute& out, const ReadCtx& c) {
  // The keys are required one by one and must match the names the Minute writer uses.
  RecordIn r(v, "Minute", c);
  r.req("ts", out.ts);
  r.req("cpu", out.cpu);
  r.req("mem", out.mem);
  r.req("pressure", out.pressure);
  r.req("swap", out.swap);
  r.req("top", out.top);
  r.req("marks", out.marks);
  r.done();
}

void read_record(const Json& v, AlertEvent& out, const ReadCtx& c) {
  RecordIn r(v, "AlertEvent", c);
  r.req("ts", out.ts);
  r.req("ruleId", out.ruleId);
  r.req("title", out.title);
  r.req("body", out.body);
  r.req("pid", out.pid);
  r.req("app", out.app);
  r.req("value", out.value);
  r.done();
}

void read_record(const Json& v, Saved& out, const ReadCtx& c) {
  read_fields(v, out, c, "Saved", Missing::Refused, kSavedFields);
}

}  // namespace vm
