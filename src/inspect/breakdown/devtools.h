#pragma once
// A small blocking client of a Chromium browser's debugging endpoint on the
// loopback interface: lists the open pages with the script heap each uses.
// Every failure is one short text; nothing is kept between calls.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/records/result.h"
#include "inspect/breakdown/breakdown_model.h"

namespace vm {

struct DevtoolsLimits {
  std::chrono::milliseconds total{5000};  // no page is begun after this
  std::chrono::milliseconds connect{1000};
  std::chrono::milliseconds receive{2000};  // per read
};

// One to 60 tabs, largest heap first (ties in the browser's order), or the
// error text to show instead.
Result<std::vector<TabInfo>> read_browser_tabs(uint16_t port, const DevtoolsLimits& limits = {});

// A connected WebSocket to the browser.
class CdpConnection {
 public:
  explicit CdpConnection(int fd) : fd_(fd) {}
  ~CdpConnection();
  CdpConnection(const CdpConnection&) = delete;
  CdpConnection& operator=(const CdpConnection&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Sends one request and waits for the reply with the same id, dropping
// events and other replies; the `result` (null when absent) or the error.
Result<nlohmann::json> cdp_call(CdpConnection& c, uint64_t id, const std::string& method, const nlohmann::json& params,
                                const std::optional<std::string>& session,
                                std::chrono::steady_clock::time_point deadline);

struct PageTarget {
  std::string targetId, title, url;
};
// The next page target of `targetInfos` at or after `pos`; `pos` is moved past it.
std::optional<PageTarget> next_page_target(const nlohmann::json& infos, size_t& pos);

}  // namespace vm
