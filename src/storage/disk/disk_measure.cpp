#include "storage/disk/disk_measure.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_set>
#include <utility>

#include "core/records/json_writer.h"
#include "core/records/utf8.h"
#include "core/util/path_text.h"
#include "platform/files.h"
#include "platform/system.h"

namespace vm {

unsigned measure_worker_count() {
  unsigned n = std::thread::hardware_concurrency();
  if (n == 0) n = 8;
  return std::clamp(n, 4u, 12u);
}

bool is_protected_path(const std::string& path, const std::string& home) {
  if (home.empty() || home.front() != '/') return false;
  std::string h = normalize_path(home);
  std::string base = h == "/" ? "" : h;
  std::string p = normalize_path(path);
  // The last one is where the desktop keeps its Trash here.
  for (const char* rel : {"/Library/Containers", "/Library/Group Containers", "/.Trash", "/.local/share/Trash"})
    if (p == base + rel) return true;
  return false;
}

DiskNode build_disk_node(std::vector<DiskEntry> entries, uint64_t size, uint64_t at) {
  sort_largest_first(entries);
  DiskNode n;
  n.size = size;
  n.at = at;
  if (entries.size() > kNodeItems) {
    for (size_t i = kNodeItems; i < entries.size(); ++i) n.restSize += entries[i].size;
    n.restCount = entries.size() - kNodeItems;
    entries.resize(kNodeItems);
  }
  n.items = std::move(entries);
  return n;
}

bool TopEntries::add(uint64_t size, bool dir, uint64_t seq, std::string_view rawName) {
  if (heap_.size() < kNodeItems) {
    heap_.push_back({size, seq, dir, std::string(rawName)});
    std::push_heap(heap_.begin(), heap_.end(), better);
    return true;
  }
  const Kept& worst = heap_.front();
  ++restCount_;
  if (!(size > worst.size || (size == worst.size && seq < worst.seq))) {
    restSize_ += size;
    return false;
  }
  restSize_ += worst.size;
  std::pop_heap(heap_.begin(), heap_.end(), better);
  Kept& slot = heap_.back();  // its name's buffer is used again
  slot.size = size;
  slot.seq = seq;
  slot.dir = dir;
  slot.name.assign(rawName);
  std::push_heap(heap_.begin(), heap_.end(), better);
  return true;
}

std::vector<DiskEntry> TopEntries::kept_in_list_order() const {
  std::vector<const Kept*> order;
  order.reserve(heap_.size());
  for (const Kept& k : heap_) order.push_back(&k);
  std::sort(order.begin(), order.end(), [](const Kept* a, const Kept* b) { return a->seq < b->seq; });
  std::vector<DiskEntry> out;
  out.reserve(order.size());
  for (const Kept* k : order) out.push_back({to_valid_utf8(k->name), k->size, k->dir});
  return out;
}

DiskNode TopEntries::node(uint64_t size, uint64_t at) const {
  std::vector<const Kept*> order;
  order.reserve(heap_.size());
  for (const Kept& k : heap_) order.push_back(&k);
  std::sort(order.begin(), order.end(), [](const Kept* a, const Kept* b) { return better(*a, *b); });
  DiskNode n;
  n.size = size;
  n.at = at;
  n.restCount = restCount_;
  n.restSize = restSize_;
  n.items.reserve(order.size());
  for (const Kept* k : order) n.items.push_back({to_valid_utf8(k->name), k->size, k->dir});
  return n;
}

std::string disk_item_json(const std::string& root, const DiskEntry& e) {
  JsonOut o;
  o.begin_object().key("item").begin_object().field("dir", e.dir).field("name", e.name).field("size", e.size);
  o.end_object().field("root", root).end_object();
  return o.take();
}

namespace {

std::string join(const std::string& dir, std::string_view name) {
  std::string p;
  p.reserve(dir.size() + 1 + name.size());
  p = dir;
  if (p.empty() || p.back() != '/') p += '/';
  p += name;
  return p;
}

uint64_t mtime_secs(const struct stat& st) { return st.st_mtim.tv_sec < 0 ? 0 : uint64_t(st.st_mtim.tv_sec); }
uint64_t blocks_bytes(const struct stat& st) { return st.st_blocks < 0 ? 0 : uint64_t(st.st_blocks) * 512; }

struct PairHash {
  size_t operator()(const std::pair<dev_t, ino_t>& p) const noexcept {
    return std::hash<uint64_t>()(uint64_t(p.second) * 0x9E3779B97F4A7C15ull ^ uint64_t(p.first));
  }
};

// A top folder whose children are still being measured.
struct ScanEntry {
  std::string raw;  // the file name as the folder holds it
  uint64_t seq = 0;
  uint64_t size = 0;
  uint64_t pending = 0;
  uint64_t finished = 0;  // children counted so far
  TopEntries children;
};

struct WorkItem {
  size_t index;  // in the ScanEntry list
  size_t name;   // offset of the child's name in the names buffer
};

class Scan {
 public:
  Scan(const std::string& root, dev_t dev, const MeasureOptions& opt, uint64_t at)
      : root_(root), dev_(dev), opt_(opt), at_(at) {
    // The protected folders as full paths, compared as the walk builds them.
    if (!opt.home.empty() && opt.home.front() == '/') {
      std::string h = normalize_path(opt.home);
      std::string base = h == "/" ? "" : h;
      for (const char* rel : {"/Library/Containers", "/Library/Group Containers", "/.Trash", "/.local/share/Trash"})
        protected_.push_back(base + rel);
    }
  }

