#include "web_data.h"

#include <glib/gstdio.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "glib_handles.h"
#include "web_engine.h"

namespace toolkit {

namespace {

constexpr const char* kCookieFile = "cookies.sqlite";

// Creates the folder if needed and takes every permission away from others: cookies are
// sign-in secrets.
Result<void> make_private_folder(const std::string& path) {
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0)
    return fail("cannot create " + path + ": " + std::strerror(errno));
  if (g_chmod(path.c_str(), 0700) != 0)
    return fail("cannot make " + path + " private: " + std::strerror(errno));
  return {};
}

}  // namespace

Result<void> keep_web_data() {
  const char* name = g_get_prgname();
  if (!name || !*name)
    return fail("cannot place the web data: the program has no name");
  // The folders of the program's web context (web_engine.h), named here so that the cookie
  // store sits beside the rest.
  glib::CharPtr data(g_build_filename(g_get_user_data_dir(), name, nullptr));
  glib::CharPtr cache(g_build_filename(g_get_user_cache_dir(), name, nullptr));
  if (auto made = make_private_folder(data.get()); !made)
    return made;
  if (auto made = make_private_folder(cache.get()); !made)
    return made;

  glib::CharPtr cookies(g_build_filename(data.get(), kCookieFile, nullptr));
  WebKitWebsiteDataManager* manager =
      webkit_web_context_get_website_data_manager(program_web_context());
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager), cookies.get(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return {};
}

}  // namespace toolkit
