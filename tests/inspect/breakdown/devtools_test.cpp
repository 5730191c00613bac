/*
 * Tests read_browser_tabs and cdp_reply against FakeBrowser, a loopback TCP server on its own
 * thread. It answers /json/version on the first connection and the websocket upgrade on the
 * second, then unmasks each client frame, records the frame's id and method, and sends back
 * whatever handle returns. browser() builds a handle that answers Target.getTargets,
 * Target.attachToTarget and Runtime.getHeapUsage from a list of Pages. The tests cover which
 * targets are kept and in what heap order, the ids the client spends, skipping of events, other
 * replies and pings, the caps on tab count, time and message size, and the short text each failure
 * returns.
 */
#include "inspect/breakdown/devtools.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "inspect/breakdown/websocket.h"

namespace vm {
namespace {

using nlohmann::json;

// Server frames are unmasked. Length goes inline up to 125, as 126 plus two big-endian bytes up to
// 65535, and otherwise as 127 plus eight bytes; 300 bytes, for example, give 0x7E 0x01 0x2C.
// fin=false clears 0x80 so a message can start as a fragment.
std::string server_frame(uint8_t op, std::string_view payload, bool fin = true) {
  std::string f;
  f.push_back(static_cast<char>((fin ? 0x80 : 0) | op));
  uint64_t n = payload.size();
  if (n <= 125) {
    f.push_back(static_cast<char>(n));
  } else if (n <= 65535) {
    f.push_back(static_cast<char>(126));
    f.push_back(static_cast<char>(n >> 8));
    f.push_back(static_cast<char>(n));
  } else {
    f.push_back(static_cast<char>(127));
    for (int i = 7; i >= 0; --i) f.push_back(static_cast<char>(n >> (8 * i)));
  }
  f.append(payload);
  return f;
}
// A text frame, opcode 1, holding the JSON.
std::string text(const json& j) { return server_frame(1, j.dump()); }

// Loops until n bytes arrive; returns false on close or error, which ends the fake's frame loop.
bool read_exact_fd(int fd, void* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::recv(fd, static_cast<char*>(buf) + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}
// MSG_NOSIGNAL keeps a write to a departed client from raising SIGPIPE; any failed send just
// stops.
void send_all(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    s.remove_prefix(static_cast<size_t>(n));
  }
}
// Reads byte by byte up to and including the blank line after the head, capped at 64 KiB, so no
// byte past the head is consumed.
std::string read_head(int fd) {
  std::string h;
  char c;
  while (h.size() < 65536 && ::recv(fd, &c, 1, 0) == 1) {
    h.push_back(c);
    if (h.size() >= 4 && h.compare(h.size() - 4, 4, "\r\n\r\n") == 0) break;
  }
  return h;
}

// A scripted browser: answers /json/version on the first connection, the
// upgrade on the second, then every request through `handle`, which returns
// the bytes to send back.
class FakeBrowser {
 public:
  std::string versionReply;
  std::string upgradeReply = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n";
  std::function<std::string(const json&)> handle;
  // In place of versionReply and of handle's replies: writes to the
  // connection as it likes until the client leaves or the test ends.
  using Stream = std::function<void(int fd, const std::atomic<bool>& stop)>;
  // When set, versionStream replaces the version reply on the first connection, and requestStream
  // takes over after the first websocket request.
  Stream versionStream, requestStream;