  Result<Measurement> run();

 private:
  uint64_t record_big_file(const std::string& path, const struct stat& st) {
    if (uint64_t(st.st_blocks) >= opt_.bigBlocks) {
      std::lock_guard l(bigMu_);
      out_.big.push_back({path, blocks_bytes(st), mtime_secs(st)});
    }
    return blocks_bytes(st);
  }
  // False when the file was counted already.
  bool first_link(const struct stat& st) {
    if (st.st_nlink < 2) return true;
    std::lock_guard l(linksMu_);
    return links_.insert({st.st_dev, st.st_ino}).second;
  }
  // A top entry whose size is final; under entriesMu_ once workers run.
  void finished(uint64_t seq, uint64_t size, bool dir, std::string_view raw, bool sendNow) {
    rootTotal_ += size;
    if (rootTop_.add(size, dir, seq, raw) && sendNow) send({to_valid_utf8(raw), size, dir});
  }
  void send(const DiskEntry& e) {
    if (!opt_.onItem || sent_ >= opt_.maxItemEvents) return;
    ++sent_;
    opt_.onItem(e);
  }
  uint64_t measure_tree(std::string& path, int fd, uint32_t depth);
  bool is_protected(const std::string& path) const {
    for (const std::string& p : protected_)
      if (path == p) return true;
    return false;
  }
  void worker();

  std::string root_;
  std::vector<std::string> protected_;
  dev_t dev_;
  const MeasureOptions& opt_;
  uint64_t at_;

  std::mutex entriesMu_;
  std::vector<ScanEntry> entries_;
  TopEntries rootTop_;
  uint64_t rootTotal_ = 0;
  size_t sent_ = 0;
  std::mutex workMu_;
  std::vector<WorkItem> work_;
  std::string names_;  // the queued children's names, each ended by a NUL
  size_t next_ = 0;    // items are taken in the order they were queued
  unsigned workerCount_ = 1;
  std::mutex linksMu_;
  std::unordered_set<std::pair<dev_t, ino_t>, PairHash> links_;
  std::mutex nodesMu_;
  std::mutex bigMu_;
  Measurement out_;
  std::atomic<bool> failed_{false};
  std::mutex failMu_;
  std::string failText_;
};

// One folder of the walk in measure_tree. Only the folder being read holds a
// descriptor; the others are found again through ".." on the way back.
struct TreeFrame {
  struct Sub {
    std::string name;
    uint64_t own = 0;  // the sub-folder's own blocks
    uint64_t seq = 0;  // its place in the folder's listing
  };
  DIR* dir = nullptr;  // while listing and walking down from it
  int fd = -1;         // or the folder opened again through ".."
  dev_t dev = 0;
  ino_t ino = 0;
  uint32_t depth = 0;
  size_t pathLen = 0;
  std::vector<Sub> subs;  // sub-folders to walk, in listing order
  size_t next = 0;
  TopEntries top;  // kept only down to kNodeDepthMax
  uint64_t seq = 0;
  uint64_t sum = 0;

