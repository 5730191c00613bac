/*
 * Tests the software rendering set-up in three parts. It checks when a vendor file is offered for
 * a program path, and that WebProcessGl sets the EGL vendor list and GDK_GL only while it lives,
 * keeping the user's own values. When a vendor file is built, it also checks that the system
 * libEGL loads it and gives a surfaceless display without GL. That last check runs in a forked
 * child and reports its first failed step as the exit status.
 */
#include "shell/software_gl.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

#include "env_pair_cases.h"

namespace vm {
namespace {

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/velmora-gl-XXXXXX";
    path = mkdtemp(tmpl);
  }
  // Removes only the two files the tests create, so rmdir succeeds only when nothing else was left
  // in the folder.
  ~TempDir() {
    std::remove((path + "/velmora-egl.json").c_str());
    std::remove((path + "/libvelmora-egl.so").c_str());
    rmdir(path.c_str());
  }
  void touch(const char* name) const { std::ofstream(path + "/" + name) << "x"; }
};

TEST(SoftwareGl, VendorFileOnlyWhenBothFilesAreBesideTheProgram) {
  const struct {
    const char* name;
    bool software, json, library;
    bool found;
  } cases[] = {
      {"software, both there", true, true, true, true},
      {"a GPU renders", false, true, true, false},
      {"the library is missing", true, true, false, false},
      {"the vendor file is missing", true, false, true, false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.json) dir.touch("velmora-egl.json");
    if (c.library) dir.touch("libvelmora-egl.so");
    // Only the files beside the program path are looked at, and the program itself is never
    // created. An empty path gives an empty result.
    std::string got = software_egl_vendor(c.software, dir.path + "/velmora");
    EXPECT_EQ(got, c.found ? dir.path + "/velmora-egl.json" : "") << c.name;
  }
  EXPECT_EQ(software_egl_vendor(true, ""), "");
}

TEST(SoftwareGl, WebProcessEnvironmentOnlyWhileStartingIt) {
  // Each case's arg goes to WebProcessGl. An unset variable gets the vendor path or disable while
  // the object lives, a value set by the user is left as it was, and an empty arg changes nothing.
  expect_env_pair(
      {"__EGL_VENDOR_LIBRARY_FILENAMES", "GDK_GL"},
      {
          {"both set, then gone", "/x/velmora-egl.json", {nullptr, nullptr}, {"/x/velmora-egl.json", "disable"}},
          {"the user's vendor list stays",
           "/x/velmora-egl.json",
           {"/usr/share/mine.json", nullptr},
           {"/usr/share/mine.json", "disable"}},
          {"the user's GDK_GL stays", "/x/velmora-egl.json", {nullptr, "always"}, {"/x/velmora-egl.json", "always"}},
          {"no vendor: nothing changes", "", {nullptr, nullptr}, {"<unset>", "<unset>"}},
      },
      [](const EnvPairCase& c) { return std::make_unique<WebProcessGl>(c.arg); });
}

#ifdef VELMORA_EGL_VENDOR
// What WebKit's web process does with the vendor, through the system's
// libglvnd: a surfaceless display that initialises, and no GL behind it.
// Returns the first failed step (0: all passed). libglvnd reads its vendor
// list once per process, so this runs in a child of its own.
int check_vendor_in_this_process() {
  // The variable is set before libEGL is loaded, since the vendor list is read only once. Each
  // entry point is then resolved at run time through dlsym.
  g_setenv("__EGL_VENDOR_LIBRARY_FILENAMES", VELMORA_EGL_VENDOR, TRUE);
  void* lib = dlopen("libEGL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return 1;
  auto sym = [&](const char* name) { return dlsym(lib, name); };
  auto client = reinterpret_cast<const char* (*)(EGLDisplay, EGLint)>(sym("eglQueryString"));
  auto platformDisplay =
      reinterpret_cast<EGLDisplay (*)(EGLenum, void*, const EGLAttrib*)>(sym("eglGetPlatformDisplay"));
  auto init = reinterpret_cast<EGLBoolean (*)(EGLDisplay, EGLint*, EGLint*)>(sym("eglInitialize"));
  auto choose =
      reinterpret_cast<EGLBoolean (*)(EGLDisplay, const EGLint*, EGLConfig*, EGLint, EGLint*)>(sym("eglChooseConfig"));
  auto bindApi = reinterpret_cast<EGLBoolean (*)(EGLenum)>(sym("eglBindAPI"));
  auto createContext =
      reinterpret_cast<EGLContext (*)(EGLDisplay, EGLConfig, EGLContext, const EGLint*)>(sym("eglCreateContext"));
  auto makeCurrent =
      reinterpret_cast<EGLBoolean (*)(EGLDisplay, EGLSurface, EGLSurface, EGLContext)>(sym("eglMakeCurrent"));
  auto getError = reinterpret_cast<EGLint (*)()>(sym("eglGetError"));
  auto terminate = reinterpret_cast<EGLBoolean (*)(EGLDisplay)>(sym("eglTerminate"));
  if (!client || !platformDisplay || !init || !choose || !bindApi || !createContext || !makeCurrent || !getError ||
      !terminate)
    return 2;

  const char* ext = client(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (!ext || !strstr(ext, "EGL_MESA_platform_surfaceless")) return 3;
  EGLDisplay dpy = platformDisplay(EGL_PLATFORM_SURFACELESS_MESA, nullptr, nullptr);
  if (dpy == EGL_NO_DISPLAY) return 4;
  EGLint major = 0, minor = 0;
  // The display must report EGL 1.5 and then an empty display extension string.
  if (!init(dpy, &major, &minor) || major != 1 || minor != 5) return 5;
  const char* dpyExt = client(dpy, EGL_EXTENSIONS);
  if (!dpyExt || *dpyExt) return 6;
  EGLint count = -1;
  const EGLint attrs[] = {EGL_NONE};
  EGLConfig config = nullptr;
  // No configs exist, so creating a context must fail with EGL_BAD_CONFIG. eglGetError resets to
  // EGL_SUCCESS once it has been read, which the second call checks.
  if (!choose(dpy, attrs, &config, 1, &count) || count != 0) return 7;
  if (!bindApi(EGL_OPENGL_ES_API)) return 8;
  if (createContext(dpy, nullptr, EGL_NO_CONTEXT, nullptr) != EGL_NO_CONTEXT) return 9;
  if (getError() != EGL_BAD_CONFIG) return 10;
  if (getError() != EGL_SUCCESS) return 11;  // read once
  if (!makeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT)) return 12;
  // A window system's display belongs to a real driver.
  if (platformDisplay(EGL_PLATFORM_X11_KHR, nullptr, nullptr) != EGL_NO_DISPLAY) return 13;
  if (!terminate(dpy)) return 14;
  return 0;
}

TEST(SoftwareGl, VendorGivesTheWebProcessADisplayWithoutGl) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // _exit ends the child without running the parent's exit handlers or flushing buffered output.
  // The exit status is the failed step number, read only after WIFEXITED has ruled out a crash.
  if (pid == 0) _exit(check_vendor_in_this_process());
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "first failed step";
}
#endif

}  // namespace
}  // namespace vm
