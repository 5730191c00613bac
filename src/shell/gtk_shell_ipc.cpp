// Page messages: each goes to the shell's bridge with a responder that
// answers on the main thread.
#include "shell/gtk_shell_internal.h"
#include "shell/main_thread.h"
#include "shell/shell_util.h"

namespace vm {
namespace {

// Runs for each message the page posts to the handler. Returning TRUE tells WebKit the reply will
// be answered, which on_message does later through the responder. A value that cannot be turned
// into JSON gives null here, and that becomes an empty string.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer p) {
  auto* w = static_cast<GtkShell::Win*>(p);
  char* json = jsc_value_to_json(value, 0);
  std::string text = json ? json : "";
  g_free(json);
  w->shell->on_message(*w, text, reply, jsc_value_get_context(value));
  return TRUE;
}

}  // namespace

void connect_message_handler(GtkShell::Win& w) {
  webkit_user_content_manager_register_script_message_handler_with_reply(w.ucm, "velmora", nullptr);
  g_signal_connect(w.ucm, "script-message-with-reply-received::velmora", G_CALLBACK(on_script_message), &w);
}

// Takes its own references on the reply and the JS context so both outlive this call. The
// responder may run on any thread: it moves to the main thread, answers with the body as a JS
// string or as an error message, then drops both references.
void GtkShell::on_message(Win& w, const std::string& json, void* r, void* c) {
  auto* reply = webkit_script_message_reply_ref(static_cast<WebKitScriptMessageReply*>(r));
  auto* ctx = JSC_CONTEXT(g_object_ref(static_cast<JSCContext*>(c)));
  Responder respond([reply, ctx](bool ok, std::string body) {
    invoke_on_main([reply, ctx, ok, body = std::move(body)] {
      if (ok) {
        JSCValue* v = jsc_value_new_string(ctx, body.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
      } else {
        webkit_script_message_reply_return_error_message(reply, body.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(ctx);
    });
  });
  const char* uri = webkit_web_view_get_uri(w.view);
  // The bridge is told whether the message came from one of the app's own documents; a view with
  // no URI counts as not.
  bridge_->handle(w.cfg.label, uri && is_app_uri(uri), json, std::move(respond));
}

}  // namespace vm
