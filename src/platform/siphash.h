#pragma once
// SipHash-1-3: the icon cache's stable file names (keys 0, 0) and the
// process-wide maps' seeded hashing.
#include <cstdint>
#include <string_view>

namespace vm {

uint64_t siphash13(std::string_view bytes, uint64_t k0 = 0, uint64_t k1 = 0);

}  // namespace vm
