#include "updates/self_update.h"

#include <unistd.h>

#include "updates/build_target.h"
#include "updates/install.h"
#include "updates/tuning.h"

namespace zelvar {

toolkit::Result<std::filesystem::path> self_updating_bundle(const std::string& executable,
                                                            std::string_view bundle_type) {
  auto bundle = bundle_of(executable);
  TOOLKIT_TRY(bundle);
  // Only the program's own bundle format updates itself; a marker naming any package kind means
  // the system's package manager owns the files.
  if (bundle_type != "app")
    return toolkit::fail(managed_by_system_text(executable));
  // An installation unpacks beside the bundle and swaps the two folders there.
  if (access(bundle->parent_path().c_str(), W_OK) != 0)
    return toolkit::fail(managed_by_system_text(executable));
  return bundle;
}

toolkit::Result<std::filesystem::path> self_updating_bundle(toolkit::App& app) {
  return self_updating_bundle(updated_executable(app), bundle_type());
}

}  // namespace zelvar
