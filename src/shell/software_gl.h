#pragma once
// Without a GPU render node every GL context is Mesa's software renderer,
// whose driver loads LLVM: tens of MiB in each process that opens it. WebKit
// paints the pages on the CPU then anyway, so the shell's own process stays
// away from GL altogether; only the web process keeps the EGL display it
// cannot run without.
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

}  // namespace vm
