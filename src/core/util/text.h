#pragma once
// The text pieces every reader of files and tool output shares: C-locale
// white space, trimming, lines, words and decimal numbers. Nothing here
// looks at the locale, so a reading means the same on every machine.
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vm {

// Space, tab, line feed, vertical tab, form feed, carriage return.
inline constexpr std::string_view kSpaces = " \t\n\v\f\r";
constexpr bool is_space(char c) { return kSpaces.find(c) != std::string_view::npos; }

// `s` without C-locale white space, or without any of `chars`, at either end.
std::string_view trim(std::string_view s, std::string_view chars = kSpaces);

inline bool starts_with(std::string_view s, std::string_view prefix) { return s.starts_with(prefix); }
inline bool ends_with(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

// ASCII letters lowered; other bytes (UTF-8 included) kept.
std::string ascii_lower(std::string_view s);

namespace text_detail {
// Calls a walk's `f`; false when an `f` answering bool asks to stop.
template <class F>
bool visit(F& f, std::string_view part) {
  if constexpr (std::is_same_v<std::invoke_result_t<F&, std::string_view>, bool>) {
    return f(part);
  } else {
    f(part);
    return true;
  }
}
}  // namespace text_detail

// The lines of `text`: split at "\n", a "\r" before it dropped (CRLF text
// reads like LF text). A final "\n" ends the last line; it opens no empty one.
// An `f` answering bool stops the walk by answering false.
template <class F>
void for_lines(std::string_view text, F&& f) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!text_detail::visit(f, line)) return;
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}
// The parts of `text` between `sep` bytes, empty ones included: "/a//b" is
// "", "a", "", "b"; the empty text is one empty part. An `f` answering bool
// stops the walk by answering false.
template <class F>
void for_parts(std::string_view text, char sep, F&& f) {
  for (;;) {
    size_t end = text.find(sep);
    if (!text_detail::visit(f, text.substr(0, end))) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}
std::vector<std::string_view> split_lines(std::string_view text);

// The words of a line: the runs between C-locale white space.
std::vector<std::string_view> split_words(std::string_view line);

// A whole decimal number as tools and files write one: an optional "+",
// then digits only, and the value at most `max`. Anything else (a sign
// "-", white space, an empty text, a value past `max`) is none.
std::optional<uint64_t> parse_decimal(std::string_view s, uint64_t max);
template <std::unsigned_integral T>
std::optional<T> parse_decimal(std::string_view s) {
  auto v = parse_decimal(s, std::numeric_limits<T>::max());
  return v ? std::optional<T>(static_cast<T>(*v)) : std::nullopt;
}

// The number at the start of a /proc or /sys field ("1234 kB", " 42\n"):
// blanks (space, tab) skipped, then digits up to the first non-digit; a
// value past 64 bits stays at UINT64_MAX. None when no digit comes first.
std::optional<uint64_t> leading_decimal(std::string_view s);

}  // namespace vm
