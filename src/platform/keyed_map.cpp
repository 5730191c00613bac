#include "platform/keyed_map.h"

#include <sys/random.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace vm {
namespace {

struct Keys {
  uint64_t k0 = 0, k1 = 0;
};

Keys random_keys() {
  Keys k;
  unsigned char buf[16];
  if (::getrandom(buf, sizeof buf, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof buf)) {
    for (int i = 0; i < 8; ++i) {
      k.k0 |= static_cast<uint64_t>(buf[i]) << (8 * i);
      k.k1 |= static_cast<uint64_t>(buf[8 + i]) << (8 * i);
    }
    return k;
  }
  // No entropy yet (very early boot): still differs per process and start.
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  k.k0 = static_cast<uint64_t>(ts.tv_nsec) * 0x9E3779B97F4A7C15ULL ^ static_cast<uint64_t>(::getpid());
  k.k1 = static_cast<uint64_t>(ts.tv_sec) * 0xC2B2AE3D27D4EB4FULL ^ reinterpret_cast<uintptr_t>(&k);
  return k;
}

inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

inline void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
  v0 += v1;
  v1 = rotl(v1, 13);
  v1 ^= v0;
  v0 = rotl(v0, 32);
  v2 += v3;
  v3 = rotl(v3, 16);
  v3 ^= v2;
  v0 += v3;
  v3 = rotl(v3, 21);
  v3 ^= v0;
  v2 += v1;
  v1 = rotl(v1, 17);
  v1 ^= v2;
  v2 = rotl(v2, 32);
}

}  // namespace

uint64_t seeded_hash(std::string_view in) {
  static const Keys keys = random_keys();
  uint64_t v0 = keys.k0 ^ 0x736f6d6570736575ULL;
  uint64_t v1 = keys.k1 ^ 0x646f72616e646f6dULL;
  uint64_t v2 = keys.k0 ^ 0x6c7967656e657261ULL;
  uint64_t v3 = keys.k1 ^ 0x7465646279746573ULL;
  const size_t n = in.size();
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t m = 0;
    for (int b = 0; b < 8; ++b) m |= static_cast<uint64_t>(p[i + b]) << (8 * b);
    v3 ^= m;
    sip_round(v0, v1, v2, v3);
    v0 ^= m;
  }
  uint64_t last = static_cast<uint64_t>(n & 0xff) << 56;
  for (size_t b = 0; i + b < n; ++b) last |= static_cast<uint64_t>(p[i + b]) << (8 * b);
  v3 ^= last;
  sip_round(v0, v1, v2, v3);
  v0 ^= last;
  v2 ^= 0xff;
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  sip_round(v0, v1, v2, v3);
  return v0 ^ v1 ^ v2 ^ v3;
}

void keyed_map_poisoned() {
  std::fputs("velmora: keyed map lock poisoned\n", stderr);
  std::abort();
}

}  // namespace vm