  FakeBrowser() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 4);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    // The discovery reply points the client's websocket at this same port.
    versionReply = version_with_length("{\"webSocketDebuggerUrl\":\"ws://127.0.0.1:" + std::to_string(port) +
                                       "/devtools/browser/abc-123\"}");
  }
  // stop_ is set before joining so accept_one's poll loop and any Stream leave within about one
  // wait; the listening socket closes only after the thread is gone.
  ~FakeBrowser() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listen_);
  }
  static std::string version_with_length(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
  }
  // Call only after the test has set the replies and handlers, since the server thread reads them
  // without the mutex.
  void start() {
    thread_ = std::thread([this] { serve(); });
  }

  uint16_t port = 0;
  // Guards calls and upgradeRequest, which the server thread writes; tests lock it before reading
  // them.
  std::mutex mu;
  std::vector<std::pair<uint64_t, std::string>> calls;  // (id, method)
  std::string upgradeRequest;

 private:
  int accept_one() {
    // Polls in 50 ms slices so stop_ is noticed; with no client, it returns -1 and serve gives up.
    pollfd p{listen_, POLLIN, 0};
    while (!stop_) {
      if (::poll(&p, 1, 50) == 1) return ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    }
    return -1;
  }
  void serve() {
    int c1 = accept_one();
    if (c1 < 0) return;
    // The discovery request's head is read and ignored; any request gets versionReply.
    read_head(c1);
    if (versionStream) {
      versionStream(c1, stop_);
      ::close(c1);
      return;
    }
    send_all(c1, versionReply);
    ::close(c1);
    int c2 = accept_one();
    if (c2 < 0) return;
    {
      std::string h = read_head(c2);
      std::lock_guard<std::mutex> g(mu);
      upgradeRequest = h;
    }
    send_all(c2, upgradeReply);
    // Client frames are masked: after the length come four key bytes, and payload byte i is XORed
    // with key[i % 4].
    for (;;) {
      uint8_t head[2];
      if (!read_exact_fd(c2, head, 2)) break;
      uint64_t n = head[1] & 0x7f;
      if (n == 126) {
        uint8_t b[2];
        if (!read_exact_fd(c2, b, 2)) break;
        n = (b[0] << 8) | b[1];
      } else if (n == 127) {
        uint8_t b[8];
        if (!read_exact_fd(c2, b, 8)) break;
        n = 0;
        for (uint8_t x : b) n = (n << 8) | x;
      }
      uint8_t key[4];
      if (!read_exact_fd(c2, key, 4)) break;
      std::string payload(n, '\0');
      if (!read_exact_fd(c2, payload.data(), n)) break;
      for (size_t i = 0; i < n; ++i) payload[i] = static_cast<char>(payload[i] ^ key[i % 4]);
      json req = json::parse(payload);
      {
        std::lock_guard<std::mutex> g(mu);
        calls.emplace_back(req["id"].get<uint64_t>(), req["method"].get<std::string>());
      }
      // A requestStream answers only the first request, then the loop ends and the connection
      // closes.
      if (requestStream) {
        requestStream(c2, stop_);
        break;
      }
      // An empty reply sends nothing, which is how a test plays a silent browser.
      send_all(c2, handle ? handle(req) : std::string());
    }
    ::close(c2);
  }

  int listen_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Page {
  std::string id, type;
  uint64_t heap;
};

// A browser with these targets; each page's heap as given.
std::function<std::string(const json&)> browser(std::vector<Page> targets, std::string failAttach = "") {
  return [targets, failAttach](const json& req) -> std::string {
    const std::string m = req["method"];
    json reply = {{"id", req["id"]}};
    if (m == "Target.getTargets") {
      json infos = json::array();
      for (const Page& p : targets)
        infos.push_back(
            {{"targetId", p.id}, {"type", p.type}, {"title", "T" + p.id}, {"url", "https://" + p.id + "/"}});
      reply["result"] = {{"targetInfos", infos}};
    } else if (m == "Target.attachToTarget") {
      std::string id = req["params"]["targetId"];
      if (id == failAttach) reply["error"] = {{"code", -32000}, {"message", "No target"}};
      else reply["result"] = {{"sessionId", "S" + id}};
    } else if (m == "Runtime.getHeapUsage") {
      std::string sid = req["sessionId"];
      for (const Page& p : targets)
        if ("S" + p.id == sid) reply["result"] = {{"usedSize", static_cast<double>(p.heap) + 0.75}, {"totalSize", 1e9}};
    } else {
      reply["result"] = json::object();
    }
    return text(reply);
  };
}

// Only "page" targets count. Sorted by heap, largest first: p2 and p3 at 30 keep their listing
// order, then p4 at 20 and p1 at 10.
TEST(Devtools, PagesOnlyIdsAndHeapOrder) {
  FakeBrowser b;
  b.handle = browser({{"p1", "page", 10},
                      {"w1", "service_worker", 0},
                      {"p2", "page", 30},
                      {"f1", "iframe", 0},
                      {"p3", "page", 30},
                      {"w2", "service_worker", 0},
                      {"p4", "page", 20}});
  b.start();
  auto tabs = read_browser_tabs(b.port);
  ASSERT_TRUE(tabs) << tabs.error();
  ASSERT_EQ(tabs->size(), 4u);
  EXPECT_EQ((*tabs)[0].url, "https://p2/");
  EXPECT_EQ((*tabs)[1].url, "https://p3/");
  EXPECT_EQ((*tabs)[2].heap, 20u);
  EXPECT_EQ((*tabs)[3].title, "Tp1");
  EXPECT_EQ((*tabs)[3].heap, 10u);
  std::lock_guard<std::mutex> g(b.mu);
  std::vector<uint64_t> ids;
  for (auto& [id, m] : b.calls) ids.push_back(id);
  // One call for getTargets with id 1, then per page an attach, a heap read and a detach, in that
  // order, with ids 13 through 24 for the four pages.
  EXPECT_EQ(ids, (std::vector<uint64_t>{1, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}));
  EXPECT_EQ(b.calls[1].second, "Target.attachToTarget");
  EXPECT_EQ(b.calls[2].second, "Runtime.getHeapUsage");
  EXPECT_EQ(b.calls[3].second, "Target.detachFromTarget");
  EXPECT_NE(
      b.upgradeRequest.find("GET /devtools/browser/abc-123 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(b.port) +
                            "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "),
      std::string::npos);
}

