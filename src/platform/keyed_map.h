#pragma once
// Keyed maps shared between threads: a hash map behind a lock of its own.
// Keys are hashed with SipHash-1-3 under keys drawn at random for each
// process, so data from outside (ports, paths, command lines) cannot be
// chosen to collide.
#include <cstdint>
#include <mutex>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>

namespace vm {

// SipHash-1-3 of `bytes` under this process's random keys.
uint64_t seeded_hash(std::string_view bytes);

template <class K>
struct SeededHash {
  size_t operator()(const K& k) const {
    if constexpr (std::is_convertible_v<const K&, std::string_view>) {
      return static_cast<size_t>(seeded_hash(std::string_view(k)));
    } else {
      static_assert(std::has_unique_object_representations_v<K>, "hash the key's bytes only when they are its value");
      return static_cast<size_t>(seeded_hash(std::string_view(reinterpret_cast<const char*>(&k), sizeof k)));
    }
  }
};

// Ends the program: a map whose user failed half-way may be half changed.
[[noreturn]] void keyed_map_poisoned();

template <class K, class V>
class KeyedMap {
 public:
  using Map = std::unordered_map<K, V, SeededHash<K>>;

  // Runs fn(Map&) under the map's lock and returns what it returns. An
  // exception leaving fn ends the program.
  template <class F>
  decltype(auto) with(F&& fn) {
    std::lock_guard lock(mu_);
    try {
      return std::forward<F>(fn)(map_);
    } catch (...) {
      keyed_map_poisoned();
    }
  }

 private:
  std::mutex mu_;
  Map map_;
};

}  // namespace vm
