#pragma once
// Measuring a folder the way a file manager's information panel does:
// allocated blocks, folders summed over their whole tree, a file with several
// hard links counted once, nothing followed across symbolic links or onto
// another filesystem. A top entry is reported as soon as its total is known,
// when it is among the largest known so far; memory holds the largest 200
// entries of a folder, never its whole list.
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/records/result.h"
#include "storage/disk/disk_model.h"

namespace vm {

constexpr uint64_t kNodeThreshold = 20971520;  // bytes; a folder this big keeps a node
constexpr uint64_t kBigFileBlocks = 1024000;   // 512-byte blocks (500 MiB)
constexpr uint32_t kNodeDepthMax = 4;          // deepest folder with a node
constexpr size_t kWorkerStack = 16 * 1024 * 1024;
constexpr size_t kMaxItemEvents = 1000;  // "disk-item" events of one measurement

// 4 … 12 of the available parallelism; 8 when it is unknown.
unsigned measure_worker_count();

// Folders of other applications' data and the Trash: counted with their own
// blocks only, never listed.
bool is_protected_path(const std::string& path, const std::string& home);

// Sorted largest first, 200 kept, the rest counted.
DiskNode build_disk_node(std::vector<DiskEntry> entries, uint64_t size, uint64_t at);

// The largest kNodeItems entries of a folder as they arrive, and the count
// and size of the others: what build_disk_node keeps of the whole list,
// without holding the whole list. `seq` is the entry's place in that list,
// so equal sizes keep its order whatever order the entries arrive in.
class TopEntries {
 public:
  // True when the entry is among the largest so far.
  bool add(uint64_t size, bool dir, uint64_t seq, std::string_view rawName);
  // The entries kept now, in list order.
  std::vector<DiskEntry> kept_in_list_order() const;
  DiskNode node(uint64_t size, uint64_t at) const;

 private:
  struct Kept {
    uint64_t size;
    uint64_t seq;
    bool dir;
    std::string name;  // as the folder holds it
  };
  static bool better(const Kept& a, const Kept& b) { return a.size > b.size || (a.size == b.size && a.seq < b.seq); }
  std::vector<Kept> heap_;  // the worst kept one in front
  uint64_t restCount_ = 0;
  uint64_t restSize_ = 0;
};

// What one measurement produced.
struct Measurement {
  std::unordered_map<std::string, DiskNode> nodes;
  std::vector<BigFile> big;  // in the order found
};

struct MeasureOptions {
  std::string home;                         // for the protected folders; "" protects nothing
  unsigned workers = 0;                     // 0: measure_worker_count()
  uint64_t at = 0;                          // 0: now_ms()
  uint64_t nodeThreshold = kNodeThreshold;  // tests make these small
  uint64_t bigBlocks = kBigFileBlocks;
  // Called with a top entry when it finishes among the largest finished so
  // far (under the entry lock), at most maxItemEvents times: the page never
  // shows more than the largest ones, and the reply holds them all.
  std::function<void(const DiskEntry&)> onItem;
  size_t maxItemEvents = kMaxItemEvents;
};

// Measures `root` (normalised, already known to be a folder with status
// `rootStat`). Fails only when a worker faults; nothing is stored here.
Result<Measurement> measure_folder(const std::string& root, const struct stat& rootStat, const MeasureOptions& opt);

// The "disk-item" payload: {"item":{"dir":…,"name":…,"size":…},"root":…}.
std::string disk_item_json(const std::string& root, const DiskEntry& e);

// The whole command: checks, the scanning slot, the measurement, the merge;
// answers the folder's view. `emit` sends one "disk-item" payload.
Result<DiskView> disk_scan_path(DiskState& s, const std::string& rawPath, const std::function<void(std::string)>& emit);

}  // namespace vm
