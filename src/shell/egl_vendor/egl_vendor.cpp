// An EGL vendor for libglvnd that offers one display and no GL at all, loaded
// into the web process when the machine has no GPU render node. WebKit then
// paints every page on the CPU but still wants an EGL display before it
// starts; Mesa's software driver would bring LLVM and its rasteriser threads
// into the process for nothing (~20 MiB of private memory). Contexts and
// surfaces are refused with the usual EGL errors, as a driver without
// configurations would.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <glvnd/libeglabi.h>

#include <cstring>

namespace {

// Handed over once by libglvnd; used to report errors on the calling thread.
const __EGLapiExports* g_exports = nullptr;

// Only its address is used: a unique non-null pointer handed out as the one display.
constexpr char kDisplayTag = 0;

// The cast only fits the EGLDisplay type; in this vendor the pointer is only compared, by ours().
EGLDisplay the_display() { return const_cast<char*>(&kDisplayTag); }

// Records the error through the exports from __egl_Main, so it relies on g_exports having been set
// there, and returns EGL_FALSE.
EGLBoolean fail(EGLint error) {
  g_exports->setEGLError(error);
  return EGL_FALSE;
}

// The same for calls returning a handle or pointer: `none` is that call's failure value, e.g.
// EGL_NO_CONTEXT.
template <typename T>
T fail_with(EGLint error, T none) {
  g_exports->setEGLError(error);
  return none;
}

bool ours(EGLDisplay d) { return d == the_display(); }

// libglvnd keeps the last error of a call that set one; one that did not
// leaves nothing to report.
EGLint get_error() { return EGL_SUCCESS; }

// Reports version 1.5, matching query_string; null out-pointers are skipped.
EGLBoolean initialize(EGLDisplay d, EGLint* major, EGLint* minor) {
  if (!ours(d)) return fail(EGL_BAD_DISPLAY);
  if (major) *major = 1;
  if (minor) *minor = 5;
  return EGL_TRUE;
}

EGLBoolean terminate(EGLDisplay d) { return ours(d) ? EGL_TRUE : fail(EGL_BAD_DISPLAY); }

// The extension list is empty; an unknown name sets EGL_BAD_PARAMETER and returns null.
const char* query_string(EGLDisplay d, EGLint name) {
  if (!ours(d)) return fail_with<const char*>(EGL_BAD_DISPLAY, nullptr);
  switch (name) {
    case EGL_VENDOR: return "Velmora (no GL)";
    case EGL_VERSION: return "1.5";
    case EGL_EXTENSIONS: return "";
    case EGL_CLIENT_APIS: return "OpenGL_ES";
    default: return fail_with<const char*>(EGL_BAD_PARAMETER, nullptr);
  }
}

// Shared by get_configs and choose_config: the count is always zero and the config array is never
// written, so callers find nothing to build contexts or surfaces from.
EGLBoolean no_configs(EGLDisplay d, EGLint* count) {
  if (!ours(d)) return fail(EGL_BAD_DISPLAY);
  if (!count) return fail(EGL_BAD_PARAMETER);
  *count = 0;
  return EGL_TRUE;
}

EGLBoolean get_configs(EGLDisplay d, EGLConfig*, EGLint, EGLint* count) { return no_configs(d, count); }

EGLBoolean choose_config(EGLDisplay d, const EGLint*, EGLConfig*, EGLint, EGLint* count) {
  return no_configs(d, count);
}

// With no configs, any config handle is bad, whatever the display.
EGLBoolean get_config_attrib(EGLDisplay, EGLConfig, EGLint, EGLint*) { return fail(EGL_BAD_CONFIG); }

// A foreign display reports EGL_BAD_DISPLAY; ours reports EGL_BAD_CONFIG, as no config can be
// valid.
EGLContext create_context(EGLDisplay d, EGLConfig, EGLContext, const EGLint*) {
  return fail_with(ours(d) ? EGL_BAD_CONFIG : EGL_BAD_DISPLAY, EGL_NO_CONTEXT);
}

// No context is ever created, so every context handle is bad.
EGLBoolean destroy_context(EGLDisplay, EGLContext) { return fail(EGL_BAD_CONTEXT); }

EGLBoolean query_context(EGLDisplay, EGLContext, EGLint, EGLint*) { return fail(EGL_BAD_CONTEXT); }

// Any other combination fails, since nothing can be made current.
EGLBoolean make_current(EGLDisplay, EGLSurface draw, EGLSurface read, EGLContext ctx) {
  // Releasing the current context is all there is to do.
  if (draw == EGL_NO_SURFACE && read == EGL_NO_SURFACE && ctx == EGL_NO_CONTEXT) return EGL_TRUE;
  return fail(EGL_BAD_CONTEXT);
}

// Every surface creation fails with EGL_BAD_CONFIG, as no config passed in can be one this vendor
// handed out.
EGLSurface create_window_surface(EGLDisplay, EGLConfig, EGLNativeWindowType, const EGLint*) {
  return fail_with(EGL_BAD_CONFIG, EGL_NO_SURFACE);
}
EGLSurface create_pbuffer_surface(EGLDisplay, EGLConfig, const EGLint*) {
  return fail_with(EGL_BAD_CONFIG, EGL_NO_SURFACE);
}
EGLSurface create_pixmap_surface(EGLDisplay, EGLConfig, EGLNativePixmapType, const EGLint*) {
  return fail_with(EGL_BAD_CONFIG, EGL_NO_SURFACE);
}
EGLSurface create_platform_window_surface(EGLDisplay, EGLConfig, void*, const EGLAttrib*) {
  return fail_with(EGL_BAD_CONFIG, EGL_NO_SURFACE);
}
EGLSurface create_platform_pixmap_surface(EGLDisplay, EGLConfig, void*, const EGLAttrib*) {
  return fail_with(EGL_BAD_CONFIG, EGL_NO_SURFACE);
}
EGLSurface create_pbuffer_from_client_buffer(EGLDisplay, EGLenum, EGLClientBuffer, EGLConfig, const EGLint*) {
  return fail_with(EGL_BAD_CONFIG, EGL_NO_SURFACE);
}

// No surface ever exists, so every operation on one reports EGL_BAD_SURFACE.
EGLBoolean destroy_surface(EGLDisplay, EGLSurface) { return fail(EGL_BAD_SURFACE); }
EGLBoolean query_surface(EGLDisplay, EGLSurface, EGLint, EGLint*) { return fail(EGL_BAD_SURFACE); }
EGLBoolean surface_attrib(EGLDisplay, EGLSurface, EGLint, EGLint) { return fail(EGL_BAD_SURFACE); }
EGLBoolean tex_image(EGLDisplay, EGLSurface, EGLint) { return fail(EGL_BAD_SURFACE); }
EGLBoolean swap_buffers(EGLDisplay, EGLSurface) { return fail(EGL_BAD_SURFACE); }
EGLBoolean copy_buffers(EGLDisplay, EGLSurface, EGLNativePixmapType) { return fail(EGL_BAD_SURFACE); }
// No surface is ever current.
EGLBoolean swap_interval(EGLDisplay, EGLint) { return fail(EGL_BAD_SURFACE); }

// Both GL APIs are accepted although nothing can be drawn; any other API is refused.
bool known_api(EGLenum api) { return api == EGL_OPENGL_ES_API || api == EGL_OPENGL_API; }

EGLBoolean bind_api(EGLenum api) { return known_api(api) ? EGL_TRUE : fail(EGL_BAD_PARAMETER); }
// Always reports OpenGL ES; bind_api keeps no state.
EGLenum query_api() { return EGL_OPENGL_ES_API; }
// With no context there is no pending work, so each wait succeeds at once.
EGLBoolean nothing_to_wait_for() { return EGL_TRUE; }
EGLBoolean wait_native(EGLint) { return EGL_TRUE; }
EGLBoolean release_thread() { return EGL_TRUE; }

// Sync and image creation fail with EGL_BAD_MATCH; as none is ever made, every handle given to the
// other sync and image calls is bad.
EGLSync create_sync(EGLDisplay, EGLenum, const EGLAttrib*) { return fail_with(EGL_BAD_MATCH, EGL_NO_SYNC); }
EGLBoolean destroy_sync(EGLDisplay, EGLSync) { return fail(EGL_BAD_PARAMETER); }
EGLint client_wait_sync(EGLDisplay, EGLSync, EGLint, EGLTime) { return fail(EGL_BAD_PARAMETER); }
EGLBoolean get_sync_attrib(EGLDisplay, EGLSync, EGLint, EGLAttrib*) { return fail(EGL_BAD_PARAMETER); }
EGLBoolean wait_sync(EGLDisplay, EGLSync, EGLint) { return fail(EGL_BAD_PARAMETER); }
EGLImage create_image(EGLDisplay, EGLContext, EGLenum, EGLClientBuffer, const EGLAttrib*) {
  return fail_with(EGL_BAD_MATCH, EGL_NO_IMAGE);
}
EGLBoolean destroy_image(EGLDisplay, EGLImage) { return fail(EGL_BAD_PARAMETER); }

// Declared ahead so the table can list it; defined after the table, which it searches.
void* get_proc_address(const char* name);

// One exported EGL function name and the vendor function that implements it.
struct Entry {
  const char* name;
  void* fn;
};

// Casts each function to void*; a caller must cast back to the matching EGL signature before
// calling.
#define VM_EGL(name, fn) \
  Entry { name, reinterpret_cast<void*>(&fn) }
// eglBindTexImage and eglReleaseTexImage share tex_image, and eglWaitClient and eglWaitGL share
// nothing_to_wait_for, because their signatures and answers match.
const Entry kEntries[] = {
    VM_EGL("eglGetError", get_error),
    VM_EGL("eglInitialize", initialize),
    VM_EGL("eglTerminate", terminate),
    VM_EGL("eglQueryString", query_string),
    VM_EGL("eglGetConfigs", get_configs),
    VM_EGL("eglChooseConfig", choose_config),
    VM_EGL("eglGetConfigAttrib", get_config_attrib),
    VM_EGL("eglCreateContext", create_context),
    VM_EGL("eglDestroyContext", destroy_context),
    VM_EGL("eglQueryContext", query_context),
    VM_EGL("eglMakeCurrent", make_current),
    VM_EGL("eglCreateWindowSurface", create_window_surface),
    VM_EGL("eglCreatePbufferSurface", create_pbuffer_surface),
    VM_EGL("eglCreatePixmapSurface", create_pixmap_surface),
    VM_EGL("eglCreatePlatformWindowSurface", create_platform_window_surface),
    VM_EGL("eglCreatePlatformPixmapSurface", create_platform_pixmap_surface),
    VM_EGL("eglCreatePbufferFromClientBuffer", create_pbuffer_from_client_buffer),
    VM_EGL("eglDestroySurface", destroy_surface),
    VM_EGL("eglQuerySurface", query_surface),
    VM_EGL("eglSurfaceAttrib", surface_attrib),
    VM_EGL("eglBindTexImage", tex_image),
    VM_EGL("eglReleaseTexImage", tex_image),
    VM_EGL("eglSwapBuffers", swap_buffers),
    VM_EGL("eglCopyBuffers", copy_buffers),
    VM_EGL("eglSwapInterval", swap_interval),
    VM_EGL("eglBindAPI", bind_api),
    VM_EGL("eglQueryAPI", query_api),
    VM_EGL("eglWaitClient", nothing_to_wait_for),
    VM_EGL("eglWaitGL", nothing_to_wait_for),
    VM_EGL("eglWaitNative", wait_native),
    VM_EGL("eglReleaseThread", release_thread),
    VM_EGL("eglCreateSync", create_sync),
    VM_EGL("eglDestroySync", destroy_sync),
    VM_EGL("eglClientWaitSync", client_wait_sync),
    VM_EGL("eglGetSyncAttrib", get_sync_attrib),
    VM_EGL("eglWaitSync", wait_sync),
    VM_EGL("eglCreateImage", create_image),
    VM_EGL("eglDestroyImage", destroy_image),
    VM_EGL("eglGetProcAddress", get_proc_address),
};
#undef VM_EGL

// Linear search by exact name; a name missing from the table, such as any extension function,
// gives null.
void* get_proc_address(const char* name) {
  for (const Entry& e : kEntries)
    if (std::strcmp(e.name, name) == 0) return e.fn;
  return nullptr;
}

// Only the display WebKit asks for when it paints on the CPU (surfaceless),
// and the default one; a display of a window system is not ours to give.
EGLDisplay get_platform_display(EGLenum platform, void*, const EGLAttrib*) {
  // EGL_NONE stands for the default display; any other platform gets EGL_NO_DISPLAY.
  if (platform == EGL_PLATFORM_SURFACELESS_MESA || platform == EGL_NONE) return the_display();
  return EGL_NO_DISPLAY;
}

// Accepts the same APIs as bind_api.
EGLBoolean supports_api(EGLenum api) { return known_api(api) ? EGL_TRUE : EGL_FALSE; }

// Advertises the platform base and the surfaceless platform, the one get_platform_display accepts;
// any other string is null.
const char* vendor_string(int name) {
  return name == __EGL_VENDOR_STRING_PLATFORM_EXTENSIONS ? "EGL_EXT_platform_base EGL_MESA_platform_surfaceless"
                                                         : nullptr;
}

// No display extensions, so nothing for libglvnd to dispatch.
void* dispatch_address(const char*) { return nullptr; }
// Nothing is dispatched, so there is no index to keep.
void set_dispatch_index(const char*, int) {}

}  // namespace

// The entry point libglvnd looks up by name: it rejects another major ABI version, keeps the
// exports for error reporting and installs the callbacks; the vendor info is unused.
extern "C" __attribute__((visibility("default"))) EGLBoolean __egl_Main(uint32_t version,
                                                                        const __EGLapiExports* exports,
                                                                        __EGLvendorInfo*, __EGLapiImports* imports) {
  // Returning before touching imports leaves no callback installed from this vendor.
  if (EGL_VENDOR_ABI_GET_MAJOR_VERSION(version) != EGL_VENDOR_ABI_MAJOR_VERSION) return EGL_FALSE;
  g_exports = exports;
  imports->getPlatformDisplay = get_platform_display;
  imports->getSupportsAPI = supports_api;
  imports->getVendorString = vendor_string;
  imports->getProcAddress = get_proc_address;
  imports->getDispatchAddress = dispatch_address;
  imports->setDispatchIndex = set_dispatch_index;
  return EGL_TRUE;
}
