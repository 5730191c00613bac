#pragma once
// A small blocking client of a Chromium browser's debugging endpoint on the
// loopback interface: lists the open pages with the script heap each uses.
// Every failure is one short text; nothing is kept between calls.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/records/result.h"
#include "inspect/breakdown/breakdown_model.h"
#include "platform/loopback.h"

namespace vm {

struct DevtoolsLimits {
  // Discovery, handshake and every message end by then, whatever the
  // browser sends; no page is begun after it.
  std::chrono::milliseconds total{5000};
  std::chrono::milliseconds connect{1000};
  std::chrono::milliseconds receive{2000};  // the longest silence between bytes
};

// One to 60 tabs, largest heap first (ties in the browser's order), or the
// error text to show instead.
Result<std::vector<TabInfo>> read_browser_tabs(uint16_t port, const DevtoolsLimits& limits = {});

// A connected WebSocket to the browser and how long it may stay silent.
struct CdpConnection {
  LoopbackConn conn;
  std::chrono::milliseconds receive{2000};
};

// Sends one request and waits for the reply with the same id, dropping
// events and other replies; the `result` (null when absent) or the error.
// Nothing is awaited past `deadline`.
Result<nlohmann::json> cdp_call(CdpConnection& c, uint64_t id, const std::string& method, const nlohmann::json& params,
                                const std::optional<std::string>& session,
                                std::chrono::steady_clock::time_point deadline);

// The WebSocket path named by a /json/version reply (head and body as
// received), or the error text.
Result<std::string> devtools_socket_path(std::string_view reply);

// One incoming message read as the reply to call `id`: its `result` (null
// when absent) or error; none when it is something else (an event, another
// call's reply).
std::optional<Result<nlohmann::json>> cdp_reply(std::string_view message, uint64_t id);

struct PageTarget {
  std::string targetId, title, url;
};
// The next page target of `targetInfos` at or after `pos`; `pos` is moved past it.
std::optional<PageTarget> next_page_target(const nlohmann::json& infos, size_t& pos);

}  // namespace vm
