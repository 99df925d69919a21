#pragma once

#include "toolkit/app.h"

namespace zelvar {

// The page commands: open_external, server_url, set_unread and notify. Returns false for any
// other name, which the bridge answers with its unknown-command error.
bool handle_command(toolkit::App& app, toolkit::Invocation& call);

}  // namespace zelvar