// Attach to "a" fails, so its heap stays 0 and it sorts after "b". Its three ids are still spent:
// only 13 is sent for it, and "b" uses 16, 17 and 18.
TEST(Devtools, AttachErrorKeepsHeapZeroAndUsesUpItsIds) {
  FakeBrowser b;
  b.handle = browser({{"a", "page", 5}, {"b", "page", 7}}, "a");
  b.start();
  auto tabs = read_browser_tabs(b.port);
  ASSERT_TRUE(tabs);
  ASSERT_EQ(tabs->size(), 2u);
  EXPECT_EQ((*tabs)[1].heap, 0u);
  std::lock_guard<std::mutex> g(b.mu);
  std::vector<uint64_t> ids;
  for (auto& [id, m] : b.calls) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<uint64_t>{1, 13, 16, 17, 18}));
}

TEST(Devtools, EventsOtherRepliesAndPingsBetweenFragmentsAreDropped) {
  FakeBrowser b;
  auto inner = browser({{"a", "page", 5}});
  b.handle = [inner](const json& req) {
    std::string reply = inner(req);
    // Strips the frame head: 2 bytes when the payload fits inline, 4 when it uses the 126 form.
    std::string payload = reply.substr(reply.size() > 127 ? 4 : 2);  // unwrap the frame
    std::string half1 = payload.substr(0, payload.size() / 2), half2 = payload.substr(payload.size() / 2);
    // Ahead of the real reply come an event and a reply to an unrelated id 999. The real reply is
    // then split across two fragments with a ping between them, so the client must skip,
    // reassemble, and ignore the control frame.
    return text({{"method", "Target.targetCreated"}, {"params", json::object()}}) +
           text({{"id", 999}, {"result", json::object()}}) + server_frame(1, half1, false) + server_frame(9, "hi") +
           server_frame(0, half2);
  };
  b.start();
  auto tabs = read_browser_tabs(b.port);
  ASSERT_TRUE(tabs) << tabs.error();
  EXPECT_EQ((*tabs)[0].heap, 5u);
}

// 70 pages all with heap 1 are cut to 60; equal heaps keep listing order, so the last kept is
// Tp59.
TEST(Devtools, SeventyPagesGiveSixty) {
  std::vector<Page> many;
  for (int i = 0; i < 70; ++i) many.push_back({"p" + std::to_string(i), "page", 1});
  FakeBrowser b;
  b.handle = browser(many);
  b.start();
  auto tabs = read_browser_tabs(b.port);
  ASSERT_TRUE(tabs);
  EXPECT_EQ(tabs->size(), 60u);
  EXPECT_EQ(tabs->back().title, "Tp59");
}

// Each heap read takes 600 ms against a 1500 ms total. Between one and three attaches happen, and
// the listing still succeeds with all four tabs, those never asked keeping heap 0.
TEST(Devtools, DeadlineMidLoopLeavesTheRestUnasked) {
  FakeBrowser b;
  auto inner = browser({{"a", "page", 1}, {"b", "page", 2}, {"c", "page", 3}, {"d", "page", 4}});
  b.handle = [inner](const json& req) {
    if (req["method"] == "Runtime.getHeapUsage") std::this_thread::sleep_for(std::chrono::milliseconds(600));
    return inner(req);
  };
  b.start();
  DevtoolsLimits limits;
  limits.total = std::chrono::milliseconds(1500);  // room for a slow start on a busy machine
  auto tabs = read_browser_tabs(b.port, limits);
  ASSERT_TRUE(tabs) << tabs.error();
  ASSERT_EQ(tabs->size(), 4u);
  int attached = 0;
  {
    std::lock_guard<std::mutex> g(b.mu);
    for (auto& [id, m] : b.calls) attached += m == "Target.attachToTarget";
  }
  EXPECT_GE(attached, 1);
  EXPECT_LT(attached, 4);
  EXPECT_EQ(tabs->back().heap, 0u);
}

