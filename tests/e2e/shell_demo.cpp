// A stand-in for the program, used by the end-to-end tests of the desktop
// shell: it runs the real shell with a handful of test commands.
#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/records/json_writer.h"
#include "core/util/runtime.h"
#include "shell/shell_app.h"

using namespace vm;

namespace {

// Builds a JSON object keyed by window label, giving existence, visibility, the outer rectangle
// (null when outer_rect returns none) and the scale. The label nope is queried too, so a test sees
// what the shell reports for an unknown label.
std::string window_state(Shell& shell) {
  JsonOut out;
  out.begin_object();
  for (const char* label : {"main", "panel", "ball", "nope"}) {
    out.key(label).begin_object();
    out.field("exists", shell.window_exists(label));
    out.field("visible", shell.is_visible(label));
    out.key("rect");
    if (auto r = shell.outer_rect(label)) {
      out.begin_array().value(r->x).value(r->y).value(r->w).value(r->h).end_array();
    } else {
      out.null();
    }
    out.field("scale", shell.scale_factor(label));
    out.end_object();
  }
  out.end_object();
  return out.take();
}

// Returns the string at key in the arguments, or an empty string when the arguments are not an
// object or the value is missing or not a string.
std::string text_arg(const InvokeMessage& m, const char* key) {
  if (m.args.is_object() && m.args.contains(key) && m.args[key].is_string()) return m.args[key].get<std::string>();
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  ShellStart start = create_shell(argc, argv);
  if (!start.host) return start.exitCode;
  Shell& shell = start.host->shell();
  bool hidden = false;
  // With --hidden among the launch arguments, setup leaves the main window unshown.
  for (const auto& a : shell.launch_args())
    if (a == "--hidden") hidden = true;

  // Closing a window only hides it, and the panel also hides when it loses focus.
  shell.set_window_event_handler([&shell](const std::string& label, WindowEvent ev) {
    if (ev == WindowEvent::CloseRequested) shell.hide(label);
    if (ev == WindowEvent::FocusLost && label == "panel") shell.hide("panel");
  });
  // Every menu choice is broadcast as a JSON string in a menu event before quit ends the program
  // with code 0.
  shell.set_menu_handler([&shell](const std::string& id) {
    shell.emit_all("menu", fmt::format("\"{}\"", id));
    if (id == "quit") shell.exit(0);
  });

  ShellHooks hooks;
  hooks.onSetup = [hidden](Shell& s) -> Status {
    if (!hidden) {
      s.show("main");
      s.focus("main");
    }
    return {};
  };
  // A second launch shows and focuses the main window.
  hooks.onSecondInstance = [&shell](const std::vector<std::string>&) {
    shell.show("main");
    shell.focus("main");
  };
  // Commands are matched by name. Each handled command answers through m.respond and returns true,
  // and any other name returns false.
  hooks.onInvoke = [&shell](InvokeMessage& m) -> bool {
    if (m.cmd == "ping") {
      JsonOut out;
      out.begin_object()
          .field("pong", true)
          .field("label", m.label)
          .key("args")
          .raw(m.args.is_null() ? "null" : m.args.dump());
      out.end_object();
      m.respond.ok(out.take());
      return true;
    }
    if (m.cmd == "ping_later") {  // answered from a worker thread
      // The responder is copied into the task by the capture, so the answer can be sent after this
      // handler has returned.
      spawn_worker([r = m.respond] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        r.ok("\"later\"");
      });
      return true;
    }
    if (m.cmd == "fail") {
      m.respond.error("出错了：" + text_arg(m, "why"));
      return true;
    }
    if (m.cmd == "window_state") {
      m.respond.ok(window_state(shell));
      return true;
    }
    if (m.cmd == "show" || m.cmd == "hide" || m.cmd == "focus") {
      std::string label = text_arg(m, "label");
      if (m.cmd == "focus") shell.focus(label);
      else m.cmd == "show" ? shell.show(label) : shell.hide(label);
      m.respond.ok("null");
      return true;
    }
    if (m.cmd == "calls_from_thread") {
      // The main loop is held up here while a worker uses the shell: any
      // call that waited for the main thread would never come back.
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
      std::string seen;
      std::thread([&] {
        shell.show("ball");
        shell.set_position("ball", 120, 140);
        shell.set_size("ball", 80, 80);
        bool visible = shell.is_visible("ball");
        auto rect = shell.outer_rect("ball");
        auto mons = shell.monitors();
        auto at = shell.monitor_at(10, 10);
        auto outside = shell.monitor_at(-100000, -100000);
        shell.cursor_position();
        shell.left_button_down();
        shell.emit_all("from-thread", "1");
        shell.emit_to("ball", "from-thread", "2");
        shell.focus("main");
        shell.unminimize("main");
        shell.tray_set_title("main", "x");
        shell.run_on_main([] {});
        shell.hide("ball");
        std::lock_guard lock(mu);
        seen = fmt::format("{{\"visible\":{},\"rect\":[{},{},{},{}],\"monitors\":{},\"at\":{},\"outside\":{}}}",
                           visible, rect ? rect->x : -1, rect ? rect->y : -1, rect ? rect->w : -1, rect ? rect->h : -1,
                           mons.size(), at.has_value(), outside.has_value());
        done = true;
        cv.notify_all();
      }).detach();
      // Waits up to 10 seconds for the worker. The JSON it built reports what the calls returned,
      // with -1 standing in each rectangle field when there is none.
      std::unique_lock lock(mu);
      if (cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; })) {
        m.respond.ok(seen);
      } else {
        m.respond.error("a shell call waited for the main thread");
        lock.release();  // the worker still holds references; end the test run
        // _Exit ends the process at once without running destructors, so nothing on this stack is
        // torn down while the detached thread still refers to it.
        std::_Exit(3);
      }
      return true;
    }
    if (m.cmd == "move") {
      // x and y default to 0 when absent, and the Status from set_position decides between an ok
      // reply and an error reply.
      Status st = shell.set_position(text_arg(m, "label"), m.args.value("x", 0), m.args.value("y", 0));
      st ? m.respond.ok("null") : m.respond.error(st.error());
      return true;
    }
    if (m.cmd == "emit") {  // {event, payload, to?}
      std::string to = text_arg(m, "to");
      // The payload is forwarded as its JSON text, and a missing payload sends null. An empty or
      // missing to broadcasts the event to every window.
      std::string payload = m.args.contains("payload") ? m.args["payload"].dump() : "null";
      to.empty() ? shell.emit_all(text_arg(m, "event"), payload) : shell.emit_to(to, text_arg(m, "event"), payload);
      m.respond.ok("null");
      return true;
    }
    if (m.cmd == "tray") {
      // A 16 by 16 RGBA image takes 1024 bytes, each set to 200.
      TraySpec tray;
      tray.id = "main";
      tray.image.width = tray.image.height = 16;
      tray.image.rgba.assign(16 * 16 * 4, 200);
      tray.title = "CPU 5%";
      tray.menu = {{"open", "打开主窗口"}, MenuItem::separator(), {"quit", "退出"}};
      Status st = shell.tray_create(tray);
      st ? m.respond.ok("null") : m.respond.error(st.error());
      return true;
    }
    if (m.cmd == "tray_image") {
      TrayImage img;
      img.width = img.height = 8;
      img.rgba.assign(8 * 8 * 4, 90);
      Status st = shell.tray_set_image("main", img);
      st ? m.respond.ok("null") : m.respond.error(st.error());
      return true;
    }
    if (m.cmd == "popup") {
      // The menu is shown for the calling window's label, with a separator between two entries and
      // the third field of the second entry set to false.
      Status st = shell.popup_menu(m.label, {{"one", "一"}, MenuItem::separator(), {"two", "二", false}});
      st ? m.respond.ok("null") : m.respond.error(st.error());
      return true;
    }
    if (m.cmd == "notify") {
      // notify runs on a detached thread, so the handler returns before the answer is sent. The
      // reply is the integer value of the NotifyResponse that notify returns.
      std::thread([&shell, r = m.respond, title = text_arg(m, "title")] {
        NotifyResponse res = shell.notify(title, "正文", false);
        r.ok(fmt::format("{}", static_cast<int>(res)));
      }).detach();
      return true;
    }
    if (m.cmd == "autostart") {
      // enabled is read only from an object argument and defaults to false. The reply is the state
      // read back afterwards, and it is false when that state cannot be read.
      bool on = m.args.is_object() && m.args.value("enabled", false);
      Status st = shell.set_autostart(on);
      auto now = shell.autostart_enabled();
      if (!st) m.respond.error(st.error());
      else m.respond.ok(now && *now ? "true" : "false");
      return true;
    }
    return false;
  };
  return start.host->run(hooks);
}
