#include "inspect/breakdown/devtools.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/records/utf8.h"
#include "inspect/breakdown/text.h"
#include "inspect/breakdown/websocket.h"
#include "platform/system.h"

namespace vm {

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kMaxPages = 60;
constexpr size_t kMaxHandshake = 8192;
// Any 16 bytes in base64: the server's accept value is not checked.
constexpr const char* kWsKey = "dm1vcmEtZGV2dG9vbHMtMTY=";

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Connects to 127.0.0.1:port within the limit; -1 with errno set on failure.
int connect_loopback(uint16_t port, std::chrono::milliseconds limit) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (rc != 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int n;
    do {
      n = ::poll(&p, 1, static_cast<int>(limit.count()));
    } while (n < 0 && errno == EINTR);
    int soerr = 0;
    socklen_t len = sizeof soerr;
    if (n == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) == 0 && soerr == 0) {
      rc = 0;
    } else {
      errno = n == 0 ? ETIMEDOUT : (soerr ? soerr : errno);
      rc = -1;
    }
  }
  if (rc != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

void set_receive_limit(int fd, std::chrono::milliseconds limit) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(limit.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((limit.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);  // a failure only loses the limit
}

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Status read_exact(int fd, uint8_t* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::recv(fd, buf + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return err(os_error_text(errno));
    }
    if (r == 0) return err("连接关了");
    got += static_cast<size_t>(r);
  }
  return {};
}

using breakdown_text::lower;

// True once the head's Content-Length worth of body has arrived.
bool reply_complete(const std::string& got) {
  size_t end = got.find("\r\n\r\n");
  if (end == std::string::npos) return false;
  std::string head = lower(got.substr(0, end));
  size_t pos = 0;
  while (pos <= head.size()) {
    size_t eol = head.find("\r\n", pos);
    if (eol == std::string::npos) eol = head.size();
    std::string_view line(head.data() + pos, eol - pos);
    pos = eol + 2;
    if (line.rfind("content-length:", 0) != 0) continue;
    std::string_view v = line.substr(15);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    if (v.empty() || v.size() > 18 || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    return got.size() >= end + 4 + std::stoull(std::string(v));
  }
  return false;
}

// The debugging endpoint's WebSocket path, from GET /json/version.
Result<std::string> discover_path(uint16_t port, const DevtoolsLimits& limits) {
  Fd s{connect_loopback(port, limits.connect)};
  if (s.fd < 0) return err("连不上端口 " + std::to_string(port));
  set_receive_limit(s.fd, limits.receive);
  std::string req =
      "GET /json/version HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
  if (Status w = write_all(s.fd, req); !w) return err(w.error());
  std::string got;
  char buf[8192];
  for (;;) {
    ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
    if (reply_complete(got)) break;
  }
  ::close(s.fd);
  s.fd = -1;
  std::string text = to_valid_utf8(got);
  size_t end = text.find("\r\n\r\n");
  if (end == std::string::npos) return err("调试端口回的不对");
  nlohmann::json body = nlohmann::json::parse(text.substr(end + 4), nullptr, false);
  if (body.is_discarded()) return err("调试端口回的不对");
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

Result<std::unique_ptr<CdpConnection>> open_socket(uint16_t port, const std::string& path,
                                                   const DevtoolsLimits& limits) {
  int fd = connect_loopback(port, limits.connect);
  if (fd < 0) return err(os_error_text(errno));
  auto c = std::make_unique<CdpConnection>(fd);
  set_receive_limit(fd, limits.receive);
  std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + kWsKey +
                    "\r\nSec-WebSocket-Version: 13\r\n\r\n";
  if (Status w = write_all(fd, req); !w) return err(w.error());
  // One byte at a time, so no byte of a following frame is taken.
  std::string reply;
  for (;;) {
    if (reply.size() > kMaxHandshake) return err("握手太长");
    uint8_t b;
    if (Status r = read_exact(fd, &b, 1); !r) return err(r.error());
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

CdpConnection::~CdpConnection() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<PageTarget> next_page_target(const nlohmann::json& infos, size_t& pos) {
  if (!infos.is_array()) return std::nullopt;
  while (pos < infos.size()) {
    const nlohmann::json& t = infos[pos++];
    if (text_at(t, "type") != "page") continue;
    return PageTarget{text_at(t, "targetId"), text_at(t, "title"), text_at(t, "url")};
  }
  return std::nullopt;
}

Result<nlohmann::json> cdp_call(CdpConnection& c, uint64_t id, const std::string& method, const nlohmann::json& params,
                                const std::optional<std::string>& session, Clock::time_point deadline) {
  // nlohmann's objects keep their keys in byte order.
  nlohmann::json req = {{"id", id}, {"method", method}, {"params", params}};
  if (session) req["sessionId"] = *session;
  if (Status w = write_all(c.fd(), ws_text_frame(req.dump())); !w) return err(w.error());
  ReadExact read = [&c](uint8_t* buf, size_t n) { return read_exact(c.fd(), buf, n); };
  for (;;) {
    if (Clock::now() > deadline) return err("调试端口回得太慢");
    auto msg = ws_read_message(read);
    if (!msg) return err(msg.error());
    nlohmann::json reply;
    try {
      reply = nlohmann::json::parse(to_valid_utf8(*msg));
    } catch (const nlohmann::json::exception& e) {
      return err(e.what());
    }
    if (!reply.is_object()) continue;
    auto rid = reply.find("id");
    if (rid == reply.end() || !rid->is_number_unsigned() || rid->get<uint64_t>() != id) continue;
    if (auto e = reply.find("error"); e != reply.end()) {
      if (e->is_object())
        if (auto m = e->find("message"); m != e->end() && m->is_string()) return err(m->get<std::string>());
      return err("出错了");
    }
    auto r = reply.find("result");
    return r == reply.end() ? nlohmann::json() : *r;
  }
}

Result<std::vector<TabInfo>> read_browser_tabs(uint16_t port, const DevtoolsLimits& limits) {
  const auto deadline = Clock::now() + limits.total;
  auto path = discover_path(port, limits);
  if (!path) return err(path.error());
  auto conn = open_socket(port, *path, limits);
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
