#include "inspect/breakdown/devtools.h"

#include <algorithm>
#include <cerrno>

#include "core/records/utf8.h"
#include "core/util/text.h"
#include "inspect/breakdown/websocket.h"
#include "platform/system.h"

namespace vm {

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kMaxPages = 60;
// The upgrade reply is a status line and four or five short headers (about
// 200 bytes); 8 KiB is every HTTP server's usual limit for a head.
constexpr size_t kMaxHandshake = 8192;
// /json/version answers half a dozen short fields (about 500 bytes); a reply
// beyond 64 KiB is no browser's and is not read further.
constexpr size_t kMaxDiscovery = 64 * 1024;
// Any 16 bytes in base64: the server's accept value is not checked.
constexpr const char* kWsKey = "dm1vcmEtZGV2dG9vbHMtMTY=";

constexpr const char* kTooSlow = "调试端口回得太慢";
constexpr const char* kBadReply = "调试端口回的不对";
constexpr const char* kTooMuch = "调试端口回的内容太多";

// Reads and writes of one listing: each waits at most `receive` for the next
// bytes and never past the listing's deadline.
struct Io {
  LoopbackConn& conn;
  std::chrono::milliseconds receive;
  Clock::time_point deadline;

  Clock::time_point wait_until() const { return std::min(deadline, Clock::now() + receive); }