struct ErrorCase {
  const char* what;
  std::function<void(FakeBrowser&)> setup;
  std::string want;  // "{port}" replaced
};

TEST(Devtools, FailuresAreShortTexts) {
  const ErrorCase cases[] = {
      {"403", [](FakeBrowser& b) { b.upgradeReply = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"; },
       "调试端口不让连（可能要加 --remote-allow-origins）"},
      {"not json", [](FakeBrowser& b) { b.versionReply = FakeBrowser::version_with_length("<html>"); },
       "调试端口回的不对"},
      {"no head end", [](FakeBrowser& b) { b.versionReply = "HTTP/1.1 200 OK\r\n"; }, "调试端口回的不对"},
      {"no url", [](FakeBrowser& b) { b.versionReply = FakeBrowser::version_with_length("{\"Browser\":\"x\"}"); },
       "调试端口没给连接地址"},
      {"short url",
       [](FakeBrowser& b) {
         b.versionReply = FakeBrowser::version_with_length("{\"webSocketDebuggerUrl\":\"ws://x\"}");
       },
       "连接地址不对"},
      {"no pages",
       [](FakeBrowser& b) {
         b.handle = browser({{"w", "service_worker", 0}});
       },
       "没有打开的标签页"},
      {"error reply",
       [](FakeBrowser& b) {
         b.handle = [](const json& req) { return text({{"id", req["id"]}, {"error", {{"message", "boom"}}}}); };
       },
       "boom"},
      {"error without message",
       [](FakeBrowser& b) { b.handle = [](const json& req) {
                              return text({{"id", req["id"]}, {"error", 1}});
                            }; },
       "出错了"},
      {"close frame", [](FakeBrowser& b) { b.handle = [](const json&) { return server_frame(8, ""); }; }, "连接关了"},
      {"oversized",
       [](FakeBrowser& b) {
         b.handle = [](const json&) {
           // A header alone announces kWsMaxMessage + 1 bytes and no payload follows, so the size
           // must be refused from the header.
           std::string f = {static_cast<char>(0x81), static_cast<char>(127)};
           uint64_t n = kWsMaxMessage + 1;
           for (int i = 7; i >= 0; --i) f.push_back(static_cast<char>(n >> (8 * i)));
           return f;
         };
       },
       "消息太大"},
  };
  for (const ErrorCase& c : cases) {
    FakeBrowser b;
    b.handle = browser({{"a", "page", 1}});
    c.setup(b);
    b.start();
    auto tabs = read_browser_tabs(b.port);
    ASSERT_FALSE(tabs) << c.what;
    EXPECT_EQ(tabs.error(), c.want) << c.what;
  }
}

// A body without Content-Length runs until the close. The url names port 1, but the upgrade still
// goes to b.port, with the url's path in the request line.
TEST(Devtools, VersionReplyWithoutLengthEndsAtClose) {
  FakeBrowser b;
  b.versionReply = "HTTP/1.1 200 OK\r\n\r\n{\"webSocketDebuggerUrl\":\"ws://127.0.0.1:1/devtools/page/X\"}";
  b.handle = browser({{"a", "page", 1}});
  b.start();
  auto tabs = read_browser_tabs(b.port);
  ASSERT_TRUE(tabs) << tabs.error();
  std::lock_guard<std::mutex> g(b.mu);
  EXPECT_EQ(b.upgradeRequest.rfind("GET /devtools/page/X HTTP/1.1\r\n", 0), 0u);
}

// Sends `piece` every `gap` until the client leaves or the test ends.
FakeBrowser::Stream every(std::chrono::milliseconds gap, std::string piece, std::string first = "") {
  // Sends first once, then piece every gap, until stop is set or a send fails because the client
  // left.
  return [gap, piece, first](int fd, const std::atomic<bool>& stop) {
    if (!first.empty() && ::send(fd, first.data(), first.size(), MSG_NOSIGNAL) < 0) return;
    while (!stop) {
      if (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) < 0) return;
      std::this_thread::sleep_for(gap);
    }
  };
}

