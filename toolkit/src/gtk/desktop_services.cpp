#include "desktop_services.h"

#include <gdk/gdk.h>
#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <span>

#include "glib_handles.h"
#include "main_loop.h"

namespace toolkit {

namespace {

// Types whose default application runs what the file holds. GIO files programs and scripts
// (ELF programs, shell, Python, Perl and other scripts, AppImages) under
// application/x-executable; the others are desktop entries, Windows programs, shortcuts and
// installers, packages that install software, and Java programs.
constexpr std::array<const char*, 16> kCodeTypes = {
    "application/x-executable",
    "application/x-sharedlib",  // programs built position-independent read as libraries
    "application/x-desktop",
    "application/x-ms-dos-executable",
    "application/vnd.microsoft.portable-executable",
    "application/x-msdownload",
    "application/x-msi",
    "application/x-ms-shortcut",
    "application/vnd.debian.binary-package",
    "application/x-rpm",
    "application/vnd.flatpak",
    "application/vnd.flatpak.ref",
    "application/vnd.flatpak.repo",
    "application/vnd.snap",
    "application/x-java-archive",
    "application/x-java-jnlp-file",
};

// An application that opens Windows programs or installers (an emulator) runs programs, and
// so does whatever else it is the default for.
constexpr std::array<const char*, 4> kWindowsProgramTypes = {
    "application/x-ms-dos-executable",
    "application/vnd.microsoft.portable-executable",
    "application/x-msdownload",
    "application/x-msi",
};

bool is_one_of(const char* type, std::span<const char* const> types) {
  return std::ranges::any_of(
      types, [type](const char* listed) { return g_content_type_is_a(type, listed) != FALSE; });
}

bool runs_programs(GAppInfo* application) {
  const char* const* types = g_app_info_get_supported_types(application);
  for (; types != nullptr && *types != nullptr; ++types) {
    if (is_one_of(*types, kWindowsProgramTypes))
      return true;
  }
  return false;
}

}  // namespace

void UnavailableNotifier::show(const Notification&, std::function<void(Result<void>)> done) {
  post_to_main_loop([done = std::move(done)] {
    if (done)
      done(fail("cannot show the notification: the display is not open"));
  });
}

Result<void> GioOpener::open_url(const std::string& url) {
  // A launch context from the display lets the opened program take the focus; without a
  // display GIO launches all the same.
  glib::ObjectRef<GAppLaunchContext> launch;
  if (GdkDisplay* display = gdk_display_get_default()) {
    launch = glib::ObjectRef<GAppLaunchContext>::take(
        G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)));
  }
  glib::ErrorHolder error;
  if (!g_app_info_launch_default_for_uri(url.c_str(), launch.get(), error.out()))
    return fail("cannot open " + url + ": " + error.message());
  return {};
}

bool GioOpener::opening_runs_code(const std::string& path) {
  auto file = glib::ObjectRef<GFile>::take(g_file_new_for_path(path.c_str()));
  // The type GIO chooses the default application by: from the name, and from the first bytes
  // where the name says little. Plain text is not taken for a script, as
  // g_content_type_can_be_executable would take it: only its execute bit would make it one.
  auto info = glib::ObjectRef<GFileInfo>::take(
      g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE,
                        nullptr, nullptr));
  const char* type = info ? g_file_info_get_content_type(info.get()) : nullptr;
  if (type == nullptr || is_one_of(type, kCodeTypes))
    return true;
  auto handler =
      glib::ObjectRef<GAppInfo>::take(g_file_query_default_handler(file.get(), nullptr, nullptr));
  return handler && runs_programs(handler.get());
}

}  // namespace toolkit
