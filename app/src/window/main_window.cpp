#include "window/main_window.h"

#include <fmt/format.h>

#include <cstdlib>

#include "bridge/commands.h"
#include "bridge/external_links.h"
#include "downloads/downloads.h"
#include "program/records.h"
#include "program/server_address.h"
#include "toolkit/url.h"
#include "updates/actions.h"
#include "updates/build_target.h"
#include "window/page_recovery.h"
#include "window/window_keys.h"

namespace zelvar {

namespace {

// The browser identification around the platform part, which names this system as WebKit on
// Linux does, with the architecture the program was built for.
constexpr std::string_view kBrowserBeforePlatform = "Mozilla/5.0 (X11; Linux ";
constexpr std::string_view kBrowserAfterPlatform =
    ") AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The main window's find bar, in the program's language.
toolkit::FindBarTexts find_bar_texts() {
  return toolkit::FindBarTexts{
      .placeholder = "Rechercher dans la page",
      .search = "Rechercher",
      .previous = "Précédent",
      .next = "Suivant",
      .close = "Fermer",
      .count = "{} sur {}",
      .no_match = "Aucun résultat",
  };
}

constexpr double kSecondaryWindowShare = 0.8;
constexpr toolkit::LogicalSize kMainWindowSize{1360, 860};

// A new window from a page: an empty address stays about:blank until the page that opened it
// writes it or sends it somewhere, and the filter judges that navigation again.
bool opens_secondary_window(const std::string& address) {
  auto target = toolkit::url::parse(address);
  if (!target)
    return false;
  if (target->scheme == "about")
    return true;
  auto server = toolkit::url::parse(server_address());
  return server && toolkit::url::same_origin(*target, *server);
}

toolkit::LogicalSize main_window_logical_size(toolkit::App& app) {
  auto window = app.window(kMainWindowLabel);
  if (!window)
    return kMainWindowSize;
  auto size = window->inner_size();
  auto scale = window->scale_factor();
  if (!size || !scale || *scale <= 0)
    return kMainWindowSize;
  return {static_cast<double>(size->width) / *scale, static_cast<double>(size->height) / *scale};
}

// The page's dialogs, titled with the program's name rather than the page's address.
toolkit::PageDialogTexts page_dialog_texts() {
  return toolkit::PageDialogTexts{
      .title = "Zelvar",
      .ok = "OK",
      .cancel = "Annuler",
      .leave_question = "Êtes-vous sûr de vouloir quitter cette page ?",
      .stay = "Rester sur la page",
      .leave = "Quitter la page",
  };
}

}  // namespace

std::string user_agent(std::string_view version) {
  return fmt::format("{}{}{} ZelvarApp ZelvarDesktop/{}", kBrowserBeforePlatform, build_arch(),
                     kBrowserAfterPlatform, version);
}

std::string js_string_literal(std::string_view text) {
  std::string literal = "\"";
  for (char c : text) {
    switch (c) {
      case '"':
        literal += "\\\"";
        break;
      case '\\':
        literal += "\\\\";
        break;
      case '\n':
        literal += "\\n";
        break;
      case '\r':
        literal += "\\r";
        break;
      case '\t':
        literal += "\\t";
        break;
      case '\b':
        literal += "\\b";
        break;
      case '\f':
        literal += "\\f";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          literal += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
        } else {
          literal += c;
        }
    }
  }
  return literal + "\"";
}

std::string page_environment_script(std::string_view server, std::string_view link_routing) {
  return fmt::format("window.__ZELVAR_SERVER__ = {};{}", js_string_literal(server), link_routing);
}

toolkit::WindowConfig main_window_config(const toolkit::Context& context) {
  return toolkit::WindowConfig{
      .label = kMainWindowLabel,
      .url = "index.html",
      .title = "Zelvar",
      .inner_size = kMainWindowSize,
      .min_inner_size = toolkit::LogicalSize{380, 560},
      .centered = true,
      .visible = false,
      .user_agent = user_agent(context.version_text),
      .initialization_script = page_environment_script(server_address(), link_routing_script()),
      .navigation_filter = {},
      // Frames from other origins could otherwise navigate, and so launch applications, with
      // no click at all; the hosted application frames only its own pages.
      .frames = toolkit::FramePolicy::SameOrigin,
  };
}

