#pragma once

#include "toolkit/app.h"

namespace zelvar {

// The page commands: open_external, server_url, set_unread and notify. Returns false for any
// other name, which the bridge answers with its unknown-command error.
bool handle_command(toolkit::App& app, toolkit::Invocation& call);

// The page's standard web notifications go the way of `notify`: the same cut of title and
// body, the same notifier. A click brings the main window forward and tells the page.
void show_page_notification(toolkit::App& app, toolkit::PageNotification page);
void withdraw_page_notification(toolkit::App& app, const std::string& tag);

}  // namespace zelvar
