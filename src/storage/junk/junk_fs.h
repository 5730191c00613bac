#pragma once
// File-system work of the junk scan and clean: allocated sizes, the walk
// for node_modules folders and deleting a tree. Symlinks are never followed
// below the given path.
#include <cstdint>
#include <string>
#include <vector>

namespace vm {

// Allocated bytes (blocks × 512) of a path and, for a folder, of everything
// below it; a file with several links counts once per call. 0 when the path
// cannot be read.
uint64_t tree_allocated_size(const std::string& path);

// The folders below the home folder where projects are looked for.
const std::vector<std::string>& project_roots();

// node_modules folders under the project roots of `home`, in walk order:
// depth-first, folders down to six levels below a root are listed, hidden
// folders, node_modules and the build/vendor folders are not entered, and
// a folder reached twice (by another spelling) is walked once.
std::vector<std::string> find_node_modules(const std::string& home);

// Newest modification time (s) among a project's stamp files; 0 for none.
uint64_t project_newest(const std::string& project);

// Removes a path; a symlink is removed itself, a folder with everything
// below it (symlinks inside removed, never followed). Goes on after a
// failure and answers the text of the last one, empty when all went.
std::string remove_tree(const std::string& path);

}  // namespace vm
