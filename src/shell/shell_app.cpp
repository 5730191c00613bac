#include "shell/shell_app.h"

#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/system.h"
#include "shell/app_config.h"
#include "shell/gtk_shell.h"
#include "shell/main_thread.h"
#include "shell/single_instance.h"
#include "shell/software_gl.h"

extern "C" void velmora_register_resource(void);

namespace vm {
namespace {

class GtkHost final : public ShellHost {
 public:
  GtkHost(std::unique_ptr<GtkShell> shell, std::unique_ptr<InstanceGuard> guard)
      : shell_(std::move(shell)), guard_(std::move(guard)) {}

  Shell& shell() override { return *shell_; }

  int run(const ShellHooks& hooks) override {
    hooks_ = hooks;
    shell_->set_hooks(hooks_);
    // The setup hook runs once, before any other event of the loop.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        +[](gpointer p) -> gboolean {
          static_cast<GtkHost*>(p)->setup();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    gtk_main();
    return exitCode_;
  }

 private:
  void setup() {
    if (hooks_.onSetup) {
      Status st = hooks_.onSetup(*shell_);
      if (!st) {
        fprintf(stderr, "error while running the application: setup failed: %s\n", st.error().c_str());
        fflush(nullptr);
        _exit(1);
      }
    }
    if (guard_) {
      guard_->listen([this](std::vector<std::string> args) {
        if (hooks_.onSecondInstance) hooks_.onSecondInstance(args);
      });
    }
  }

  std::unique_ptr<GtkShell> shell_;
  std::unique_ptr<InstanceGuard> guard_;
  ShellHooks hooks_;
  int exitCode_ = 0;
};

struct ConfigJob {
  Result<AppConfig> result = err("not built");
};

void* build_config(void* p) {
  auto* job = static_cast<ConfigJob*>(p);
  GBytes* b = g_resources_lookup_data("/app/velmora/app.json", G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!b) {
    job->result = err("the configuration is missing from the program");
    return nullptr;
  }
  gsize n = 0;
  const char* d = static_cast<const char*>(g_bytes_get_data(b, &n));
  job->result = parse_app_config(std::string_view(d, n));
  g_bytes_unref(b);
  return nullptr;
}

std::string self_program(const char* argv0) {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n > 0) return std::string(buf, static_cast<size_t>(n));
  return argv0 ? argv0 : "velmora";
}

}  // namespace

const char* bundle_id() { return kBundleId; }

ShellStart create_shell(int argc, char** argv) {
  mark_main_thread();
  velmora_register_resource();
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

  bool automation = false;
  for (const auto& a : args)
    if (a == "--automation") automation = true;
  if (const char* e = g_getenv("VELMORA_AUTOMATION"); e && strcmp(e, "1") == 0) automation = true;
  if (!automation) {
    g_unsetenv("WEBKIT_INSPECTOR_SERVER");
    g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }
  // The ball and the panel need global pointer positions and window moves.
  g_setenv("GDK_BACKEND", "x11", FALSE);

  // The configuration is built on a thread with an 8 MiB stack.
  ConfigJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t th;
  if (pthread_create(&th, &attr, build_config, &job) != 0) {
    fprintf(stderr, "unable to create thread with 8MiB stack\n");
    return {nullptr, 101};
  }
  pthread_attr_destroy(&attr);
  pthread_join(th, nullptr);
  if (!job.result) {
    fprintf(stderr, "error while creating the application configuration: %s\n", job.result.error().c_str());
    return {nullptr, 101};
  }
  AppConfig cfg = std::move(*job.result);
  if (cfg.identifier != kBundleId) {
    fprintf(stderr, "error while creating the application configuration: identifier %s is not %s\n",
            cfg.identifier.c_str(), kBundleId);
    return {nullptr, 101};
  }

  ShellOptions opts;
  opts.args = args;
  opts.automation = automation;
  opts.dataDir = user_data_dir(cfg.identifier);  // empty: unknown, the core falls back to "."
  // The launcher's folder; GLib's only when no home is known at all (the
  // launcher then asked nobody and started this program).
  opts.runtimeDir = instance_dir();
  if (opts.runtimeDir.empty()) opts.runtimeDir = std::string(g_get_user_runtime_dir()) + "/" + cfg.identifier;
  // The login item starts the launcher when this program runs behind one.
  opts.program = launcher_for(self_program(argc > 0 ? argv[0] : nullptr));

  // A second launch needs no display: it hands over and ends. (The launcher
  // asked already; this catches two launches at once and a direct start.)
  InstanceClaim claim = claim_instance(opts.runtimeDir, args);
  if (claim.kind == InstanceClaim::Secondary) {
    if (!claim.error.empty()) fprintf(stderr, "velmora: %s\n", claim.error.c_str());
    return {nullptr, 0};
  }
  if (claim.kind == InstanceClaim::Unguarded)
    fprintf(stderr, "velmora: running without the single-instance guard: %s\n", claim.error.c_str());

  opts.config = std::move(cfg);
  bool software = prepare_software_rendering();
  if (!gtk_init_check(&argc, &argv)) {
    fprintf(stderr, "velmora: cannot open the display\n");
    return {nullptr, 1};
  }
  finish_software_rendering(software);
  opts.webEglVendor = software_egl_vendor(software, self_program(argc > 0 ? argv[0] : nullptr));
  auto shell = std::make_unique<GtkShell>(std::move(opts));
  Status st = shell->create_windows();
  if (!st) {
    fprintf(stderr, "velmora: %s\n", st.error().c_str());
    return {nullptr, 1};
  }
  return {std::make_unique<GtkHost>(std::move(shell), std::move(claim.guard)), 0};
}

}  // namespace vm
