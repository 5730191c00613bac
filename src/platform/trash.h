#pragma once
// Moving files and folders to the user's Trash, from where they can still be
// restored. Blocks until every path is done: call it off the main thread.
#include <string>
#include <vector>

namespace vm {

// One flag per path, in order: true when that path is now in the Trash.
// Never fails; every failure shows as false. An empty list does nothing.
std::vector<bool> trash_paths(const std::vector<std::string>& paths);

}  // namespace vm
