// Notifications against a stand-in notification server on the session bus.
// Needs a private session bus (run under dbus-run-session); skipped without
// one, or when a real notification server already holds the name.
#include "shell/notifier.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vm {
namespace {

// Introspection data for the standard notification interface. Only its first interface is
// registered, and the Notify argument order here is the order call unpacks.
const char* kIface = R"(<node><interface name="org.freedesktop.Notifications">
<method name="GetCapabilities"><arg type="as" direction="out"/></method>
<method name="Notify"><arg type="s"/><arg type="u"/><arg type="s"/><arg type="s"/><arg type="s"/>
<arg type="as"/><arg type="a{sv}"/><arg type="i"/><arg type="u" direction="out"/></method>
<method name="CloseNotification"><arg type="u"/></method>
<method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
<arg type="s" direction="out"/><arg type="s" direction="out"/></method>
<signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
<signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
</interface></node>)";

struct Shown {
  std::string app, summary, body, desktopEntry;
  std::vector<std::string> actions;
};

// What the user does with the next notification.
enum class Answer { Nothing, Click, Dismiss };

struct FakeServer {
  std::mutex mu;
  std::vector<Shown> shown;
  std::atomic<Answer> answer{Answer::Nothing};
  GDBusConnection* conn = nullptr;
  GMainContext* ctx = nullptr;
  std::atomic<bool> ready{false};
  std::atomic<bool> owned{false};
  uint32_t nextId = 1;

  static void call(GDBusConnection* c, const char*, const char*, const char*, const char* method, GVariant* params,
                   GDBusMethodInvocation* inv, gpointer p) {
    auto* self = static_cast<FakeServer*>(p);
    std::string m = method;
    if (m == "GetCapabilities") {
      const char* caps[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
    } else if (m == "GetServerInformation") {
      g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "fake", "velmora", "1", "1.2"));
    } else if (m == "CloseNotification") {
      g_dbus_method_invocation_return_value(inv, nullptr);
    } else if (m == "Notify") {
      // The & formats borrow strings from params without copying them. Shown copies them into
      // std::string, and the two iterators and each hint value are freed below.
      const char *app, *icon, *summary, *body;
      guint32 replaces;
      GVariantIter *actions, *hints;
      gint32 timeout;
      g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints, &timeout);
      Shown s{app, summary, body, {}, {}};
      const char* a;
      while (g_variant_iter_next(actions, "&s", &a)) s.actions.push_back(a);
      const char* key;
      GVariant* v;
      while (g_variant_iter_next(hints, "{&sv}", &key, &v)) {
        // Only a desktop-entry hint of string type is kept, and every value is unreffed whatever
        // its key.
        if (std::string(key) == "desktop-entry" && g_variant_is_of_type(v, G_VARIANT_TYPE_STRING))
          s.desktopEntry = g_variant_get_string(v, nullptr);
        g_variant_unref(v);
      }
      g_variant_iter_free(actions);
      g_variant_iter_free(hints);
      uint32_t id = self->nextId++;
      {
        std::lock_guard lock(self->mu);
        self->shown.push_back(s);
      }
      // The reply carrying the id goes out before any signal that names the id. Since both travel
      // on the same connection, the client already knows the id when the signals arrive.
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", id));
      Answer ans = self->answer.load();
      // A click sends ActionInvoked with the default action and then NotificationClosed, while a
      // dismissal sends only NotificationClosed.
      if (ans == Answer::Click)
        g_dbus_connection_emit_signal(c, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                      "ActionInvoked", g_variant_new("(us)", id, "default"), nullptr);
      if (ans != Answer::Nothing)
        g_dbus_connection_emit_signal(c, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                      "NotificationClosed", g_variant_new("(uu)", id, 2u), nullptr);
    }
  }

  void run() {
    ctx = g_main_context_new();
    // Pushing ctx as this thread's default before registering makes the method calls dispatch on
    // this thread's loop, which then turns forever.
    g_main_context_push_thread_default(ctx);
    conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIface, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakeServer::call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    GVariant* r =
        g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r) {
      guint32 code = 0;
      g_variant_get(r, "(u)", &code);
      // Only a reply code of 1 counts as holding the name, and a failed call leaves owned false.
      owned = code == 1;  // a real server on this bus keeps its name
      g_variant_unref(r);
    }
    // ready is set even when the name was not obtained, so server() never waits forever.
    ready = true;
    for (;;) g_main_context_iteration(ctx, TRUE);
  }
};

FakeServer* server() {
  static FakeServer* s = [] {
    auto* f = new FakeServer();
    std::thread([f] { f->run(); }).detach();
    while (!f->ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    notifier_start("Velmora", "com.velmora.monitor");
    return f;
  }();
  return s;
}

class Notifier : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no session bus";
    srv_ = server();
    if (!srv_->owned) GTEST_SKIP() << "another notification server owns the bus name";
  }
  // Precondition: at least one notification has already been shown.
  Shown last() {
    std::lock_guard lock(srv_->mu);
    return srv_->shown.back();
  }
  FakeServer* srv_ = nullptr;
};

TEST_F(Notifier, DeliversTitleAndBodyAsTheApplication) {
  srv_->answer = Answer::Nothing;
  EXPECT_EQ(notifier_send("内存告急", "占用 93%", false), NotifyResponse::NotWaited);
  Shown s = last();
  EXPECT_EQ(s.app, "Velmora");
  EXPECT_EQ(s.summary, "内存告急");
  EXPECT_EQ(s.body, "占用 93%");
  EXPECT_EQ(s.desktopEntry, "com.velmora.monitor");
  // Nobody waits for it, so it offers no action.
  EXPECT_TRUE(s.actions.empty());
}

TEST_F(Notifier, WaitingReportsClickOrDismissal) {
  srv_->answer = Answer::Click;
  EXPECT_EQ(notifier_send("t", "b", true), NotifyResponse::Clicked);
  EXPECT_EQ(last().actions.at(0), "default");
  srv_->answer = Answer::Dismiss;
  EXPECT_EQ(notifier_send("t", "b", true), NotifyResponse::Dismissed);
}

TEST_F(Notifier, ManyWaitersAnswerIndependently) {
  srv_->answer = Answer::Click;
  std::vector<std::thread> threads;
  std::atomic<int> clicked{0};
  for (int i = 0; i < 6; ++i)
    threads.emplace_back([&] {
      if (notifier_send("t", "b", true) == NotifyResponse::Clicked) ++clicked;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(clicked, 6);
}

}  // namespace
}  // namespace vm
