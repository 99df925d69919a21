#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "toolkit/app.h"
#include "toolkit/error.h"

namespace zelvar {

// The bundle that this program replaces when it updates itself, or why it does not update
// itself: it was installed by a system package ("deb" and the other package kinds), it does not
// run from a bundle, or the folder holding its bundle is not the user's to write. Such a copy
// is updated by whoever installed it: it makes no automatic check and downloads nothing, and
// the error's text is what the manual check tells the user.
[[nodiscard]] toolkit::Result<std::filesystem::path> self_updating_bundle(
    const std::string& executable, std::string_view bundle_type);

// The same for the running program (or the executable a test put in its place).
[[nodiscard]] toolkit::Result<std::filesystem::path> self_updating_bundle(toolkit::App& app);

}  // namespace zelvar
