#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "glib_handles.h"
#include "toolkit/thread_check.h"
#include "toolkit/window_features.h"

namespace toolkit {

// Follows the downloads of one web view: asks the program where each one goes, or whether it
// goes anywhere, and tells it how each one ended. Main thread only.
class DownloadWatch {
 public:
  DownloadWatch(WebKitWebView* view, DownloadHooks hooks);
  DownloadWatch(const DownloadWatch&) = delete;
  DownloadWatch& operator=(const DownloadWatch&) = delete;

 private:
  static void on_started(WebKitWebContext* context, WebKitDownload* download, gpointer self);

  ThreadChecker thread_;  // the main thread, which made the watch and on which WebKit reports
  WebKitWebView* view_;
  std::shared_ptr<const DownloadHooks> hooks_;
  glib::SignalConnection started_;
};

// Policy decisions that become downloads. Each answers true when it has decided.
// A response the server marks as an attachment is saved, never shown, whatever its type.
bool download_attachment(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
// A data: address that the user's action asks the top frame to follow is a file the page hands
// over (the page cannot show it there anyway): it is saved.
bool download_data_address(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);

}  // namespace toolkit
