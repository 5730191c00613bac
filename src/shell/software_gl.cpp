#include "shell/software_gl.h"

#include <dlfcn.h>
#include <glib.h>
#include <unistd.h>

namespace vm {
namespace {

bool g_setGdkGl = false;

}  // namespace

bool has_render_node() {
  GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dir))
    if (g_str_has_prefix(name, "renderD")) found = true;
  g_dir_close(dir);
  return found;
}

bool prepare_software_rendering() {
  if (has_render_node()) return false;
  g_setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", FALSE);
  // GDK reads this once when it opens the display.
  if (!g_getenv("GDK_GL")) {
    g_setenv("GDK_GL", "disable", TRUE);
    g_setGdkGl = true;
  }
  return true;
}

void finish_software_rendering(bool software) {
  if (g_setGdkGl) {
    g_unsetenv("GDK_GL");
    g_setGdkGl = false;
  }
  if (!software || g_getenv("__EGL_VENDOR_LIBRARY_FILENAMES")) return;
  // libglvnd reads its list of GL drivers once, at the first EGL call of the
  // process. Made with an empty list, that call leaves this process (and only
  // it: the variable is gone before any web process starts) without EGL, and
  // WebKit falls back to taking the pages' pixels through shared memory.
  using QueryString = const char* (*)(void*, int);
  auto query = reinterpret_cast<QueryString>(dlsym(RTLD_DEFAULT, "eglQueryString"));
  if (!query) return;
  set_env_shared("__EGL_VENDOR_LIBRARY_FILENAMES", "/dev/null");
  constexpr int kEglExtensions = 0x3055;
  query(nullptr, kEglExtensions);
  g_unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
}

std::string software_egl_vendor(bool software, const std::string& program) {
  if (!software || program.empty()) return {};
  gchar* dir = g_path_get_dirname(program.c_str());
  std::string folder = dir;
  g_free(dir);
  std::string vendor = folder + "/velmora-egl.json";
  if (access(vendor.c_str(), R_OK) != 0 || access((folder + "/libvelmora-egl.so").c_str(), R_OK) != 0) return {};
  return vendor;
}

WebProcessGl::WebProcessGl(const std::string& vendor) {
  if (vendor.empty()) return;
  vendor_.emplace("__EGL_VENDOR_LIBRARY_FILENAMES", vendor.c_str());
  gdkGl_.emplace("GDK_GL", "disable");
}

}  // namespace vm