  std::string failure(int e) const {
    if (e == ETIMEDOUT) return Clock::now() >= deadline ? kTooSlow : "调试端口没有回应";
    return "和调试端口的连接断了（" + os_error_text(e) + "）";
  }
  Status send(std::string_view data) const {
    if (int e = conn.send_all(data, deadline)) return err(failure(e));
    return {};
  }
  // Up to `cap` bytes; 0 when the browser closed the connection. A browser
  // that never pauses is held to the deadline too.
  Result<size_t> some(uint8_t* buf, size_t cap) const {
    if (Clock::now() >= deadline) return err(kTooSlow);
    int e = 0;
    long n = conn.recv_some(buf, cap, wait_until(), e);
    if (n < 0) return err(failure(e));
    return static_cast<size_t>(n);
  }
  Status exact(uint8_t* buf, size_t n) const {
    size_t got = 0;
    while (got < n) {
      auto r = some(buf + got, n - got);
      if (!r) return err(r.error());
      if (*r == 0) return err("连接关了");
      got += *r;
    }
    return {};
  }
};

// The body's length from the head's Content-Length; none without a usable one.
std::optional<uint64_t> content_length(std::string_view head) {
  std::string low = ascii_lower(head);
  size_t pos = 0;
  while (pos <= low.size()) {
    size_t eol = low.find("\r\n", pos);
    if (eol == std::string::npos) eol = low.size();
    std::string_view line(low.data() + pos, eol - pos);
    pos = eol + 2;
    if (line.rfind("content-length:", 0) != 0) continue;
    std::string_view v = line.substr(15);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    if (v.empty() || v.size() > 18 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    return std::stoull(std::string(v));
  }
  return std::nullopt;
}

// The debugging endpoint's WebSocket path, from GET /json/version.
Result<std::string> discover_path(uint16_t port, const DevtoolsLimits& limits, Clock::time_point deadline) {
  LoopbackConn conn;
  if (conn.connect(port, std::min(deadline, Clock::now() + limits.connect)) != 0)
    return err("连不上端口 " + std::to_string(port));
  Io io{conn, limits.receive, deadline};
  std::string req =
      "GET /json/version HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  if (Status w = io.send(req); !w) return err(w.error());
  std::string got;
  uint8_t buf[8192];
  for (;;) {
    auto n = io.some(buf, sizeof buf);
    if (!n) {
      // Without a length the reply ends when the browser falls silent.
      if (got.find("\r\n\r\n") != std::string::npos && Clock::now() < deadline) break;
      return err(n.error());
    }
    if (*n == 0) break;
    got.append(reinterpret_cast<const char*>(buf), *n);
    if (got.size() > kMaxDiscovery) return err(kTooMuch);
    if (size_t end = got.find("\r\n\r\n"); end != std::string::npos) {
      auto len = content_length(std::string_view(got).substr(0, end));
      if (len && *len > kMaxDiscovery) return err(kTooMuch);
      if (len && got.size() >= end + 4 + *len) break;
    }
  }
  return devtools_socket_path(got);
}

Result<std::unique_ptr<CdpConnection>> open_socket(uint16_t port, const std::string& path, const DevtoolsLimits& limits,
                                                   Clock::time_point deadline) {
  auto c = std::make_unique<CdpConnection>();
  c->receive = limits.receive;
  if (int e = c->conn.connect(port, std::min(deadline, Clock::now() + limits.connect)))
    return err("连不上端口 " + std::to_string(port) + "（" + os_error_text(e) + "）");
  Io io{c->conn, limits.receive, deadline};
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + kWsKey +
                    "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if (Status w = io.send(req); !w) return err(w.error());
  // One byte at a time, so no byte of a following frame is taken.
  std::string reply;
  for (;;) {
    if (reply.size() > kMaxHandshake) return err("握手太长");
    uint8_t b;
    if (Status r = io.exact(&b, 1); !r) return err(r.error());
    reply.push_back(static_cast<char>(b));
    if (reply.size() >= 4 && reply.compare(reply.size() - 4, 4, "\r\n\r\n") == 0) break;
  }
  if (reply.size() < 12 || reply.compare(0, 12, "HTTP/1.1 101") != 0)
    return err("调试端口不让连（可能要加 --remote-allow-origins）");
  return c;
}

std::string text_at(const nlohmann::json& o, const char* key) {
  if (!o.is_object()) return "";
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

std::optional<PageTarget> next_page_target(const nlohmann::json& infos, size_t& pos) {
  if (!infos.is_array()) return std::nullopt;
  while (pos < infos.size()) {
    const nlohmann::json& t = infos[pos++];
    if (text_at(t, "type") != "page") continue;
    return PageTarget{text_at(t, "targetId"), text_at(t, "title"), text_at(t, "url")};
  }
  return std::nullopt;
}

Result<std::string> devtools_socket_path(std::string_view reply) {
  std::string text = to_valid_utf8(reply);
  size_t end = text.find("\r\n\r\n");
  if (end == std::string::npos) return err(kBadReply);
  nlohmann::json body = nlohmann::json::parse(text.substr(end + 4), nullptr, false);
  if (body.is_discarded()) return err(kBadReply);
  auto url = body.is_object() ? body.find("webSocketDebuggerUrl") : body.end();
  if (!body.is_object() || url == body.end() || !url->is_string()) return err("调试端口没给连接地址");
  // ws://host:port/<rest>: the path is "/" + rest.
  const std::string u = url->get<std::string>();
  size_t p1 = u.find('/');
  size_t p2 = p1 == std::string::npos ? p1 : u.find('/', p1 + 1);
  size_t p3 = p2 == std::string::npos ? p2 : u.find('/', p2 + 1);
  if (p3 == std::string::npos) return err("连接地址不对");
  return "/" + u.substr(p3 + 1);
}

namespace {

// A look at a message without building it: its top-level "id", and whether
// it keeps within the depth and the number of values a reply may have.
// Stops at the first top-level key that shows it is not the awaited reply.
class MessageScan {
 public:
  enum class Verdict { Ours, Other, Bad, TooBig };
  explicit MessageScan(uint64_t id) : id_(id) {}
  Verdict verdict() const { return verdict_; }

  bool null() { return value(); }
  bool boolean(bool) { return value(); }
  bool number_integer(int64_t) { return value(); }
  bool number_unsigned(uint64_t v) {
    if (idNext_) return id_value(v == id_);
    return value();
  }
  bool number_float(double, const std::string&) { return value(); }
  bool string(std::string&) { return value(); }
  bool binary(nlohmann::json::binary_t&) { return value(); }
  bool start_object(size_t) {
    if (depth_ == 0) object_ = true;
    return value() && enter();
  }
  bool start_array(size_t) {
    if (depth_ == 0) return stop(Verdict::Other);  // no reply is an array
    return value() && enter();
  }
  bool end_object() { return leave(); }
  bool end_array() { return leave(); }
  bool key(std::string& k) {
    if (depth_ != 1) return true;
    if (k == "method") return stop(Verdict::Other);  // an event
    if (k == "id") {
      if (seenId_) return stop(Verdict::Bad);  // which of the two?
      seenId_ = idNext_ = true;
    }
    return true;
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) {
    verdict_ = Verdict::Bad;
    return false;
  }
  // After the scan ran to the end.
  void finish() {
    if (verdict_ == Verdict::Ours && (!object_ || !matched_)) verdict_ = Verdict::Other;
  }

 private:
  // The replies read here are small: a listing of some thousand targets is
  // a few tens of thousands of values, a handful of levels deep.
  static constexpr size_t kMaxValues = 500000;
  static constexpr size_t kMaxDepth = 32;

  bool value() {
    if (idNext_) return stop(Verdict::Other);  // an id that is no call's
    if (++values_ > kMaxValues) return stop(Verdict::TooBig);
    if (depth_ == 0 && !object_) return stop(Verdict::Other);
    return true;
  }
  bool id_value(bool same) {
    idNext_ = false;
    ++values_;
    if (!same) return stop(Verdict::Other);
    matched_ = true;
    return true;
  }
  bool enter() { return ++depth_ <= kMaxDepth || stop(Verdict::TooBig); }
  bool leave() {
    --depth_;
    return true;
  }
  bool stop(Verdict v) {
    verdict_ = v;
    return false;
  }

  uint64_t id_;
  Verdict verdict_ = Verdict::Ours;
  size_t values_ = 0, depth_ = 0;
  bool object_ = false, seenId_ = false, idNext_ = false, matched_ = false;
};

}  // namespace

std::optional<Result<nlohmann::json>> cdp_reply(std::string_view message, uint64_t id) {
  const std::string text = to_valid_utf8(message);
  // Events and other calls' replies are passed over without being built;
  // only the awaited reply, within bounds, is parsed.
  MessageScan scan(id);
  if (nlohmann::json::sax_parse(text, &scan)) scan.finish();
  switch (scan.verdict()) {
    case MessageScan::Verdict::Ours: break;
    case MessageScan::Verdict::Other: return std::nullopt;
    case MessageScan::Verdict::Bad: return Result<nlohmann::json>(err(kBadReply));
    case MessageScan::Verdict::TooBig: return Result<nlohmann::json>(err(kTooMuch));
  }
  nlohmann::json reply = nlohmann::json::parse(text, nullptr, false);
  if (reply.is_discarded()) return Result<nlohmann::json>(err(kBadReply));
  if (!reply.is_object()) return std::nullopt;
  auto rid = reply.find("id");
  if (rid == reply.end() || !rid->is_number_unsigned() || rid->get<uint64_t>() != id) return std::nullopt;
  if (auto e = reply.find("error"); e != reply.end()) {
    if (e->is_object())
      if (auto m = e->find("message"); m != e->end() && m->is_string())
        return Result<nlohmann::json>(err(m->get<std::string>()));
    return Result<nlohmann::json>(err("出错了"));
  }
  auto r = reply.find("result");
  return Result<nlohmann::json>(r == reply.end() ? nlohmann::json() : *r);
}

Result<nlohmann::json> cdp_call(CdpConnection& c, uint64_t id, const std::string& method, const nlohmann::json& params,
                                const std::optional<std::string>& session, Clock::time_point deadline) {
  // nlohmann's objects keep their keys in byte order.
  nlohmann::json req = {{"id", id}, {"method", method}, {"params", params}};
  if (session) req["sessionId"] = *session;
  Io io{c.conn, c.receive, deadline};
  if (Status w = io.send(ws_text_frame(req.dump())); !w) return err(w.error());
  ReadExact read = [&io](uint8_t* buf, size_t n) { return io.exact(buf, n); };
  for (;;) {
    if (Clock::now() > deadline) return err(kTooSlow);
    auto msg = ws_read_message(read);
    if (!msg) return err(msg.error());
    if (auto reply = cdp_reply(*msg, id)) return std::move(*reply);
  }
}

Result<std::vector<TabInfo>> read_browser_tabs(uint16_t port, const DevtoolsLimits& limits) {
  const auto deadline = Clock::now() + limits.total;
  auto path = discover_path(port, limits, deadline);
  if (!path) return err(path.error());
  auto conn = open_socket(port, *path, limits, deadline);
  if (!conn) return err(conn.error());
  CdpConnection& c = **conn;

  auto targets = cdp_call(c, 1, "Target.getTargets", nlohmann::json::object(), std::nullopt, deadline);
  if (!targets) return err(targets.error());
  std::vector<PageTarget> pages;
  if (targets->is_object() && targets->contains("targetInfos")) {
    const nlohmann::json& infos = (*targets)["targetInfos"];
    size_t pos = 0;
    while (pages.size() < kMaxPages)
      if (auto p = next_page_target(infos, pos)) pages.push_back(std::move(*p));
      else break;
  }

  std::vector<TabInfo> tabs;
  uint64_t n = 10;
  for (const PageTarget& page : pages) {
    uint64_t heap = 0;
    if (Clock::now() < deadline) {
      auto att = cdp_call(c, n + 3, "Target.attachToTarget", {{"flatten", true}, {"targetId", page.targetId}},
                          std::nullopt, deadline);
      const nlohmann::json* sidValue = nullptr;
      if (att && att->is_object())
        if (auto it = att->find("sessionId"); it != att->end() && it->is_string()) sidValue = &*it;
      if (sidValue) {
        const std::string sid = sidValue->get<std::string>();
        auto use = cdp_call(c, n + 4, "Runtime.getHeapUsage", nlohmann::json::object(), sid, deadline);
        if (use && use->is_object()) {
          auto u = use->find("usedSize");
          if (u != use->end() && u->is_number()) {
            double v = u->get<double>();
            heap = v > 0 && v < 1.8e19 ? static_cast<uint64_t>(v) : 0;
          }
        }
        (void)cdp_call(c, n + 5, "Target.detachFromTarget", {{"sessionId", sid}}, std::nullopt, deadline);
      }
    }
    n += 3;
    tabs.push_back(TabInfo{page.title, page.url, heap});
  }
  std::stable_sort(tabs.begin(), tabs.end(), [](const TabInfo& a, const TabInfo& b) { return a.heap > b.heap; });
  if (tabs.empty()) return err("没有打开的标签页");
  return tabs;
}

}  // namespace vm
