#include "platform/linux/tcp_traffic.h"

#include <algorithm>
#include <unordered_set>

#include "platform/files.h"
#include "platform/linux/procfs.h"
#include "platform/linux/socket_owners.h"

namespace vm {

PidTraffic PidTrafficSum::update(const std::vector<SocketBytes>& sockets, const StillRunning& running) {
  std::unordered_map<uint64_t, Sock> seen;
  seen.reserve(sockets.size());
  std::unordered_set<uint32_t> withSocket;
  for (const SocketBytes& s : sockets) {
    auto old = socks_.find(s.id);
    Sock now{s.rx, s.tx, s.pid, s.start, 0};
    if (s.orphan) {
      // Followed only when it was seen with its owner; its counters never go
      // back (a socket in TIME_WAIT shows none).
      if (old == socks_.end()) continue;
      now = old->second;
      now.missing = 0;
      now.rx = std::max(s.rx, now.rx);
      now.tx = std::max(s.tx, now.tx);
    }
    // An unowned socket is remembered too, so that an owner found later is
    // given only what it moves from then on.
    seen[s.id] = now;
    if (now.pid == 0) continue;
    Total& t = pids_[now.pid];
    if (t.start != now.start) {
      if (s.orphan) continue;            // its process is gone and the pid taken again
      t = Total{now.start, 0, 0, 0, 0};  // a new process under a reused pid
    }
    withSocket.insert(now.pid);
    // Only growth since the previous dump is new; a socket seen for the
    // first time brings everything it has moved.
    uint64_t drx = now.rx, dtx = now.tx;
    if (old != socks_.end()) {
      drx = now.rx >= old->second.rx ? now.rx - old->second.rx : 0;
      dtx = now.tx >= old->second.tx ? now.tx - old->second.tx : 0;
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

  // An ended process is answered while a notice may still book to it and
  // once more after its last growth, so that a reader sees its last bytes.
  std::unordered_set<uint32_t> held = std::move(withSocket);
  for (const auto& [id, sock] : socks_)
    if (sock.pid != 0) held.insert(sock.pid);
  PidTraffic out;
  out.reserve(pids_.size());
  for (auto it = pids_.begin(); it != pids_.end();) {
    Total& t = it->second;
    const bool unanswered = t.rx != t.answeredRx || t.tx != t.answeredTx;
    if (!unanswered && !held.count(it->first) && !running(it->first, t.start)) {
      it = pids_.erase(it);
      continue;
    }
    out[it->first] = PidBytes{t.rx, t.tx};
    t.answeredRx = t.rx;
    t.answeredTx = t.tx;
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
