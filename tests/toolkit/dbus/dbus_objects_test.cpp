// The D-Bus objects without a bus: what they would send, how they answer hosts' requests and
// how they fail when there is no session bus. The same objects on a real bus are tested by
// the integration tests.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "dbus_menu.h"
#include "desktop.h"
#include "icon_pixmaps.h"
#include "launcher_entry.h"
#include "notifications.h"

namespace toolkit::dbus {
namespace {

using ::testing::ElementsAre;

// Gives GLib's text form of a value, so that whole messages can be compared as strings. FALSE
// leaves out type annotations at the top, but values boxed in a variant still carry theirs, hence
// "int64 3" and "@av []" in the expected texts. A null value becomes "(null)", which the layout
// test uses to recognise an unknown entry.
std::string print(const glib::Variant& value) {
  if (!value)
    return "(null)";
  glib::CharPtr text(g_variant_print(value.get(), FALSE));
  return text.get();
}

// Builds a square image of one colour, four bytes a pixel in RGBA order: size 32 gives 32 * 32 * 4
// = 4096 bytes.
std::vector<std::uint8_t> solid(int size, std::array<std::uint8_t, 4> rgba) {
  std::vector<std::uint8_t> pixels;
  for (int i = 0; i < size * size; ++i)
    pixels.insert(pixels.end(), rgba.begin(), rgba.end());
  return pixels;
}

TEST(IconPixmaps, PixelsGoOutAsArgbInNetworkOrder) {
  std::vector<std::uint8_t> rgba = {0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0xDD};
  // Alpha moves from the last to the first byte of each pixel. The comparison is made byte by
  // byte, so the expected order does not depend on the machine's own.
  EXPECT_THAT(rgba_to_argb(rgba), ElementsAre(0x44, 0x11, 0x22, 0x33, 0xDD, 0xAA, 0xBB, 0xCC));
}

TEST(IconPixmaps, ShrinkingAveragesByCoverageAndAlpha) {
  // Left half opaque red, right half fully transparent (with a black colour that must not
  // bleed into the edge).
  std::vector<std::uint8_t> pixels;
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      std::array<std::uint8_t, 4> pixel = x < 2 ? std::array<std::uint8_t, 4>{255, 0, 0, 255}
                                                : std::array<std::uint8_t, 4>{0, 0, 0, 0};
      pixels.insert(pixels.end(), pixel.begin(), pixel.end());
    }
  }
  Icon icon{pixels, 4, 4};
  // Half of the 16 pixels are opaque, so alpha is 255 * 8 / 16 = 127.5, rounded to 128. Red stays
  // 255 because colours are weighted by alpha; a plain average would darken it to 128.
  EXPECT_THAT(scale_down(icon, 1, 1), ElementsAre(255, 0, 0, 128));
  EXPECT_THAT(scale_down(icon, 2, 1), ElementsAre(255, 0, 0, 255, 0, 0, 0, 0));
  // 4 → 3 pixels: the middle one covers a third of each colour's side.
  auto three = scale_down(icon, 3, 3);
  // The first 12 bytes are the top row's three pixels. Each covers 4/3 source pixels, so the
  // middle one spans 1.33 to 2.67: equal parts red and transparent, which gives alpha 128.
  EXPECT_THAT(std::vector<std::uint8_t>(three.begin(), three.begin() + 12),
              ElementsAre(255, 0, 0, 255, 255, 0, 0, 128, 0, 0, 0, 0));
  auto green = solid(32, {0, 200, 0, 255});
  for (int size : {16, 22, 24}) {
    SCOPED_TRACE(size);
    // 32 to 22 and 32 to 24 are not whole ratios, so source pixels are split between targets. An
    // even colour must still come out exact, with no drift from rounding the shares.
    EXPECT_EQ(scale_down({green, 32, 32}, size, size), solid(size, {0, 200, 0, 255}));
  }
}

