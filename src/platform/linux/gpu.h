#pragma once
// The fdinfo texts of DRM clients, parsed into per-process GPU time.
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>

#include "platform/gpu.h"

namespace vm {

// Sum of the drm-engine-* nanoseconds of one fdinfo text; none when the
// text is not a DRM client. `clientId` receives drm-client-id.
std::optional<uint64_t> parse_drm_fdinfo(std::string_view text, uint64_t& clientId);

// Share of GPU time per pid between two readings: (new − old, 0 when
// smaller) / elapsed × 100, at most 100, only pids in both and above 0.
std::map<uint32_t, float> gpu_percents(const std::map<uint32_t, uint64_t>& prev,
                                       const std::map<uint32_t, uint64_t>& now, uint64_t elapsedNs);

}  // namespace vm
