#include "platform/linux/tcp_traffic.h"

#include <unordered_set>

#include "platform/files.h"
#include "platform/linux/procfs.h"
#include "platform/linux/socket_owners.h"

namespace vm {

PidTraffic PidTrafficSum::update(const std::vector<SocketBytes>& sockets, const StillRunning& running) {
  std::unordered_map<uint64_t, Sock> seen;
  seen.reserve(sockets.size());
  std::unordered_map<uint32_t, bool> withSocket;
  for (const SocketBytes& s : sockets) {
    // An unowned socket is remembered too, so that an owner found later is
    // given only what it moves from then on.
    seen[s.id] = Sock{s.rx, s.tx, s.pid, s.start, 0};
    if (s.pid == 0) continue;
    Total& t = pids_[s.pid];
    if (t.start != s.start) t = Total{s.start, 0, 0};  // a new process under a reused pid
    withSocket[s.pid] = true;
    // Only growth since the previous dump is new; a socket seen for the
    // first time brings everything it has moved.
    uint64_t drx = s.rx, dtx = s.tx;
    if (auto it = socks_.find(s.id); it != socks_.end()) {
      drx = s.rx >= it->second.rx ? s.rx - it->second.rx : 0;
      dtx = s.tx >= it->second.tx ? s.tx - it->second.tx : 0;
    }
    t.rx += drx;
    t.tx += dtx;
  }
  // A socket gone from the dump may still have its closing notice on the
  // way: keep it a little.
  for (auto& [id, sock] : socks_)
    if (!seen.count(id) && sock.missing + 1 < kKeepMissing) {
      Sock kept = sock;
      ++kept.missing;
      seen.emplace(id, kept);
    }
  socks_ = std::move(seen);

  PidTraffic out;
  out.reserve(pids_.size());
  for (auto it = pids_.begin(); it != pids_.end();) {
    if (!withSocket.count(it->first) && !running(it->first, it->second.start)) {
      it = pids_.erase(it);
      continue;
    }
    out[it->first] = PidBytes{it->second.rx, it->second.tx};
    ++it;
  }
  return out;
}

void PidTrafficSum::closed(uint64_t id, uint64_t rx, uint64_t tx) {
  auto it = socks_.find(id);
  if (it == socks_.end()) return;
  const Sock s = it->second;
  socks_.erase(it);
  if (s.pid == 0) return;
  auto t = pids_.find(s.pid);
  if (t == pids_.end() || t->second.start != s.start) return;
  t->second.rx += rx > s.rx ? rx - s.rx : 0;
  t->second.tx += tx > s.tx ? tx - s.tx : 0;
}

uint64_t proc_start_ticks(const std::string& root, uint32_t pid) {
  auto text = read_whole_file(under_root(root, "/proc/" + std::to_string(pid) + "/stat"));
  if (!text) return 0;
  ProcStat e;
  if (!parse_proc_stat(*text, e)) return 0;
  return e.startTicks;
}

void SocketOwnerCache::resolve(const std::string& root, const std::vector<uint64_t>& inodes,
                               const std::unordered_set<uint64_t>& unreadable) {
  ++round_;
  std::unordered_set<uint64_t> fresh;
  for (uint64_t i : inodes) {
    if (i == 0) continue;
    auto it = known_.find(i);
    if (it != known_.end()) {
      it->second.round = round_;
    } else if (unreadable.count(i)) {
      Entry e;
      e.round = round_;
      known_[i] = e;
    } else {
      fresh.insert(i);
    }
  }
  std::vector<uint32_t> likely;
  for (auto it = known_.begin(); it != known_.end();) {
    if (it->second.round != round_) {
      it = known_.erase(it);
    } else {
      if (it->second.owner.pid) likely.push_back(it->second.owner.pid);
      ++it;
    }
  }
  if (fresh.empty()) return;
  auto found = find_socket_owners(root, fresh, std::move(likely), OwnerWalk::NewestFirst);
  std::unordered_map<uint32_t, uint64_t> starts;
  for (uint64_t i : fresh) {
    Entry e;
    e.round = round_;
    if (auto f = found.find(i); f != found.end()) {
      auto s = starts.find(f->second);
      if (s == starts.end()) s = starts.emplace(f->second, proc_start_ticks(root, f->second)).first;
      if (s->second != 0) e.owner = Owner{f->second, s->second};  // gone since the walk: unowned
    }
    known_[i] = e;
  }
}

SocketOwnerCache::Owner SocketOwnerCache::owner(uint64_t inode) const {
  auto it = known_.find(inode);
  return it == known_.end() ? Owner{} : it->second.owner;
}

}  // namespace vm