// A browser that never stops talking, or never starts, costs the listing at
// most its deadline and a bounded amount of memory, and says what happened.
TEST(Devtools, EveryWaitAndEveryReplyIsBounded) {
  using std::chrono::milliseconds;
  // No Content-Length, so the body ends only at a close that never comes.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
  // Declares a 200 MB body but sends only a space every 50 ms.
  const std::string bigHead = "HTTP/1.1 200 OK\r\nContent-Length: 200000000\r\n\r\n";
  struct Case {
    const char* what;
    std::function<void(FakeBrowser&)> setup;
    std::string want;
  } cases[] = {
      {"discovery trickles", [&](FakeBrowser& b) { b.versionStream = every(milliseconds(50), "H"); },
       "调试端口回得太慢"},
      {"endless discovery body",
       [&](FakeBrowser& b) { b.versionStream = every(milliseconds(0), std::string(8192, ' '), head + "{\"a\":\""); },
       "调试端口回的内容太多"},
      {"huge declared body", [&](FakeBrowser& b) { b.versionStream = every(milliseconds(50), " ", bigHead); },
       "调试端口回的内容太多"},
      {"silent after the request", [](FakeBrowser& b) { b.handle = [](const json&) { return std::string(); }; },
       "调试端口没有回应"},
      {"a ping every 100 ms", [](FakeBrowser& b) { b.requestStream = every(milliseconds(100), server_frame(9, "")); },
       "调试端口回得太慢"},
      {"a frame a byte at a time",
       [](FakeBrowser& b) {
         b.requestStream = every(milliseconds(100), " ",
                                 std::string{static_cast<char>(0x81), static_cast<char>(126), static_cast<char>(0x7f),
                                             static_cast<char>(0)});
       },
       "调试端口回得太慢"},
      {"a frame that is not JSON", [](FakeBrowser& b) { b.handle = [](const json&) { return server_frame(1, "{x"); }; },
       "调试端口回的不对"},
  };
  for (const Case& c : cases) {
    FakeBrowser b;
    b.handle = browser({{"a", "page", 1}});
    c.setup(b);
    b.start();
    DevtoolsLimits limits;
    // Wide margins: a fake browser thread held up by a loaded machine must
    // not pass for a silent one (trickles every 50-100 ms, silence 1 s, the
    // whole listing 3 s).
    limits.total = milliseconds(3000);
    limits.receive = milliseconds(1000);
    const auto t0 = std::chrono::steady_clock::now();
    auto tabs = read_browser_tabs(b.port, limits);
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(tabs) << c.what;
    EXPECT_EQ(tabs.error(), c.want) << c.what;
    // Generous: only "never" is the fault here.
    EXPECT_LT(took, std::chrono::seconds(10)) << c.what;
  }
}

// `n` empty arrays, "[[],[],...]": a few bytes each, a value each.
std::string empty_arrays(size_t n) {
  std::string s = "[";
  s.reserve(3 * n + 2);
  for (size_t i = 0; i < n; ++i) s += i ? ",[]" : "[]";
  return s + "]";
}

