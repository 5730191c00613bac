/*
 * Does the junk file-system work with POSIX calls. tree_allocated_size sums allocated blocks,
 * find_node_modules searches the project roots for node_modules folders, project_newest dates a
 * project by its stamp files, and remove_tree deletes a tree. The first two walk with an explicit
 * stack, while remove_tree recurses. Entries are stat-ed relative to the open folder's descriptor
 * with AT_SYMLINK_NOFOLLOW.
 */
#include "storage/junk/junk_fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include "platform/system.h"

namespace vm {
namespace {

const char* const kSkipDirNames[] = {"Library", "Pods", "build", "dist", "target", "vendor", ".git", "DerivedData"};
const char* const kProjectStamps[] = {"package.json",
                                      "pnpm-lock.yaml",
                                      "package-lock.json",
                                      "yarn.lock",
                                      "node_modules/.modules.yaml",
                                      "node_modules/.package-lock.json",
                                      "node_modules"};

// True only for "." and "..", which readdir lists in every folder and which would make a walk
// revisit folders.
bool dot_or_dotdot(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

std::string join(const std::string& dir, const char* name) {
  std::string p = dir;
  // A slash is added only when missing, so "/" joined with "a" gives "/a".
  if (p.empty() || p.back() != '/') p += '/';
  p += name;
  return p;
}

DIR* open_dir(const std::string& path) {
  // With O_NOFOLLOW the open fails on a symlink, so a link standing where a folder was is not
  // entered.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* d = ::fdopendir(fd);
  if (!d) ::close(fd);
  return d;
}

}  // namespace

uint64_t tree_allocated_size(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  // st_blocks counts 512-byte units, so this is space on disk rather than file length; a sparse
  // file counts less.
  uint64_t total = uint64_t(st.st_blocks) * 512;
  if (!S_ISDIR(st.st_mode)) return total;
  // Only files with two or more links are remembered, so a hard-linked file adds its blocks once
  // no matter how many of its names lie in the tree.
  std::set<std::pair<dev_t, ino_t>> linked;
  std::vector<std::string> stack{path};
  while (!stack.empty()) {
    std::string dir = std::move(stack.back());
    stack.pop_back();
    DIR* d = open_dir(dir);
    // An unreadable folder is skipped; its own blocks were already added from its parent's entry.
    if (!d) continue;
    int fd = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
      if (dot_or_dotdot(e->d_name)) continue;
      struct stat s;
      if (::fstatat(fd, e->d_name, &s, AT_SYMLINK_NOFOLLOW) != 0) continue;
      uint64_t bytes = uint64_t(s.st_blocks) * 512;
      if (S_ISDIR(s.st_mode)) {
        total += bytes;
        stack.push_back(join(dir, e->d_name));
      } else if (s.st_nlink < 2 || linked.insert({s.st_dev, s.st_ino}).second) {
        total += bytes;
      }
    }
    ::closedir(d);
  }
  return total;
}

const std::vector<std::string>& project_roots() {
  static const std::vector<std::string> roots = {"Public/work", "Projects",  "Developer",        "code",   "Code",
                                                 "src",         "workspace", "Documents/GitHub", "Desktop"};
  return roots;
}

std::vector<std::string> find_node_modules(const std::string& home) {
  std::vector<std::string> found;
  // Each entry is a folder and its depth below its root, with roots at 0.
  std::vector<std::pair<std::string, int>> stack;
  for (const std::string& r : project_roots()) {
    std::string p = join(home, r.c_str());
    struct stat st;
    if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) stack.emplace_back(p, 0);
  }
  // Device and inode pairs of folders already listed, so a root that links to or lies inside
  // another root is walked once.
  std::set<std::pair<dev_t, ino_t>> listed;
  while (!stack.empty()) {
    auto [dir, depth] = std::move(stack.back());
    stack.pop_back();
    // Roots may be symlinks to folders; below them nothing is followed.
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (depth > 0 ? O_NOFOLLOW : 0));
    if (fd < 0) continue;
    struct stat self;
    if (::fstat(fd, &self) != 0 || !listed.insert({self.st_dev, self.st_ino}).second) {
      ::close(fd);
      continue;
    }
    DIR* d = ::fdopendir(fd);
    if (!d) {
      ::close(fd);
      continue;
    }
    while (dirent* e = ::readdir(d)) {
      if (dot_or_dotdot(e->d_name)) continue;
      // d_type avoids a stat per entry; a symlink reports DT_LNK and is never entered, and only
      // DT_UNKNOWN needs the fstatat.
      bool isDir = e->d_type == DT_DIR;
      if (e->d_type == DT_UNKNOWN) {
        struct stat s;
        if (::fstatat(fd, e->d_name, &s, AT_SYMLINK_NOFOLLOW) != 0) continue;
        isDir = S_ISDIR(s.st_mode);
      }
      if (!isDir) continue;
      // node_modules is recorded but never entered, so node_modules folders nested inside it are
      // not reported separately.
      if (std::strcmp(e->d_name, "node_modules") == 0) {
        found.push_back(join(dir, e->d_name));
        continue;
      }
      // Folders at depth 6 are still listed but their subfolders are not pushed; e.g.
      // root/a1/…/a6/node_modules is found, root/a1/…/a7/node_modules is not.
      if (depth >= 6 || e->d_name[0] == '.') continue;
      bool skip = false;
      for (const char* s : kSkipDirNames) skip = skip || std::strcmp(e->d_name, s) == 0;
      if (!skip) stack.emplace_back(join(dir, e->d_name), depth + 1);
    }
    ::closedir(d);
  }
  return found;
}

uint64_t project_newest(const std::string& project) {
  uint64_t newest = 0;
  for (const char* stamp : kProjectStamps) {
    struct stat st;
    // stat follows symlinks here; a missing stamp or a negative time is skipped rather than
    // failing the project.
    if (::stat(join(project, stamp).c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) continue;
    newest = std::max<uint64_t>(newest, uint64_t(st.st_mtim.tv_sec));
  }
  return newest;
}

std::string remove_tree(const std::string& path) {
  std::string last;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return os_error_text(errno);
  if (S_ISDIR(st.st_mode)) {
    DIR* d = open_dir(path);
    if (!d) {
      last = os_error_text(errno);
    } else {
      int fd = ::dirfd(d);
      std::vector<std::string> subdirs;
      // Subfolders are gathered and removed after closedir, so the recursion does not hold a
      // parent's directory stream open while descending.
      while (dirent* e = ::readdir(d)) {
        if (dot_or_dotdot(e->d_name)) continue;
        struct stat s;
        if (::fstatat(fd, e->d_name, &s, AT_SYMLINK_NOFOLLOW) != 0) {
          last = os_error_text(errno);
          continue;
        }
        // A symlink to a folder is not S_ISDIR without following, so it is unlinked and its target
        // is left in place.
        if (S_ISDIR(s.st_mode)) {
          subdirs.push_back(join(path, e->d_name));
        } else if (::unlinkat(fd, e->d_name, 0) != 0) {
          last = os_error_text(errno);
        }
      }
      ::closedir(d);
      for (const std::string& sub : subdirs) {
        std::string e = remove_tree(sub);
        if (!e.empty()) last = std::move(e);
      }
    }
    // rmdir is tried even after earlier failures; its error is kept only when nothing else failed,
    // so an earlier cause is not overwritten.
    if (::rmdir(path.c_str()) != 0 && last.empty()) last = os_error_text(errno);
  } else if (::unlink(path.c_str()) != 0) {
    last = os_error_text(errno);
  }
  return last;
}

}  // namespace vm
