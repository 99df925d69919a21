#include "web_downloads.h"

#include <libsoup/soup.h>

#include <optional>
#include <string>
#include <vector>

#include "glib_handles.h"

// One download, all on the main thread:
//  1. The web context reports a new download; one that belongs to another view is left alone.
//  2. Once the response is in ("decide-destination"), the program's destination hook gets the
//     addresses and the suggested name. No answer cancels the download before any byte is
//     written and nothing more is reported. An answer becomes the destination, which may be
//     replaced (the program may have reserved the name).
//  3. "failed" records why it failed; "finished", which follows in every case, reports the
//     outcome once to the finished hook. A transfer cut off before its announced length counts
//     as failed, although WebKit finishes it without a word.

namespace toolkit {

namespace {

struct ActiveDownload {
  std::shared_ptr<const DownloadHooks> hooks;
  std::string page_url;
  std::string path;
  bool refused = false;
  DownloadFailure failure = DownloadFailure::None;
  std::string reason;
  // The handlers below, which this record serves; ended once the download has finished.
  std::vector<glib::SignalConnection> signals;
};

ActiveDownload* active(gpointer data) {
  return static_cast<ActiveDownload*>(data);
}

std::string text_or_empty(const char* text) {
  return text ? text : "";
}

std::string request_url(WebKitDownload* download) {
  WebKitURIRequest* request = webkit_download_get_request(download);
  return request ? text_or_empty(webkit_uri_request_get_uri(request)) : "";
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
  ActiveDownload* state = active(data);
  WebKitURIResponse* response = webkit_download_get_response(download);
  std::string requested = request_url(download);
  std::string url = response ? text_or_empty(webkit_uri_response_get_uri(response)) : "";
  DownloadRequest request{
      .url = url.empty() ? requested : url,
      .requested_url = requested,
      .page_url = state->page_url,
      .suggested_name = text_or_empty(suggested_name),
  };
  auto destination = state->hooks->destination ? state->hooks->destination(request) : std::nullopt;
  if (!destination) {
    state->refused = true;
    webkit_download_cancel(download);
    return TRUE;
  }
  state->path = *destination;
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, destination->c_str());
  return TRUE;
}

void on_failed(WebKitDownload*, GError* error, gpointer data) {
  ActiveDownload* state = active(data);
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_NETWORK))
    state->failure = DownloadFailure::Network;
  else if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION))
    state->failure = DownloadFailure::Destination;
  else if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER))
    state->failure = DownloadFailure::Cancelled;
  else
    state->failure = DownloadFailure::Other;
  state->reason = error && error->message ? error->message : "";
}

// WebKit reports a transfer that the server cut off before the length it announced as
// finished like any other. The bytes are counted after decoding, so only a response sent as it
// is (no Content-Encoding) can be checked against its Content-Length.
std::optional<std::string> cut_short(WebKitDownload* download) {
  WebKitURIResponse* response = webkit_download_get_response(download);
  if (!response)
    return std::nullopt;
  guint64 announced = webkit_uri_response_get_content_length(response);
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* encoding =
      headers ? soup_message_headers_get_one(headers, "Content-Encoding") : nullptr;
  if (announced == 0 || (encoding && g_ascii_strcasecmp(encoding, "identity") != 0))
    return std::nullopt;
  guint64 received = webkit_download_get_received_data_length(download);
  if (received >= announced)
    return std::nullopt;
  return "the server sent " + std::to_string(received) + " of " + std::to_string(announced) +
         " bytes";
}

void on_finished(WebKitDownload* download, gpointer data) {
  ActiveDownload* state = active(data);
  state->signals.clear();
  if (state->failure == DownloadFailure::None) {
    if (auto shortfall = cut_short(download)) {
      state->failure = DownloadFailure::Network;
      state->reason = *shortfall;
    }
  }
  if (state->refused || !state->hooks->finished)
    return;
  state->hooks->finished(DownloadOutcome{
      .url = request_url(download),
      .path = state->path,
      .failure = state->failure,
      .reason = state->reason,
  });
}

}  // namespace

DownloadWatch::DownloadWatch(WebKitWebView* view, DownloadHooks hooks)
    : view_(view), hooks_(std::make_shared<const DownloadHooks>(std::move(hooks))) {
  started_ = glib::connect(webkit_web_view_get_context(view_), "download-started",
                           G_CALLBACK(on_started), this);
}

void DownloadWatch::on_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  auto* watch = static_cast<DownloadWatch*>(self);
  watch->thread_.check("DownloadWatch::on_started");
  if (webkit_download_get_web_view(download) != watch->view_)
    return;
  // The record lives as long as the download object, which outlives the window if need be.
  auto* state = new ActiveDownload{
      .hooks = watch->hooks_,
      .page_url = text_or_empty(webkit_web_view_get_uri(watch->view_)),
  };
  g_object_set_data_full(G_OBJECT(download), "toolkit-download", state,
                         [](gpointer data) { delete active(data); });
  state->signals.push_back(
      glib::connect(download, "decide-destination", G_CALLBACK(on_decide_destination), state));
  state->signals.push_back(glib::connect(download, "failed", G_CALLBACK(on_failed), state));
  state->signals.push_back(glib::connect(download, "finished", G_CALLBACK(on_finished), state));
}

bool download_attachment(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
    return false;
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision))
    return false;
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
  SoupMessageHeaders* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
  if (!headers)
    return false;
  char* disposition = nullptr;
  GHashTable* parameters = nullptr;
  if (!soup_message_headers_get_content_disposition(headers, &disposition, &parameters))
    return false;
  glib::CharPtr owned_disposition(disposition);
  glib::HashTablePtr owned_parameters(parameters);
  bool attachment = g_ascii_strcasecmp(disposition, "attachment") == 0;
  if (!attachment)
    return false;
  webkit_policy_decision_download(decision);
  return true;
}

bool download_data_address(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    return false;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!uri || g_ascii_strncasecmp(uri, "data:", 5) != 0)
    return false;
  if (!webkit_navigation_action_is_user_gesture(action))
    return false;
  webkit_policy_decision_download(decision);
  return true;
}

}  // namespace toolkit
