#include "platform/gtk/link_policy.hpp"

#include "lib/links.hpp"

namespace varnoke::gtk {

namespace {

const char* uri_of(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  return request ? webkit_uri_request_get_uri(request) : nullptr;
}

// A link clicked with Ctrl or Shift held, or with the middle button, is
// meant for a new window even when WebKit reports a plain navigation.
bool wants_new_window(WebKitNavigationAction* action) {
  if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return false;
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  return (modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0 || webkit_navigation_action_get_mouse_button(action) == 2;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  Context& ctx = *static_cast<Context*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = uri_of(action);
      if (!uri) {
        webkit_policy_decision_ignore(decision);
      } else if (wants_new_window(action)) {
        on_new_window(ctx, uri);
        webkit_policy_decision_ignore(decision);
      } else if (on_navigation(ctx, uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      if (const char* uri = uri_of(action)) on_new_window(ctx, uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// window.open comes here without a new-window decision first. No new web
// view is ever made: the call gets no window.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  if (const char* uri = uri_of(action)) on_new_window(*static_cast<Context*>(data), uri);
  return nullptr;
}

// The page's own notices, and every other permission it asks for, are
// refused: desktop notices go through the notify command only.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

}  // namespace

void attach_link_policy(WebKitWebView* view, Context& ctx) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &ctx);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &ctx);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
}

}  // namespace varnoke::gtk
