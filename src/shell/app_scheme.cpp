/*
 * Serves the embedded web UI from GLib resources under kUiRoot through the app's URI scheme and
 * keeps web views on it. register_app_scheme installs serve_asset with the AppConfig pointer as
 * user data. serve_asset accepts only GET or HEAD on app URIs, maps the path through asset_path,
 * and answers with the resource plus fixed security headers or a bodiless status. window_page_uri
 * picks the document each window loads. guard_web_view connects handlers that refuse foreign
 * navigation and new windows, trim the context menu and reload a crashed page.
 */
#include "shell/app_scheme.h"

#include <libsoup/soup.h>

#include <string>

#include "shell/shell_util.h"

namespace vm {
namespace {

// Sent with every served asset: content loads only from the app's own origin, with inline styles
// and data: images and fonts as the only exceptions; no plugins, form posts, base changes or
// framing.
constexpr const char* kContentPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; font-src 'self' data:; connect-src 'self'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Finishes `req` with an empty text/plain body and the given status; both local references are
// released once the request is finished.
void respond_status(WebKitURISchemeRequest* req, guint status, const char* reason) {
  GInputStream* empty = g_memory_input_stream_new();
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(empty, 0);
  webkit_uri_scheme_response_set_status(resp, status, reason);
  webkit_uri_scheme_response_set_content_type(resp, "text/plain");
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(empty);
}

// The trailing slash lets a relative asset path be appended directly.
constexpr const char* kUiRoot = "/app/velmora/ui/";

// Checks only that a resource exists at the relative path, without reading its data.
bool embedded(const std::string& rel) {
  return g_resources_get_info((kUiRoot + rel).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr, nullptr);
}

void serve_asset(WebKitURISchemeRequest* req, gpointer data) {
  auto* cfg = static_cast<const AppConfig*>(data);
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  // A request whose method is null is served as a GET would be.
  if (method && g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0) {
    respond_status(req, 405, "Method Not Allowed");
    return;
  }
  const char* uri = webkit_uri_scheme_request_get_uri(req);
  if (!uri || !is_app_uri(uri)) {
    respond_status(req, 404, "Not Found");
    return;
  }
  // `rel` is empty when asset_path rejects the request path; cfg->page goes along because the
  // config names it as what "/" serves.
  auto rel = asset_path(webkit_uri_scheme_request_get_path(req), cfg->page);
  GBytes* bytes = nullptr;
  if (rel) {
    std::string res = kUiRoot + *rel;
    bytes = g_resources_lookup_data(res.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  }
  // A rejected path and a missing resource both give 404, so the page cannot tell them apart.
  if (!bytes) {
    respond_status(req, 404, "Not Found");
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, g_bytes_get_size(bytes));
  // WebKit's content type gets only the part before ';', e.g. "text/html" from "text/html;
  // charset=utf-8"; the full value, parameters included, goes in the Content-Type header.
  std::string mime = mime_for_path(*rel);
  auto semi = mime.find(';');
  webkit_uri_scheme_response_set_content_type(resp, mime.substr(0, semi).c_str());
  // Beyond the policy above, nosniff keeps the declared type authoritative and no-cache forces a
  // stored copy to be checked before reuse.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", kContentPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(resp, headers);
  webkit_uri_scheme_request_finish_with_response(req, resp);
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Navigation stays on the app's own pages; no page opens windows.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) {
  // Returning TRUE marks the decision as handled; FALSE, for app URIs and for other decision types
  // such as responses, leaves it to WebKit.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(d);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* r = webkit_navigation_action_get_request(action);
    const char* uri = r ? webkit_uri_request_get_uri(r) : nullptr;
    // A navigation without a request or URI is refused as well.
    if (!uri || !is_app_uri(uri)) {
      webkit_policy_decision_ignore(d);
      return TRUE;
    }
  }
  return FALSE;
}

// Returning null creates no view, backing up the refusal of new-window actions in
// on_decide_policy.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
  // Only text fields keep their cut/copy/paste menu; no reload or inspector.
  return webkit_hit_test_result_context_is_editable(hit) ? FALSE : TRUE;
}

// A crashed web process would leave the window blank for good.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer) {
  // Reloads whatever the termination reason was.
  webkit_web_view_reload(view);
}

}  // namespace

// serve_asset only reads through the pointer, and no destroy notify is given, so the AppConfig
// must stay alive as long as the context can serve requests.
void register_app_scheme(WebKitWebContext* ctx, const AppConfig* cfg) {
  std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(ctx, scheme.c_str(), serve_asset, const_cast<AppConfig*>(cfg), nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sec, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme.c_str());
}

std::string window_page_uri(const AppConfig& cfg, const WindowConfig& w) {
  // A page named by the window but absent from the resources falls back to cfg.page, e.g.
  // "setup.html" with no such resource loads the app's page.
  const std::string& page = !w.page.empty() && embedded(w.page) ? w.page : cfg.page;
  return std::string(kAppOrigin) + "/" + page;
}

// The handlers take no user data, so one set serves any view; each call connects a fresh set, so
// call it once per view.
void guard_web_view(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
}

}  // namespace vm