// cdp_reply returns nullopt for anything but the reply to the awaited id 7; otherwise it returns
// the result (null when absent) or the error message. Only the awaited reply is built and held to
// value and depth limits: huge events and huge replies to other ids are passed over, while a
// duplicate id or bad JSON reads as a wrong reply.
TEST(CdpReply, OnlyTheAwaitedReplyIsBuiltAndItIsBounded) {
  const std::string many = empty_arrays(600'000);
  std::string deep;
  // Forty nested arrays, deep enough to trip the depth limit while tiny in size.
  for (int i = 0; i < 40; ++i) deep += "[";
  for (int i = 0; i < 40; ++i) deep += "]";
  struct Case {
    const char* what;
    std::string message;
    std::optional<std::string> want;  // none: passed over; "=..." a result, else the error
  } cases[] = {
      {"the reply", R"({"id":7,"result":{"a":1}})", "={\"a\":1}"},
      {"the reply without a result", R"({"id":7})", "=null"},
      {"the reply's error", R"({"error":{"message":"boom"},"id":7})", "boom"},
      {"another call's reply", R"({"id":8,"result":{}})", std::nullopt},
      {"an id that is no number", R"({"id":"7","result":{}})", std::nullopt},
      {"an event", R"({"method":"Target.targetCreated","params":{}})", std::nullopt},
      {"no object", "[7]", std::nullopt},
      {"a huge event, passed over unbuilt", R"({"method":"X","params":)" + many + "}", std::nullopt},
      {"a huge reply of another call", R"({"id":8,"result":)" + many + "}", std::nullopt},
      {"the reply with too many values", R"({"id":7,"result":)" + many + "}", "调试端口回的内容太多"},
      {"too many values before the id", R"({"result":)" + many + R"(,"id":7})", "调试端口回的内容太多"},
      {"the reply nested too deep", R"({"id":7,"result":)" + deep + "}", "调试端口回的内容太多"},
      {"not JSON", "{x", "调试端口回的不对"},
      {"two ids", R"({"id":7,"id":8})", "调试端口回的不对"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = cdp_reply(c.message, 7);
    if (!c.want) {
      EXPECT_FALSE(r.has_value());
      continue;
    }
    ASSERT_TRUE(r.has_value());
    // A leading '=' marks an expected result, compared by its dump; any other text is the expected
    // error.
    if ((*c.want)[0] == '=') {
      ASSERT_TRUE(*r) << r->error();
      EXPECT_EQ((*r)->dump(), c.want->substr(1));
    } else {
      ASSERT_FALSE(*r);
      EXPECT_EQ(r->error(), *c.want);
    }
  }
}

// The highest resident size of this process since the last reset.
uint64_t peak_kib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  return 0;
}
// On Linux, writing 5 to clear_refs resets VmHWM. It returns false when that fails, and the memory
// check is then skipped.
bool reset_peak() { return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5"); }

// A browser that answers the listing with one message of millions of values
// just under the size cap, or hides the reply behind such an event: answered
// by the deadline, with a clear error where it is the reply, and without
// building it.
TEST(Devtools, AHugeMessageUnderTheCapIsNotBuilt) {
  // Each array is about 3 bytes, so the payload plus its wrapper stays just under kWsMaxMessage
  // while holding millions of values.
  const std::string payload = empty_arrays((kWsMaxMessage - 100) / 3);
  struct Case {
    const char* what;
    std::string frame;
    std::optional<std::string> want;  // none: the listing succeeds
  } cases[] = {
      {"the listing", server_frame(1, R"({"id":1,"result":{"targetInfos":)" + payload + "}}"), "调试端口回的内容太多"},
      {"an event before it", server_frame(1, R"({"method":"Target.targetInfoChanged","params":)" + payload + "}"),
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeBrowser b;
    auto inner = browser({{"a", "page", 5}});
    // The handler holds the case's frame through a pointer, so the multi-megabyte string is not
    // copied into it.
    const std::string* frame = &c.frame;
    const bool reply = c.want.has_value();
    b.handle = [&inner, frame, reply](const json& req) {
      if (req["method"] != "Target.getTargets") return inner(req);
      // The reply case sends the huge frame as the getTargets reply. The event case sends it
      // before the real reply, which must still be found.
      return reply ? *frame : *frame + inner(req);
    };
    b.start();
    DevtoolsLimits limits;
    limits.total = std::chrono::milliseconds(5000);
    const bool peaks = reset_peak();
    const uint64_t before = peak_kib();
    const auto t0 = std::chrono::steady_clock::now();
    auto tabs = read_browser_tabs(b.port, limits);
    const auto took = std::chrono::steady_clock::now() - t0;
    // Growth of the peak during this listing alone, measured from the reset above.
    const uint64_t grew = peak_kib() - before;
    // By the deadline, with a wide margin for a loaded machine (building the
    // message's values took a minute and more).
    EXPECT_LT(took, limits.total + std::chrono::seconds(10));
    if (c.want) {
      ASSERT_FALSE(tabs);
      EXPECT_EQ(tabs.error(), *c.want);
    } else {
      ASSERT_TRUE(tabs) << tabs.error();
      EXPECT_EQ((*tabs)[0].heap, 5u);
    }
    // The message itself and a copy or two, not a tree of its values (which
    // took gigabytes); generous for the sanitizers' own bookkeeping.
    if (peaks) {
      // 256 MiB allows the message and a copy or two; building every value would take far more.
      EXPECT_LT(grew, 256u * 1024) << grew << " KiB";
    }
  }
}

TEST(Devtools, NothingListening) {
  // A port just freed: nothing listens there.
  uint16_t port;
  {
    FakeBrowser b;
    // The port is taken, then freed when b goes out of scope, so nothing listens there afterwards.
    port = b.port;
  }
  EXPECT_EQ(read_browser_tabs(port).error(), "连不上端口 " + std::to_string(port));
  // Port 0 cannot be connected to and gets the same text with 0 in it.
  EXPECT_EQ(read_browser_tabs(0).error(), "连不上端口 0");
}

}  // namespace
}  // namespace vm
