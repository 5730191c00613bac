#pragma once
// ball.json: where the user left the ball, {"x": i32, "y": i32} (its
// window's top-left corner). Anything else counts as absent, and
// read_ball_json moves such a file aside.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/records/records.h"

namespace vm {

inline constexpr uint64_t kBallFileMax = 64u << 10;

std::optional<Saved> parse_ball_json(std::string_view text);
std::optional<Saved> read_ball_json(const std::string& path);
// Through the data-file writer: a copy set aside earlier goes once the new
// file reads back as a position. False when the write failed.
bool write_ball_json(const std::string& path, Saved pos);
std::string ball_json_path(const std::string& settingsPath);

}  // namespace vm