TEST(IconPixmaps, EachTraySizeComesFromTheSmallestLargeEnoughImage) {
  auto small = solid(32, {1, 1, 1, 255});
  auto large = solid(128, {2, 2, 2, 255});
  auto huge = solid(256, {3, 3, 3, 255});
  // The images are passed out of order on purpose: the choice must go by size and not by place in
  // the list.
  auto pixmaps = tray_pixmaps({{huge, 256, 256}, {small, 32, 32}, {large, 128, 128}});
  std::vector<int> sizes;
  for (auto& pixmap : pixmaps) {
    SCOPED_TRACE(pixmap.width);
    sizes.push_back(pixmap.width);
    EXPECT_EQ(pixmap.height, pixmap.width);
    // This has to stop the test on failure, because the first four bytes are read below.
    ASSERT_EQ(pixmap.argb.size(), static_cast<size_t>(pixmap.width) * pixmap.width * 4);
    // Each source image is filled with its own number, so the colour tells which one was used.
    // Size 48 must come from the 128 image and show 2, not from the 32 image enlarged.
    int source = pixmap.width <= 32 ? 1 : pixmap.width <= 128 ? 2 : 3;
    EXPECT_THAT(std::vector<std::uint8_t>(pixmap.argb.begin(), pixmap.argb.begin() + 4),
                ElementsAre(255, source, source, source));
  }
  EXPECT_THAT(sizes, ElementsAre(16, 22, 24, 32, 48, 64, 128, 256));

  // Only the default icon, and an incomplete image that is left out.
  std::vector<std::uint8_t> short_pixels(100);
  // The second image claims 128 x 128, which needs 65536 bytes, but has 100. It is skipped, and
  // the sizes end at 32 because the remaining image is not enlarged.
  sizes.clear();
  for (auto& pixmap : tray_pixmaps({{small, 32, 32}, {short_pixels, 128, 128}}))
    sizes.push_back(pixmap.width);
  EXPECT_THAT(sizes, ElementsAre(16, 22, 24, 32));
  EXPECT_EQ(print(pixmap_array({{.width = 1, .height = 1, .argb = {1, 2, 3, 4}}})),
            "[(1, 1, [0x01, 0x02, 0x03, 0x04])]");
}

// One entry of each sort the layout must describe: plain, separator, ticked and disabled. Their
// places give them the numbers 1 to 4 used by the tests below, while 0 stands for the menu itself.
// The underscore in the first text is there to be escaped.
std::shared_ptr<DbusMenu> sample_menu() {
  std::vector<std::shared_ptr<MenuItem>> items = {
      std::make_shared<DbusMenuItem>(MenuItemSpec{.id = "open", .text = "Ouvrir_Zelvar"}),
      std::make_shared<DbusMenuItem>(MenuItemSpec{.kind = MenuItemKind::Separator}),
      std::make_shared<DbusMenuItem>(MenuItemSpec{
          .id = "autostart", .text = "Démarrer", .kind = MenuItemKind::Check, .checked = true}),
      std::make_shared<DbusMenuItem>(MenuItemSpec{.id = "off", .text = "Éteint", .enabled = false}),
  };
  return make_menu(items).value();
}

TEST(MenuLayout, DescribesEntriesByPosition) {
  auto menu = sample_menu();
  // The arguments after the menu are the entry's number, the depth and the wanted properties.
  // Depth -1 sets no limit and an empty list asks for all properties.
  EXPECT_EQ(print(menu_layout::layout(*menu, 0, -1, {})),
            "(0, {'children-display': <'submenu'>}, ["
            "<(1, {'label': <'Ouvrir__Zelvar'>, 'enabled': <true>, 'visible': <true>}, @av [])>, "
            "<(2, {'type': <'separator'>, 'enabled': <true>, 'visible': <true>}, @av [])>, "
            "<(3, {'label': <'Démarrer'>, 'enabled': <true>, 'visible': <true>, "
            "'toggle-type': <'checkmark'>, 'toggle-state': <1>}, @av [])>, "
            "<(4, {'label': <'Éteint'>, 'enabled': <false>, 'visible': <true>}, @av [])>])");
  // Depth 0 leaves out the children, and asking for "label" alone also drops 'children-display',
  // so the root comes back empty yet is not null.
  EXPECT_EQ(print(menu_layout::layout(*menu, 0, 0, {"label"})), "(0, {}, [])");
  EXPECT_EQ(print(menu_layout::layout(*menu, 3, -1, {"toggle-state"})),
            "(3, {'toggle-state': <1>}, [])");
  // 5 is one past the last entry. Numbers out of range on either side give a null value, which
  // stays distinct from an empty layout.
  EXPECT_EQ(print(menu_layout::layout(*menu, 5, -1, {})), "(null)");
  EXPECT_EQ(print(menu_layout::layout(*menu, -1, -1, {})), "(null)");
  // A single underscore in a label marks an access key for the host, so each one is doubled to be
  // shown as a character; two in a row become four.
  EXPECT_EQ(menu_layout::escape_mnemonic("_a__b_"), "__a____b__");
}