  TreeFrame() = default;
  TreeFrame(TreeFrame&& o) noexcept { *this = std::move(o); }
  TreeFrame& operator=(TreeFrame&& o) noexcept {
    if (this != &o) {
      release();
      dir = std::exchange(o.dir, nullptr);
      fd = std::exchange(o.fd, -1);
      dev = o.dev;
      ino = o.ino;
      depth = o.depth;
      pathLen = o.pathLen;
      subs = std::move(o.subs);
      next = o.next;
      top = std::move(o.top);
      seq = o.seq;
      sum = o.sum;
    }
    return *this;
  }
  ~TreeFrame() { release(); }
  int handle() const { return dir ? ::dirfd(dir) : fd; }
  void release() {
    if (dir) ::closedir(dir);
    else if (fd >= 0) ::close(fd);
    dir = nullptr;
    fd = -1;
  }
};

// Out of descriptors or memory: the size would come out short, so the
// measurement fails instead of answering it.
bool resource_error(int e) { return e == EMFILE || e == ENFILE || e == ENOMEM; }

constexpr const char* kOutOfDescriptors = "打开的文件太多，没量完，过一会儿再量";
constexpr const char* kMovedWhileMeasuring = "量的时候有文件夹被挪走了，再量一次";

// Size of everything below the folder at `path` (open as `fd`, closed here),
// its own blocks not included. Walks without recursion and without a
// descriptor per level, with one path buffer: memory grows with the depth
// only by each level's list of sub-folders still to walk.
uint64_t Scan::measure_tree(std::string& path, int fd, uint32_t depth) {
  std::vector<TreeFrame> stack;
  const size_t rootLen = path.size();

  // Lists the open folder `d` into a new frame; files are counted at once,
  // sub-folders queued.
  auto push = [&](DIR* d, const struct stat& self, uint32_t at) {
    TreeFrame f;
    f.dir = d;
    f.dev = self.st_dev;
    f.ino = self.st_ino;
    f.depth = at;
    f.pathLen = path.size();
    const bool keep = at <= kNodeDepthMax;
    int dfd = ::dirfd(d);
    while (dirent* de = ::readdir(d)) {
      const char* name = de->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      struct stat st;
      if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      uint64_t b = blocks_bytes(st);
      if (S_ISDIR(st.st_mode)) {
        if (st.st_dev != dev_) continue;
        path += '/';
        path += name;
        bool prot = is_protected(path);
        path.resize(f.pathLen);
        if (!prot) {
          f.subs.push_back({name, b, f.seq++});
          continue;
        }
      } else {
        if (!first_link(st)) continue;
        if (uint64_t(st.st_blocks) >= opt_.bigBlocks) {
          std::lock_guard l(bigMu_);
          out_.big.push_back({join(path, name), b, mtime_secs(st)});
        }
      }
      if (keep) f.top.add(b, S_ISDIR(st.st_mode), f.seq, name);
      ++f.seq;
      f.sum += b;
    }
    stack.push_back(std::move(f));
  };
  auto close_sub = [](TreeFrame& f, const TreeFrame::Sub& sub, uint64_t below) {
    uint64_t b = sub.own + below;
    if (f.depth <= kNodeDepthMax) f.top.add(b, true, sub.seq, sub.name);
    f.sum += b;
  };

  {
    struct stat self;
    DIR* d = ::fstat(fd, &self) == 0 ? ::fdopendir(fd) : nullptr;
    if (!d) {
      ::close(fd);
      return 0;
    }
    push(d, self, depth);
  }
  for (;;) {
    TreeFrame& f = stack.back();
    if (f.next < f.subs.size()) {
      const TreeFrame::Sub& sub = f.subs[f.next++];
      int cfd = ::openat(f.handle(), sub.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (cfd < 0 && resource_error(errno)) throw std::runtime_error(kOutOfDescriptors);
      struct stat self;
      DIR* d = cfd >= 0 && ::fstat(cfd, &self) == 0 ? ::fdopendir(cfd) : nullptr;
      if (!d) {
        int e = errno;
        if (cfd >= 0) ::close(cfd);
        if (cfd >= 0 && resource_error(e)) throw std::runtime_error(kOutOfDescriptors);
        close_sub(f, sub, 0);  // cannot be listed: its own blocks only
        continue;
      }
      uint32_t childDepth = f.depth + 1;
      f.release();
      path += '/';
      path += sub.name;
      push(d, self, childDepth);
      continue;
    }
    // This folder is done.
    if (f.depth <= kNodeDepthMax && f.sum >= opt_.nodeThreshold) {
      DiskNode n = f.top.node(f.sum, at_);
      std::lock_guard l(nodesMu_);
      out_.nodes[path] = std::move(n);
    }
    uint64_t sum = f.sum;
    if (stack.size() == 1) {
      path.resize(rootLen);
      return sum;
    }
    int up = ::openat(f.handle(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (up < 0) throw std::runtime_error(resource_error(errno) ? kOutOfDescriptors : kMovedWhileMeasuring);
    stack.pop_back();
    TreeFrame& parent = stack.back();
    parent.fd = up;
    struct stat st;
    if (::fstat(up, &st) != 0 || st.st_dev != parent.dev || st.st_ino != parent.ino)
      throw std::runtime_error(kMovedWhileMeasuring);
    path.resize(parent.pathLen);
    close_sub(parent, parent.subs[parent.next - 1], sum);
  }
}

void Scan::worker() {
  // The top folder whose children are being read, open, so that each child
  // costs one status read relative to it.
  struct TopDir {
    size_t index = SIZE_MAX;
    int fd = -1;
    ~TopDir() {
      if (fd >= 0) ::close(fd);
    }
  } top;
  struct Done {
    size_t index;
    const char* name;
    uint64_t size;
    bool dir;
    bool skip;
  };
  try {
    std::string path;
    std::vector<Done> done;
    for (;;) {
      // A few items at a time while many are left, in the order queued.
      size_t from, to;
      {
        std::lock_guard l(workMu_);
        if (next_ >= work_.size()) return;
        size_t take = std::clamp<size_t>((work_.size() - next_) / (4 * workerCount_), 1, 64);
        from = next_;
        next_ += take;
        to = next_;
      }
      done.clear();
      // The queue and the names no longer change while workers run.
      for (size_t k = from; k < to; ++k) {
        const WorkItem item = work_[k];
        const char* name = names_.data() + item.name;
        path.assign(root_);
        if (path.back() != '/') path += '/';
        path += entries_[item.index].raw;
        if (item.index != top.index) {
          if (top.fd >= 0) ::close(top.fd);
          top.index = item.index;
          top.fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
          if (top.fd < 0 && resource_error(errno)) throw std::runtime_error(kOutOfDescriptors);
        }
        path += '/';
        path += name;
        Done d{item.index, name, 0, false, false};
        struct stat st;
        int rc = top.fd >= 0 ? ::fstatat(top.fd, name, &st, AT_SYMLINK_NOFOLLOW) : ::lstat(path.c_str(), &st);
        if (rc != 0) {
          d.skip = true;
        } else if (S_ISDIR(st.st_mode)) {
          if (st.st_dev != dev_) {
            d.skip = true;
          } else {
            d.size = blocks_bytes(st);
            d.dir = true;
            if (!is_protected(path)) {
              const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
              int fd = top.fd >= 0 ? ::openat(top.fd, name, flags) : ::open(path.c_str(), flags);
              if (fd < 0 && resource_error(errno)) throw std::runtime_error(kOutOfDescriptors);
              if (fd >= 0) d.size += measure_tree(path, fd, 2);
            }
          }
        } else if (!first_link(st)) {
          d.skip = true;
        } else {
          d.size = record_big_file(path, st);
        }
        done.push_back(d);
      }
      std::lock_guard l(entriesMu_);
      for (const Done& d : done) {
        ScanEntry& se = entries_[d.index];
        if (!d.skip) {
          se.size += d.size;
          se.children.add(d.size, d.dir, se.finished++, d.name);
        }
        if (se.pending > 0 && --se.pending == 0) finished(se.seq, se.size, true, se.raw, true);
      }
    }
  } catch (const std::exception& ex) {
    std::lock_guard l(failMu_);
    if (!failed_.exchange(true)) failText_ = ex.what();
  } catch (...) {
    std::lock_guard l(failMu_);
    if (!failed_.exchange(true)) failText_ = "unknown failure";
  }
}

Result<Measurement> Scan::run() {
  // 1-3. The root's own listing: files and folders with nothing below them
  // are known at once; the children of the other folders become work items.
  // One status read per entry, relative to the open folder, and nothing kept
  // of an entry that cannot make the view.
  std::string full;
  uint64_t seq = 0;
  DirNames children;
  int rfd = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (rfd >= 0) {
    DirNames names(rfd);
    while (const char* name = names.next()) {
      struct stat st;
      if (::fstatat(rfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (!S_ISDIR(st.st_mode)) {
        uint64_t b = blocks_bytes(st);
        if (uint64_t(st.st_blocks) >= opt_.bigBlocks) out_.big.push_back({join(root_, name), b, mtime_secs(st)});
        finished(seq++, b, false, name, false);
        continue;
      }
      if (st.st_dev != dev_) continue;
      const uint64_t own = blocks_bytes(st);
      const size_t index = entries_.size();
      const size_t firstWork = work_.size();
      full = join(root_, name);
      if (!is_protected(full)) {
        int cfd = ::openat(rfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (cfd >= 0) {
          children.reset(cfd);
          while (const char* cn = children.next()) {
            work_.push_back({index, names_.size()});
            names_.append(cn);
            names_.push_back('\0');
          }
          children.reset(-1);
        }
      }
      if (work_.size() == firstWork) {
        if (own >= opt_.nodeThreshold) out_.nodes[full] = build_disk_node({}, own, at_);
        finished(seq++, own, true, name, false);
        continue;
      }
      ScanEntry se;
      se.raw = name;
      se.seq = seq++;
      se.size = own;
      se.pending = work_.size() - firstWork;
      entries_.push_back(std::move(se));
    }
  }

  // 4. What is known now and can make the view, in listing order.
  for (const DiskEntry& e : rootTop_.kept_in_list_order()) send(e);

  // 5-6. The workers, each with a deep stack for the recursion.
  if (!work_.empty()) {
    unsigned n = opt_.workers ? opt_.workers : measure_worker_count();
    workerCount_ = n;
    std::vector<pthread_t> threads;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kWorkerStack);
    for (unsigned i = 0; i < n; ++i) {
      pthread_t t;
      auto body = [](void* self) -> void* {
        static_cast<Scan*>(self)->worker();
        return nullptr;
      };
      if (pthread_create(&t, &attr, body, this) == 0) threads.push_back(t);
    }
    pthread_attr_destroy(&attr);
    // Not a single thread: the work is still done, here.
    if (threads.empty()) worker();
    for (pthread_t t : threads) pthread_join(t, nullptr);
  }
  if (failed_) return err(failText_);
  std::vector<WorkItem>().swap(work_);
  std::string().swap(names_);

  // 7-8. Nodes of the large top folders and of the root itself.
  for (const ScanEntry& se : entries_)
    if (se.size >= opt_.nodeThreshold) out_.nodes[join(root_, se.raw)] = se.children.node(se.size, at_);
  out_.nodes[root_] = rootTop_.node(rootTotal_, at_);
  return std::move(out_);
}

}  // namespace

Result<Measurement> measure_folder(const std::string& root, const struct stat& rootStat, const MeasureOptions& opt) {
  Scan scan(root, rootStat.st_dev, opt, opt.at ? opt.at : now_ms());
  return scan.run();
}

Result<DiskView> disk_scan_path(DiskState& s, const std::string& rawPath,
                                const std::function<void(std::string)>& emit) {
  if (has_nul(rawPath)) return err(kPathHasNul);
  std::string path = expand_tilde(rawPath);
  if (names_twin_entries(path)) return err(kPathTwins);
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    int e = errno;
    std::string text = "打不开：" + os_error_text(e);
    return err(e == ENOENT ? missing_path_error(path, std::move(text)) : std::move(text));
  }
  if (!S_ISDIR(st.st_mode)) return err("不是文件夹");
  if (!try_start_scanning(s, path)) return err("还在量别的文件夹，等它量完");
  struct Clear {
    DiskState& s;
    bool armed = true;
    void now() {
      if (armed) clear_scanning(s);
      armed = false;
    }
    ~Clear() { now(); }
  } clear{s};
  MeasureOptions opt;
  opt.home = home_dir();
  opt.onItem = [&](const DiskEntry& e) {
    if (emit) emit(disk_item_json(path, e));
  };
  auto m = measure_folder(path, st, opt);
  if (m) merge_disk_scan(s, path, std::move(m->nodes), std::move(m->big));
  clear.now();
  if (!m) return err(m.error());
  return build_disk_view(s, path);
}

}  // namespace vm
