#pragma once
// Which process holds which socket: the "socket:[inode]" links under
// <root>/proc/<pid>/fd. Another user's process cannot be looked into
// without privileges, so its sockets stay without an owner.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vm {

// Socket inode -> the lowest pid holding it (a listening socket shared by a
// server and its workers goes to the first of them). Only the inodes in
// `wanted` are kept, or all when it is null.
std::unordered_map<uint64_t, uint32_t> socket_owners(const std::string& root,
                                                     const std::unordered_set<uint64_t>* wanted = nullptr);

// The order of the walk after `likely`. Lowest first keeps a listener
// shared by a server and its workers with the server; newest first reaches
// a just-started process (the usual opener of a connection nobody known
// holds) without reading every older process's descriptors.
enum class OwnerWalk { LowestFirst, NewestFirst };

// Owners of the inodes in `wanted`, looked for first in the processes of
// `likely` (those that held sockets before: a new connection mostly comes
// from one of them), and the walk of <root>/proc stops once every inode has
// an owner. An inode held by several processes goes to the first holder
// found: the lowest pid of `likely`, else the first in the walk (by pid,
// ascending or descending as `order` says).
std::unordered_map<uint64_t, uint32_t> find_socket_owners(const std::string& root,
                                                          const std::unordered_set<uint64_t>& wanted,
                                                          std::vector<uint32_t> likely,
                                                          OwnerWalk order = OwnerWalk::LowestFirst);

// Those of `pids` whose descriptors hold the socket `inode`, in the order
// given.
std::vector<uint32_t> pids_holding(const std::string& root, const std::vector<uint32_t>& pids, uint64_t inode);

// A process's name: <root>/proc/<pid>/comm without its newline; "" when gone.
std::string proc_comm(const std::string& root, uint32_t pid);

}  // namespace vm