TEST(MenuExporter, ClickFlipsACheckEntryThenReportsIt) {
  auto menu = sample_menu();
  std::vector<std::string> clicks;
  std::vector<bool> tick_seen;
  // Fetched before the exporter is made, because the callback reads the tick through it to record
  // the state at the moment of each report.
  auto autostart = menu_layout::entry(*menu, 3);
  auto exporter = MenuExporter::create(menu, [&](const std::string& id) {
    clicks.push_back(id);
    tick_seen.push_back(autostart->checked());
  });
  // Later checks are relative to this value, so the number at which revisions start does not
  // matter.
  auto revision = exporter->revision();
  EXPECT_TRUE(exporter->handle_event(1, "clicked"));
  EXPECT_TRUE(exporter->handle_event(3, "clicked"));
  // The result tells whether the entry exists, not whether anything happened: hovering is accepted
  // but neither flips the tick nor is reported.
  EXPECT_TRUE(exporter->handle_event(3, "hovered"));
  EXPECT_TRUE(exporter->handle_event(2, "clicked"));  // separator: nothing
  EXPECT_TRUE(exporter->handle_event(4, "clicked"));  // disabled: nothing
  EXPECT_TRUE(exporter->handle_event(0, "opened"));
  EXPECT_FALSE(exporter->handle_event(9, "clicked"));
  EXPECT_THAT(clicks, ElementsAre("open", "autostart"));
  // The entry starts ticked. The click on "open" sees true, and the click on "autostart" sees
  // false because the flip comes before the report.
  EXPECT_THAT(tick_seen, ElementsAre(true, false));
  // Each change of an entry makes a new revision of the layout.
  EXPECT_EQ(exporter->revision(), revision + 1);
  ASSERT_TRUE(autostart->set_text("Autre"));
  EXPECT_EQ(exporter->revision(), revision + 2);
  ASSERT_TRUE(autostart->set_text("Autre"));  // unchanged: no new revision
  EXPECT_EQ(exporter->revision(), revision + 2);
}

TEST(MenuItems, RefuseWhatTheyCannotShow) {
  DbusMenuItem plain({.id = "open", .text = "Ouvrir"});
  EXPECT_FALSE(plain.set_checked(true));
  DbusMenuItem separator({.kind = MenuItemKind::Separator});
  EXPECT_FALSE(separator.set_text("x"));

  // A change from another thread is a fault of the caller, stopped where it happens.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  DbusMenuItem check({.id = "autostart", .kind = MenuItemKind::Check});
  // The statement runs in a child process, started afresh by the "threadsafe" style. The child's
  // death leaves this process and its entry untouched, as the check below confirms.
  EXPECT_DEATH(std::thread([&] { (void)check.set_checked(true); }).join(),
               "cannot change menu entry 'autostart' outside the main thread");
  EXPECT_FALSE(check.checked());

  // A menu takes only entries made here.
  struct Foreign : MenuItem {
    // Returned by reference, so the string must live in the object itself.
    const std::string& id() const override { return id_; }
    MenuItemKind kind() const override { return MenuItemKind::Normal; }
    std::string text() const override { return ""; }
    bool checked() const override { return false; }
    Result<void> set_text(const std::string&) override { return {}; }
    Result<void> set_enabled(bool) override { return {}; }
    Result<void> set_checked(bool) override { return {}; }
    std::string id_;
  };
  // Foreign implements the whole MenuItem interface, so meeting the interface is not enough for
  // make_menu.
  EXPECT_FALSE(make_menu({std::make_shared<Foreign>()}));
}

