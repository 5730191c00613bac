/*
 * Finds DRM graphics cards under a root's /sys/class/drm, names them and measures how busy they
 * are. list_gpus names each card through a pci.ids lookup of its vendor and device ids, falling
 * back to a vendor label plus driver name. read_gpu_usage reports the busiest awake card and its
 * memory. GpuTimeState tracks per-process GPU time: each read call lists each pid's DRM
 * descriptors under /proc and sums engine nanoseconds from their fdinfo. It then turns the
 * difference from the previous call into percentages through gpu_percents, so the first call
 * returns nothing.
 */
#include "platform/linux/gpu.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>

#include "core/util/text.h"
#include "platform/files.h"

namespace vm {

namespace {

// Accepts "card" followed by one or more digits only, so connector entries such as card0-DP-1 and
// a bare "card" are rejected.
bool is_card(std::string_view n) {
  if (!starts_with(n, "card") || n.size() == 4) return false;
  for (char c : n.substr(4))
    if (c < '0' || c > '9') return false;
  return true;
}

// Normalises an id read from sysfs by trimming it, dropping a 0x prefix and lowercasing letters. "
// 0x10DE\n" becomes "10de", the form matched against pci.ids.
std::string hex4(std::string_view s) {
  s = trim(s);
  if (starts_with(s, "0x")) s.remove_prefix(2);
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Device name from a pci.ids file: the line "\t<device>  <name>" inside the
// block of "<vendor>  <vendor name>".
std::string pci_ids_name(const std::string& root, const std::string& vendor, const std::string& device) {
  // The first file that names the device wins. A missing file, or a device absent from it, moves
  // on to the next path.
  for (const char* p : {"/usr/share/misc/pci.ids", "/usr/share/hwdata/pci.ids"}) {
    auto text = read_whole_file(under_root(root, p));
    if (!text) continue;
    std::string_view t = *text;
    std::string vkey = vendor + "  ";
    bool inVendor = false;
    std::optional<std::string> name;
    for_lines(t, [&](std::string_view line) {
      if (line.empty() || line[0] == '#') return true;
      if (line[0] != '\t') {
        // The next vendor line after the matching block ends the search in this file.
        if (inVendor) return false;
        inVendor = starts_with(line, vkey);
        return true;
      }
      // Only single-tab lines are device entries; doubly indented lines are skipped. The id must
      // be followed by two spaces, so "1234" does not match "12345".
      if (inVendor && line.size() > 1 && line[1] != '\t' && starts_with(line.substr(1), device + "  ")) {
        name = std::string(trim(line.substr(1 + device.size() + 2)));
        return false;
      }
      return true;
    });
    if (name) return *name;
  }
  return {};
}

// The DRM card names in number order.
std::vector<std::string> drm_cards(const std::string& dir) {
  std::vector<std::string> cards;
  for (auto& n : list_dir(dir))
    if (is_card(n)) cards.push_back(n);
  // Numeric order on the digits after "card", so card10 sorts after card2 rather than before it as
  // plain string order would.
  std::sort(cards.begin(), cards.end(), [](const std::string& a, const std::string& b) {
    return std::strtoul(a.c_str() + 4, nullptr, 10) < std::strtoul(b.c_str() + 4, nullptr, 10);
  });
  return cards;
}

}  // namespace

std::vector<GpuDevice> list_gpus(const std::string& root) {
  std::vector<GpuDevice> out;
  std::string dir = under_root(root, "/sys/class/drm");
  for (auto& c : drm_cards(dir)) {
    std::string dev = dir + "/" + c + "/device";
    // Every card is listed, even one nothing names; its model then stays empty.
    GpuDevice g{c, {}};
    std::string vendor = hex4(read_whole_file(dev + "/vendor").value_or(""));
    std::string device = hex4(read_whole_file(dev + "/device").value_or(""));
    if (!vendor.empty() && !device.empty()) g.model = pci_ids_name(root, vendor, device);
    if (g.model.empty()) {
      std::string driver;
      // The driver link points at the driver's directory, whose last path component is taken as
      // the driver name.
      if (auto link = read_link(dev + "/driver")) driver = link->substr(link->rfind('/') + 1);
      if (driver.empty()) {
        if (auto ue = read_whole_file(dev + "/uevent")) {
          size_t p = ue->find("DRIVER=");
          // The value runs from after "DRIVER=" to the end of its line, or to the end of the text
          // when no newline follows.
          if (p != std::string::npos) driver = std::string(trim(ue->substr(p + 7, ue->find('\n', p) - p - 7)));
        }
      }
      std::string vname = vendor == "8086" ? "Intel" : vendor == "1002" ? "AMD" : vendor == "10de" ? "NVIDIA" : "";
      // Combines whatever is known: vendor and driver joined by a space, either one alone, or
      // empty when neither was found.
      g.model = vname.empty() ? driver : driver.empty() ? vname : vname + " " + driver;
    }
    out.push_back(std::move(g));
  }
  return out;
}

GpuFigures read_gpu_usage(const std::string& root, const std::string& model) {
  GpuFigures f;
  f.model = model;
  std::string dir = under_root(root, "/sys/class/drm");
  bool any = false;
  // Only the card names: the model lookup reads the whole pci.ids, which
  // the set-up does once.
  for (auto& card : drm_cards(dir)) {
    std::string dev = dir + "/" + card + "/device";
    // Reading the counters of a runtime-suspended card wakes it up on some
    // drivers; asleep, it is idle and has nothing to report.
    if (auto rs = read_whole_file(dev + "/power/runtime_status"); rs && trim(*rs) == "suspended") continue;
    auto busy = read_whole_file(dev + "/gpu_busy_percent");
    if (!busy) continue;
    auto u = leading_decimal(trim(*busy));
    if (!u) continue;
    float usage = static_cast<float>(std::min<uint64_t>(*u, 100));
    // Keeps the card with the highest busy figure. Because of >=, a later card with an equal
    // figure replaces the earlier one, memory included.
    if (!any || usage >= f.usage) {
      any = true;
      f.usage = usage;
      f.renderer = 0;
      uint64_t mem = 0;
      // Used memory is VRAM plus GTT bytes; an unreadable or unparseable file adds 0.
      for (const char* k : {"/mem_info_vram_used", "/mem_info_gtt_used"})
        if (auto t = read_whole_file(dev + k)) mem += leading_decimal(trim(*t)).value_or(0);
      f.usedMem = mem;
    }
  }
  // With no readable card, only model is set and the other figures keep their defaults.
  return f;
}

// clientId is written each time a drm-client-id line appears, so the last one counts. Engine lines
// count only when "ns" follows the colon, and capacity lines are excluded. Without a client id the
// result is none, even if engine lines were summed.
std::optional<uint64_t> parse_drm_fdinfo(std::string_view text, uint64_t& clientId) {
  bool client = false;
  uint64_t sum = 0;
  for_lines(text, [&](std::string_view line) {
    if (starts_with(line, "drm-client-id:")) {
      client = true;
      clientId = leading_decimal(line.substr(14)).value_or(0);
    } else if (starts_with(line, "drm-engine-") && !starts_with(line, "drm-engine-capacity-")) {
      size_t colon = line.find(':');
      if (colon != std::string_view::npos && line.find("ns", colon) != std::string_view::npos)
        sum += leading_decimal(line.substr(colon + 1)).value_or(0);
    }
  });
  if (!client) return std::nullopt;
  return sum;
}

std::map<uint32_t, float> gpu_percents(const std::map<uint32_t, uint64_t>& prev,
                                       const std::map<uint32_t, uint64_t>& now, uint64_t elapsedNs) {
  std::map<uint32_t, float> out;
  // With no elapsed time or no previous reading there is nothing to compare, so the result is
  // empty.
  if (elapsedNs == 0 || prev.empty()) return out;
  for (auto& [pid, ns] : now) {
    auto it = prev.find(pid);
    if (it == prev.end()) continue;
    // A counter that went down gives 0 rather than wrapping. For example, 1.5e9 ns now against
    // 1.0e9 before, over 1e9 ns elapsed, gives 50.
    uint64_t d = ns >= it->second ? ns - it->second : 0;
    double pct = static_cast<double>(d) / static_cast<double>(elapsedNs) * 100.0;
    float f = std::isfinite(pct) ? static_cast<float>(pct) : 0.0f;
    // Zero shares are left out, so a missing pid either used no GPU time or has no earlier
    // reading.
    if (f > 0) out[pid] = std::min(f, 100.0f);
  }
  return out;
}

// Checks only once, at construction, for entries starting with renderD or card under /dev/dri.
GpuTimeState::GpuTimeState(std::string root) : root_(std::move(root)) {
  // Without a render node no process can hold GPU time.
  for (auto& n : list_dir(under_root(root_, "/dev/dri")))
    if (starts_with(n, "renderD") || starts_with(n, "card")) available_ = true;
}

// nowNs must increase between calls to get a result. The fd lists, counters and time are replaced
// on every call, so pids missing from pids lose their cached lists and earlier counters.
std::map<uint32_t, float> GpuTimeState::read(const std::vector<uint32_t>& pids, uint64_t nowNs) {
  if (!available_) return {};
  std::map<uint32_t, uint64_t> now;
  std::map<uint32_t, Fds> fds;
  std::string proc = under_root(root_, "/proc");
  for (uint32_t pid : pids) {
    std::string dir = proc + "/" + std::to_string(pid);
    Fds f;
    auto it = fds_.find(pid);
    // A process's DRM descriptors are listed again every 15 readings: a
    // client may open the device after it starts.
    // The listings are spread over the readings by pid, so no single tick
    // lists every process.
    if (it != fds_.end() && it->second.age < 15) {
      f = std::move(it->second);
      ++f.age;
    } else {
      // A new pid starts at age pid % 15, so pid 31 starts at 1 and is relisted one reading before
      // pid 30, which starts at 0. A relisted pid restarts at 0.
      f.age = it == fds_.end() ? pid % 15 : 0;
      for (auto& fd : list_dir(dir + "/fd")) {
        auto target = read_link(dir + "/fd/" + fd);
        // Only descriptors whose link target starts with /dev/dri/ are kept; the target is
        // compared as the process sees it, without the root prefix.
        if (target && starts_with(*target, "/dev/dri/")) f.fds.push_back(fd);
      }
    }
    std::set<uint64_t> clients;
    uint64_t sum = 0;
    bool any = false;
    for (auto& fd : f.fds) {
      auto text = read_whole_file(dir + "/fdinfo/" + fd);
      if (!text) continue;
      uint64_t id = 0;
      auto ns = parse_drm_fdinfo(*text, id);
      if (!ns || !clients.insert(id).second) continue;  // the same client through a dup'ed fd
      sum += *ns;
      any = true;
    }
    // A pid with no readable DRM client gets no entry, so gpu_percents skips it on this reading
    // and the next.
    if (any) now[pid] = sum;
    fds[pid] = std::move(f);
  }
  std::map<uint32_t, float> out;
  // The first call, or a clock that did not advance, yields an empty map but still records this
  // reading as the new base.
  if (prevNs_ && nowNs > *prevNs_) out = gpu_percents(prev_, now, nowNs - *prevNs_);
  prev_ = std::move(now);
  prevNs_ = nowNs;
  fds_ = std::move(fds);
  return out;
}

}  // namespace vm
