// Events sent to the pages: each goes to the dispatch function of the
// window's page as {"e": event, "p": payload}, on the main thread.
#include "shell/gtk_shell_internal.h"
#include "shell/main_thread.h"
#include "shell/shell_util.h"

namespace vm {
namespace {

// The arguments of the dispatch body, {"e": event, "p": payload}. A GVariant
// string must be UTF-8: the core's payloads are, a stray byte becomes U+FFFD.
GVariant* event_arguments(std::string_view event, std::string_view payload) {
  gchar* text = g_utf8_validate(payload.data(), static_cast<gssize>(payload.size()), nullptr)
                    ? g_strndup(payload.data(), payload.size())
                    : g_utf8_make_valid(payload.data(), static_cast<gssize>(payload.size()));
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "e", g_variant_new_string(std::string(event).c_str()));
  g_variant_builder_add(&b, "{sv}", "p", g_variant_new_take_string(text));
  return g_variant_ref_sink(g_variant_builder_end(&b));
}

void call_dispatch(GtkShell::Win& w, GVariant* args) {
  const char* uri = webkit_web_view_get_uri(w.view);
  if (!uri || !is_app_uri(uri)) return;
  webkit_web_view_call_async_javascript_function(w.view, kDispatchBody.data(),
                                                 static_cast<gssize>(kDispatchBody.size()), args, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

}  // namespace

void dispatch_event(GtkShell::Win& w, std::string_view event, std::string_view payload) {
  dispatch_event(std::vector<GtkShell::Win*>{&w}, event, payload);
}

void dispatch_event(const std::vector<GtkShell::Win*>& wins, std::string_view event, std::string_view payload) {
  if (wins.empty()) return;
  GVariant* args = event_arguments(event, payload);
  for (GtkShell::Win* w : wins) call_dispatch(*w, args);
  g_variant_unref(args);
}

void GtkShell::emit_all(std::string_view event, std::string payload) {
  if (!valid_event_name(event)) return;
  invoke_on_main([this, e = std::string(event), payload = std::move(payload)] {
    std::vector<Win*> all;
    for (auto& [label, w] : wins_) all.push_back(w.get());
    dispatch_event(all, e, payload);
  });
}

void GtkShell::emit_to(std::string_view label, std::string_view event, std::string payload) {
  if (!valid_event_name(event) || !wins_.count(label)) return;
  invoke_on_main([this, l = std::string(label), e = std::string(event), payload = std::move(payload)] {
    if (Win* w = win(l)) dispatch_event(*w, e, payload);
  });
}

void GtkShell::run_on_main(std::function<void()> fn) { post_to_main(std::move(fn)); }

}  // namespace vm
