/*
 * Reads, checks and writes ball.json, the saved top-left corner of the ball window, through the
 * shared data-file helpers. parse_ball_json is the one test of validity: it is used when reading
 * and again to check that a written file reads back as a position.
 */
#include "surfaces/ball/ball_file.h"

#include "core/settings/settings.h"
#include "core/util/data_file.h"

namespace vm {

std::string ball_json_path(const std::string& settingsPath) { return data_file(settingsPath, "ball.json"); }

std::optional<Saved> parse_ball_json(std::string_view text) {
  try {
    const Json v = parse_json(text);
    if (!v.is_object()) return std::nullopt;
    Result<Saved> r = read_json_value<Saved>(v);
    if (!r.ok()) return std::nullopt;
    return r.value();
  } catch (const JsonError&) {
    return std::nullopt;
  }
}

std::optional<Saved> read_ball_json(const std::string& path) {
  auto text = read_data_file(path, kBallFileMax);
  if (!text) return std::nullopt;
  std::optional<Saved> saved = parse_ball_json(*text);
  // A file that exists but does not parse as a position is moved aside, not left in place.
  if (!saved) reject_data_file(path, *text, "不是悬浮球位置记录");
  return saved;
}

bool write_ball_json(const std::string& path, Saved pos) {
  return write_data_file(path, to_json(pos), false,
                         [](const std::string& text) { return parse_ball_json(text).has_value(); });
}

}  // namespace vm
