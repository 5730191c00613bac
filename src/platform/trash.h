#pragma once
// Moving files and folders to the user's Trash, from where they can still be
// restored. Blocks until every path is done: call it off the main thread.
#include <string>
#include <string_view>
#include <vector>

namespace vm {

// One flag per path, in order: true when that path is now in the Trash.
// Never fails; every failure shows as false. An empty list does nothing.
std::vector<bool> trash_paths(const std::vector<std::string>& paths);

}  // namespace vm

namespace vm {

// The macOS form runs osascript with a JavaScript for Automation script and
// the paths as one JSON array of strings; these two are its pure halves.
std::string trash_paths_json(const std::vector<std::string>& paths);
// The script's printed answer: a JSON array of booleans (blanks around it
// allowed). Anything else gives false for every path; an array of another
// length is read by position, missing places false.
std::vector<bool> parse_trash_reply(std::string_view out, size_t count);

}  // namespace vm