TEST(MenuItems, ListenersHearChangesWhileTheirTokenLives) {
  DbusMenuItem item({.id = "update", .text = "Rechercher"});
  int heard = 0;
  {
    auto token = item.listen([&](const DbusMenuItem&) { ++heard; });
    ASSERT_TRUE(item.set_text("Installer"));
    ASSERT_TRUE(item.set_enabled(false));
  }
  // The text does differ from "Installer", so a listener still registered would have counted a
  // third change.
  ASSERT_TRUE(item.set_text("Encore"));
  EXPECT_EQ(heard, 2);
}

TEST(Notifications, NotifyCarriesTheTextsTheNameAndTheDesktopEntry) {
  NotifierSettings settings{.application_name = "Zelvar", .desktop_entry = "zelvar"};
  Notification notification{.title = "Réunion <1>", .body = "a < b & \"c\" <b>gras</b>"};
  EXPECT_STREQ(
      g_variant_get_type_string(notify_parameters(settings, notification, false, false).get()),
      "(susssasa{sv}i)");
  // The first flag asks for the body to be escaped for hosts that read markup, the second for a
  // "default" action. In the message, 0 replaces no earlier notification and -1 leaves the time on
  // screen to the server.
  EXPECT_EQ(print(notify_parameters(settings, notification, false, false)),
            "('Zelvar', 0, '', 'Réunion <1>', 'a < b & \"c\" <b>gras</b>', [], "
            "{'desktop-entry': <'zelvar'>}, -1)");
  // Only the body is escaped; the title is sent as written even with markup on.
  EXPECT_EQ(print(notify_parameters(settings, notification, true, false)),
            "('Zelvar', 0, '', 'Réunion <1>', "
            "'a &lt; b &amp; &quot;c&quot; &lt;b&gt;gras&lt;/b&gt;', [], "
            "{'desktop-entry': <'zelvar'>}, -1)");
  // Broken UTF-8 cannot travel over the bus: it is repaired, not dropped.
  EXPECT_EQ(print(notify_parameters(settings, {.title = "a\xFF", .body = ""}, false, false)),
            "('Zelvar', 0, '', 'a\xEF\xBF\xBD', '', [], "
            "{'desktop-entry': <'zelvar'>}, -1)");
  // One U+FFFD for each broken sequence, and one for each NUL, which a bus string cannot hold.
  EXPECT_EQ(print(notify_parameters(
                settings, {.title = "\xE2\x82x", .body = std::string("a\0b", 3)}, false, false)),
            "('Zelvar', 0, '', '\uFFFDx', 'a\uFFFDb', [], {'desktop-entry': <'zelvar'>}, -1)");
  // A clickable notification carries the icon name, the "default" action and its own buttons.
  NotifierSettings named{
      .application_name = "Zelvar", .desktop_entry = "zelvar", .icon_name = "zelvar"};
  Notification download{.title = "Téléchargement terminé",
                        .body = "planning.ics",
                        .actions = {{.id = "open-folder", .label = "Ouvrir le dossier"}}};
  // Actions travel as one flat list of id and label in turn, so every id needs a label, even the
  // empty one after "default".
  EXPECT_EQ(print(notify_parameters(named, download, false, true)),
            "('Zelvar', 0, 'zelvar', 'Téléchargement terminé', 'planning.ics', "
            "['default', '', 'open-folder', 'Ouvrir le dossier'], "
            "{'desktop-entry': <'zelvar'>}, -1)");
  EXPECT_TRUE(reads_body_markup({"actions", "body", "body-markup"}));
  // A capability must match by its whole name: "body-hyperlinks" does not stand in for
  // "body-markup".
  EXPECT_FALSE(reads_body_markup({"actions", "body", "body-hyperlinks"}));
}

