/*
 * Keeps a desktop entry in the user's autostart folder that starts the program minimized, and
 * offers this to pages as a facility. The facility's init works out the program's path once and
 * adds the manager to the application's states. The page operations fetch it from there, so they
 * need init to have succeeded. Whether the item is on is not remembered: each query looks at the
 * disk again.
 */
#include "shell/login_item.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "program/atomic_file.h"
#include "program/user_folders.h"
#include "toolkit/facilities.h"
#include "toolkit/utf8.h"

namespace zelvar {

namespace {

constexpr const char* kMinimizedArgument = "--minimized";

toolkit::Result<void> ok() {
  return {};
}

// Whether anything (a file, a folder, a dangling link) is at `path`.
toolkit::Result<bool> something_at(const std::filesystem::path& path) {
  struct stat info {};
  // lstat looks at a link itself, so one whose target is gone still counts as present and can be
  // removed.
  if (lstat(path.c_str(), &info) == 0)
    return true;
  // ENOTDIR means a parent in the path is not a folder, so nothing can be there. Other errors,
  // such as a refused access, leave the question open and are reported.
  if (errno == ENOENT || errno == ENOTDIR)
    return false;
  return toolkit::fail("cannot look at " + path.string() + ": " + std::strerror(errno));
}

// Success carries no value, so the page gets null; a failure reaches it as the message alone.
void answer(toolkit::Invocation& call, const toolkit::Result<void>& result) {
  if (result) {
    call.responder.resolve(nullptr);
  } else {
    call.responder.reject(result.error().message);
  }
}

}  // namespace

toolkit::Result<LoginItemManager> make_login_item_manager(
    const std::string& name, const std::filesystem::path& executable_link) {
  std::error_code error;
  // Resolves every link and requires the file to exist, which turns "/proc/self/exe" into the real
  // path of the executable.
  auto program = std::filesystem::canonical(executable_link, error);
  if (error) {
    return toolkit::fail("cannot find the path of the running program (" +
                         executable_link.string() + "): " + error.message());
  }
  return LoginItemManager{.command = {.name = name,
                                      .program_path = toolkit::utf8::make_valid(program.native()),
                                      .arguments = {kMinimizedArgument}}};
}

toolkit::Result<std::filesystem::path> login_item_path(const LoginItemManager& manager) {
  auto config = user_config_folder();
  if (!config)
    return toolkit::fail("Failed to find home directory");
  // The name is used as it stands: "Zelvar" under ~/.config gives
  // ~/.config/autostart/Zelvar.desktop.
  return *config / "autostart" / (manager.command.name + ".desktop");
}

toolkit::Result<bool> is_registered(const LoginItemManager& manager) {
  auto path = login_item_path(manager);
  TOOLKIT_TRY(path);
  return something_at(*path);
}

toolkit::Result<void> register_login_item(const LoginItemManager& manager) {
  const std::string& program = manager.command.program_path;
  struct stat info {};
  // The manager may have been made long before this call, so the program's presence is checked
  // again at the moment of writing.
  if (stat(program.c_str(), &info) != 0)
    return toolkit::fail("app path doesn't exist: " + program);
  // A relative path that passed stat was found from the current folder, which a login session need
  // not share.
  if (program.empty() || program.front() != '/')
    return toolkit::fail("app path is not absolute: " + program);
  auto path = login_item_path(manager);
  TOOLKIT_TRY(path);
  std::error_code error;
  // A folder that already exists is no error here.
  std::filesystem::create_directories(path->parent_path(), error);
  if (error) {
    return toolkit::fail("cannot create the folder " + path->parent_path().string() + ": " +
                         error.message());
  }
  // Built before the file is touched, so a path or argument that autostart_entry refuses leaves an
  // existing entry as it was.
  auto entry = autostart_entry(manager.command);
  TOOLKIT_TRY(entry);
  return replace_file_atomically(*path, *entry);
}

toolkit::Result<void> unregister_login_item(const LoginItemManager& manager) {
  auto path = login_item_path(manager);
  TOOLKIT_TRY(path);
  auto present = something_at(*path);
  TOOLKIT_TRY(present);
  if (!*present)
    return ok();
  // Removes a link itself and not its target; a folder at this path makes it fail.
  if (unlink(path->c_str()) != 0)
    return toolkit::fail("cannot remove " + path->string() + ": " + std::strerror(errno));
  return ok();
}

LoginItemControl login_item_control(const std::shared_ptr<const LoginItemManager>& manager) {
  // Each function holds its own share of the manager, which therefore outlives the caller's
  // pointer. The pointer must not be null, since the functions dereference it unchecked.
  return LoginItemControl{
      .is_registered = [manager] { return is_registered(*manager); },
      .register_item = [manager] { return register_login_item(*manager); },
      .unregister_item = [manager] { return unregister_login_item(*manager); },
  };
}

std::shared_ptr<const LoginItemManager> login_item_manager(toolkit::App& app) {
  return app.state<LoginItemManager>();
}

toolkit::Facility login_item_facility() {
  toolkit::Facility facility{.name = "autostart", .page_namespace = "autostart"};
  facility.init = [](toolkit::App& app) -> toolkit::Result<void> {
    // The program's own path as it is started (the launcher's, bin/zelvar), not the path of the
    // running executable behind it.
    const std::string& program = app.executable_path();
    // With no path known, the default argument "/proc/self/exe" is used instead.
    auto manager = program.empty() ? make_login_item_manager(app.context().product_name)
                                   : make_login_item_manager(app.context().product_name, program);
    TOOLKIT_TRY(manager);
    // login_item_manager finds the object by this type.
    app.states().add(std::make_shared<LoginItemManager>(std::move(*manager)));
    return ok();
  };
  facility.operations["enable"] = [](toolkit::App& app, toolkit::Invocation& call) {
    answer(call, register_login_item(*login_item_manager(app)));
    return true;
  };
  facility.operations["disable"] = [](toolkit::App& app, toolkit::Invocation& call) {
    answer(call, unregister_login_item(*login_item_manager(app)));
    return true;
  };
  facility.operations["is_enabled"] = [](toolkit::App& app, toolkit::Invocation& call) {
    // Does not go through `answer`, because success must carry the boolean.
    auto registered = is_registered(*login_item_manager(app));
    if (registered) {
      call.responder.resolve(*registered);
    } else {
      call.responder.reject(registered.error().message);
    }
    return true;
  };
  facility.page_script =
      toolkit::namespace_script(facility.page_namespace, {"disable", "enable", "is_enabled"});
  return facility;
}

}  // namespace zelvar
