#pragma once
// Texts from the page that become file paths. A system call reads a path up
// to its first NUL, so a text holding one would be checked as one path and
// acted on as another: such a text is refused before anything looks at it.
// Names that are not UTF-8 reach the page with U+FFFD in their place and can
// never be found again by that text; when such a text finds nothing, the
// error says why instead of a bare "not found".
#include <cstddef>
#include <string>
#include <string_view>

namespace vm {

inline constexpr const char* kPathHasNul = "路径里有空字符（NUL），不是能用的路径";
inline constexpr const char* kPathNotUtf8 = "名字里有不是 UTF-8 的字符，显示的是替换过的名字，按这个名字找不到它";
// Two entries of one folder that show as the same text (one name not UTF-8):
// an action on that text could reach the other one.
inline constexpr const char* kPathTwins =
    "同一个文件夹里有几个名字显示得一模一样（有的名字不是 UTF-8），分不清是哪一个，没有动它";

// The longest path a system call takes (PATH_MAX less its NUL): a longer
// text names nothing, and is refused quoting only its start.
inline constexpr size_t kPathMaxBytes = 4095;
inline constexpr const char* kPathTooLong = "路径太长，不是能用的路径：";

inline bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The replacement character U+FFFD, which to_valid_utf8 puts in place of
// bytes that are not UTF-8.
inline bool has_replacement(std::string_view text) { return text.find("\xEF\xBF\xBD") != std::string_view::npos; }

// The error for a path text that names nothing: kPathNotUtf8 when the text
// carries a replaced name, else `notFound`.
inline std::string missing_path_error(std::string_view text, std::string notFound) {
  return has_replacement(text) ? std::string(kPathNotUtf8) : std::move(notFound);
}

}  // namespace vm
