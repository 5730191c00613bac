#pragma once
// Texts that name a macOS-only thing are written once, with the macOS words,
// and take this desktop's words on their way to the user: one table for the
// core and the web UI (desktop_words.json). Apply it to the fixed part of a
// text, never to a name or path put into it (a process may be named
// "Containers").
#include <string>
#include <string_view>
#include <vector>

namespace vm {

struct DesktopWord {
  std::string mac;   // the text as written
  std::string here;  // what this desktop shows for it
};

// The table in its order: an entry comes before every entry whose text is
// part of its own.
const std::vector<DesktopWord>& desktop_word_table();

// `text` with every macOS text of the table replaced, entry by entry.
std::string desktop_words(std::string_view text);

}  // namespace vm
