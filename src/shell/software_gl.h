#pragma once
// Without a GPU render node every GL context is Mesa's software renderer,
// whose driver loads LLVM: tens of MiB in each process that opens it. WebKit
// paints the pages on the CPU then anyway, so the shell's own process stays
// away from GL altogether, and the web process gets the EGL display it cannot
// start without from a vendor of our own that offers no GL (egl_vendor/).
#include <optional>
#include <string>

#include "shell/env_default.h"

namespace vm {

// Whether this machine has a GPU render node (/dev/dri/renderD*).
bool has_render_node();

// Main thread, before gtk_init: without a render node, GDK is asked to set up
// no GL visuals, and WebKit is told to paint without compositing. Returns
// whether the machine renders in software.
bool prepare_software_rendering();

// Main thread, after gtk_init and before the first web view loads anything:
// undoes what only the start needed (the GDK request must not reach the
// programs we launch) and, when rendering in software, leaves this process
// without an EGL display so WebKit's side here never loads the GL driver.
void finish_software_rendering(bool software);

// The EGL vendor file for the web process when rendering in software: the
// one beside `program` when it and its library are there, else empty (the
// web process then loads Mesa's driver, as it would without us).
std::string software_egl_vendor(bool software, const std::string& program);

// While alive, a web process started by this thread gets the EGL vendor and
// no GDK GL (GDK would load Mesa through GLX); programs started later do not.
// What the user set is left alone; an empty vendor changes nothing. WebKit
// starts the web process inside the first page load; one started again
// after a crash runs without it.
class WebProcessGl {
 public:
  explicit WebProcessGl(const std::string& vendor);

 private:
  std::optional<EnvDefault> vendor_;
  std::optional<EnvDefault> gdkGl_;
};

}  // namespace vm