TEST(LauncherEntry, UpdateNamesTheDesktopFileAndTheCount) {
  EXPECT_EQ(launcher_uri("zelvar.desktop"), "application://zelvar.desktop");
  // Object path elements allow only letters, digits and underscores, so the dot is written as an
  // underscore and its hex code, 2e.
  EXPECT_EQ(launcher_path("zelvar.desktop"), "/com/canonical/unity/launcherentry/zelvar_2edesktop");
  EXPECT_TRUE(g_variant_is_object_path(launcher_path("a-b.c d").c_str()));
  EXPECT_EQ(print(launcher_properties(3)), "{'count': <int64 3>, 'count-visible': <true>}");
  // The largest unsigned 32-bit number must arrive unchanged, which a signed 32-bit count could
  // not do.
  EXPECT_EQ(print(launcher_properties(4294967295)),
            "{'count': <int64 4294967295>, 'count-visible': <true>}");
  // Having no count still sends both properties: the badge is hidden by 'count-visible', and the 0
  // replaces any earlier number.
  EXPECT_EQ(print(launcher_properties(std::nullopt)),
            "{'count': <int64 0>, 'count-visible': <false>}");
}

// Takes the toolkit's events and keeps a trace of some, so that a test can check what was reported
// without running an event loop.
class NoEvents : public EventSink {
 public:
  void on_loop_ready() override {}
  void on_window_event(const std::string&, WindowEvent&) override {}
  void on_invoke(Invocation) override {}
  void on_menu_event(const std::string& id) override { menu_events.push_back(id); }
  void on_tray_event(const TrayIconEvent&) override {}
  void on_reopen(bool) override {}
  void on_exit_requested() override { ++exit_requests; }
  void on_tray_host_changed() override { ++tray_host_changes; }
  std::vector<std::string> menu_events;
  int exit_requests = 0;
  int tray_host_changes = 0;
};

TEST(Desktop, WithoutASessionBusNothingFailsButWhatMustReport) {
  NoEvents sink;
  // The reason given with the null connection is kept by the bus and comes back word for word at
  // the end of the errors below.
  auto bus = SessionBus::with_connection(nullptr, "no session bus: DBUS_SESSION_BUS_ADDRESS unset");
  Desktop desktop(sink, {.application_name = "Zelvar", .desktop_id = "zelvar.desktop"}, bus);
  // No bus, so no tray host: told once. No session manager either, and no end of session.
  EXPECT_EQ(desktop.tray_host(), TrayHost::Absent);
  // No loop has run yet, so the sink was already told while the Desktop was being built.
  EXPECT_EQ(sink.tray_host_changes, 1);
  EXPECT_EQ(sink.exit_requests, 0);

  auto item = desktop.create_menu_item({.id = "open", .text = "Ouvrir"});
  ASSERT_TRUE(item);
  auto menu = desktop.create_menu({*item});
  ASSERT_TRUE(menu);
  // A complete 32 x 32 image, zero-filled and therefore fully transparent.
  std::vector<std::uint8_t> pixels(32 * 32 * 4);
  auto tray = desktop.create_tray_icon(
      {.id = "zelvar", .icon = {pixels, 32, 32}, .tooltip = "Zelvar", .menu = *menu});
  ASSERT_TRUE(tray);
  EXPECT_TRUE((*tray)->set_tooltip("Zelvar \u2014 2 notifications"));
  // Refused because the first icon is still alive: a Desktop has one tray icon at a time.
  EXPECT_FALSE(desktop.create_tray_icon({.id = "second"}));

  // The outer optional tells a callback that was never run from one that was run with an error.
  std::optional<Result<void>> shown;
  desktop.notifier().show({.title = "t", .body = "b"},
                          [&](Result<void> result) { shown = std::move(result); });
  // Nothing has run a loop since show, so the failure must have been reported before show
  // returned.
  ASSERT_TRUE(shown.has_value());
  ASSERT_FALSE(*shown);
  EXPECT_EQ(shown->error().message,
            "cannot show the notification: no session bus: DBUS_SESSION_BUS_ADDRESS unset");

  auto badge = desktop.set_badge_count(3);
  ASSERT_FALSE(badge);
  EXPECT_EQ(badge.error().message,
            "cannot set the launcher badge: no session bus: DBUS_SESSION_BUS_ADDRESS unset");

  // Once the first icon is gone another may be made.
  tray->reset();
  EXPECT_TRUE(desktop.create_tray_icon({.id = "again"}));
}

}  // namespace
}  // namespace toolkit::dbus