toolkit::LogicalSize secondary_window_size(toolkit::LogicalSize main_size) {
  return {main_size.width * kSecondaryWindowShare, main_size.height * kSecondaryWindowShare};
}

std::optional<toolkit::WindowConfig> secondary_window_config(
    toolkit::App& app, const toolkit::Navigation& navigation) {
  if (!opens_secondary_window(navigation.url))
    return std::nullopt;
  toolkit::App* owner = &app;
  return toolkit::WindowConfig{
      .label = "secondary",
      .url = navigation.url,
      .title = "Zelvar",
      .inner_size = secondary_window_size(main_window_logical_size(app)),
      .user_agent = user_agent(app.context().version_text),
      .navigation_filter =
          [owner](const toolkit::Navigation& next) { return allow_navigation(*owner, next); },
      .find_bar = find_bar_texts(),
      .spelling_languages = spelling_languages(environment("LANGUAGE"), environment("LANG")),
      .frames = toolkit::FramePolicy::SameOrigin,
      .new_window =
          [owner](const toolkit::Navigation& next) {
            return secondary_window_config(*owner, next);
          },
  };
}

bool has_minimized_flag(const std::vector<std::string>& args) {
  for (auto& arg : args) {
    if (arg == "--minimized")
      return true;
  }
  return false;
}

toolkit::Result<void> create_main_window(toolkit::App& app) {
  auto config = main_window_config(app.context());
  toolkit::App* owner = &app;
  config.navigation_filter = [owner](const toolkit::Navigation& navigation) {
    return allow_navigation(*owner, navigation);
  };
  config.on_shortcut = [owner](const toolkit::Shortcut& shortcut) {
    // Ctrl+Q is otherwise the toolkit's own quit (the page is asked, nothing is installed).
    if (is_quit_key(shortcut) && !tray_shows_icon(*owner)) {
      quit_when_page_agrees(*owner, [owner] { quit_from_tray(*owner); });
      return true;
    }
    return on_main_window_shortcut(*owner, shortcut);
  };
  config.downloads = download_hooks(app);
  config.find_bar = find_bar_texts();
  config.page_dialogs = page_dialog_texts();
  config.spelling_languages = spelling_languages(environment("LANGUAGE"), environment("LANG"));
  config.web_inspector = environment(kWebInspectorVariable) == "1";
  config.show_page_notification = [owner](toolkit::PageNotification page) {
    show_page_notification(*owner, std::move(page));
  };
  config.withdraw_page_notification = [owner](const std::string& tag) {
    withdraw_page_notification(*owner, tag);
  };
  config.new_window = [owner](const toolkit::Navigation& navigation) {
    return secondary_window_config(*owner, navigation);
  };
  auto window = app.create_window(config);
  TOOLKIT_TRY(window);
  restore_zoom(app, **window);
  // A click on any notification without a purpose of its own (the page's, the updates')
  // brings the window back.
  app.notifier().set_default_activation([owner] { show_main_window(*owner); });
  if (has_minimized_flag(app.args()))
    return {};
  return (*window)->show();
}

void show_main_window(toolkit::App& app, std::string activation_token) {
  app.run_on_main([&app, activation_token = std::move(activation_token)] {
    auto window = app.window(kMainWindowLabel);
    if (!window)
      return;
    // Each step is tried even when the one before it failed: the aim is only to bring the
    // window forward as far as the desktop allows.
    (void)window->unminimize();
    (void)window->show();
    if (activation_token.empty()) {
      (void)window->set_focus();
    } else {
      (void)window->present(activation_token);
    }
  });
}

void navigate_main_window(toolkit::App& app, const std::string& path) {
  app.run_on_main([&app, path] {
    if (auto window = app.window(kMainWindowLabel)) {
      auto address = server_address() + path;
      if (auto parsed = toolkit::url::parse(address)) {
        // A refused load leaves the window where it was; it still comes forward below.
        (void)window->navigate(parsed->href());
      }
    }
    show_main_window(app);
  });
}

}  // namespace zelvar
