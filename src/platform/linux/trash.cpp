// The freedesktop Trash through GIO, in process: the file goes to the Trash
// folder of its own filesystem with a .trashinfo beside it, so the file
// manager can put it back.
#include "platform/trash.h"

#include <gio/gio.h>

namespace vm {

std::vector<bool> trash_paths(const std::vector<std::string>& paths) {
  std::vector<bool> out;
  out.reserve(paths.size());
  for (const std::string& p : paths) {
    if (p.empty()) {
      out.push_back(false);
      continue;
    }
    GFile* f = g_file_new_for_path(p.c_str());
    GError* error = nullptr;
    bool ok = g_file_trash(f, nullptr, &error);
    if (error) g_error_free(error);
    g_object_unref(f);
    out.push_back(ok);
  }
  return out;
}

}  // namespace vm
