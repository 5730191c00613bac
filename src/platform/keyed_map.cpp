/*
 * Supplies the per-process SipHash keys behind seeded_hash, and the abort that ends the program
 * when a KeyedMap callback throws.
 */
#include "platform/keyed_map.h"

#include "platform/siphash.h"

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
  // Only a full 16-byte read is used: the first eight bytes form k0 and the last eight k1, lowest
  // byte first. GRND_NONBLOCK makes the call fail instead of waiting.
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

}  // namespace

uint64_t seeded_hash(std::string_view in) {
  // The keys are drawn once, on first use, under thread-safe static initialisation, and every hash
  // in the process uses the same pair.
  static const Keys keys = random_keys();
  return siphash13(in, keys.k0, keys.k1);
}

void keyed_map_poisoned() {
  std::fputs("velmora: keyed map lock poisoned\n", stderr);
  std::abort();
}

}  // namespace vm
