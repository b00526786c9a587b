// The application menu on the headless backend: its layout, the zoom steps, the toggles and the
// events that arrive without a main window.
#include <orvane_shell/updates.hpp>

#include <framework/testing/fake_user_defaults.hpp>

#include <gtest/gtest.h>
#include <shell/headless_app.hpp>

#include <variant>

namespace {

using menu_test::HeadlessApp;
using orvane_shell::menu::MenuState;

// Registers the shared desktop environment once for this binary, and gtest takes ownership of it.
// The pointer is kept only so the call runs during static initialisation.
const auto* const ENVIRONMENT =
    ::testing::AddGlobalTestEnvironment(new menu_test::DesktopEnvironment);

// One entry as the tests compare it: kind, id, text, accelerator, enabled, checked.
struct Row {
    // "item", "check", "submenu", or for predefined entries the name predefined_name gives.
    std::string kind;
    std::string id;
    std::string text;
    // Empty when the entry has no accelerator.
    std::string accelerator;
    bool enabled = true;
    bool checked = false;
    // Defaulted equality lets whole vectors of rows be compared in one EXPECT_EQ.
    bool operator==(const Row&) const = default;
};

// gtest uses this to print the rows of a failed comparison.
std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << row.kind << " id=" << row.id << " text=\"" << row.text << "\" accel=\""
               << row.accelerator << "\" enabled=" << row.enabled << " checked=" << row.checked;
}

// Maps each predefined kind to the name used as a Row's kind. "?" is only returned for a value
// outside the listed enumerators.
std::string predefined_name(fw::Predefined kind) {
    switch (kind) {
    case fw::Predefined::About:
        return "About";
    case fw::Predefined::Services:
        return "Services";
    case fw::Predefined::Hide:
        return "Hide";
    case fw::Predefined::HideOthers:
        return "HideOthers";
    case fw::Predefined::ShowAll:
        return "ShowAll";
    case fw::Predefined::Quit:
        return "Quit";
    case fw::Predefined::Undo:
        return "Undo";
    case fw::Predefined::Redo:
        return "Redo";
    case fw::Predefined::Cut:
        return "Cut";
    case fw::Predefined::Copy:
        return "Copy";
    case fw::Predefined::Paste:
        return "Paste";
    case fw::Predefined::SelectAll:
        return "SelectAll";
    case fw::Predefined::Fullscreen:
        return "Fullscreen";
    case fw::Predefined::Minimize:
        return "Minimize";
    case fw::Predefined::Zoom:
        return "Zoom";
    case fw::Predefined::CloseWindow:
        return "CloseWindow";
    case fw::Predefined::Separator:
        return "Separator";
    }
    return "?";
}

// Flattens one variant entry into a Row. Plain items never count as checked. Predefined items keep
// only their optional text and always read as enabled, with no id or accelerator. Any remaining
// alternative is taken as a submenu.
Row row_of(const fw::MenuEntry& entry) {
    return std::visit(
        [](const auto& e) -> Row {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, fw::MenuItem>)
                return {"item", e.id, e.text, e.accelerator.value_or(""), e.enabled, false};
            else if constexpr (std::is_same_v<T, fw::CheckItem>)
                return {"check", e.id, e.text, e.accelerator.value_or(""), e.enabled, e.checked};
            else if constexpr (std::is_same_v<T, fw::PredefinedItem>)
                return {predefined_name(e.kind), "", e.text.value_or(""), "", true, false};
            else
                return {"submenu", e.id, e.text, "", e.enabled, false};
        },
        entry);
}

// Rows of the direct entries in order; a nested submenu is one row and is not expanded.
std::vector<Row> rows_of(const fw::Submenu& submenu) {
    std::vector<Row> rows;
    for (const auto& entry : submenu.entries)
        rows.push_back(row_of(entry));
    return rows;
}

// A separator is a predefined entry of kind Separator with no text.
const Row SEPARATOR{"Separator", "", "", "", true, false};

// Checks the menu bar the backend installed when the app was built.
TEST(MenuLayout, FiveSubmenusInOrderAllEnabled) {
    HeadlessApp app;
    ASSERT_TRUE(app.app) << app.build_error;
    const auto& submenus = app.backend->menu.submenus;
    ASSERT_EQ(submenus.size(), 5u);
    const std::vector<std::string> titles{"Orvane Chat", "Edit", "View", "Window", "Help"};
    for (std::size_t i = 0; i < titles.size(); ++i) {
        EXPECT_EQ(submenus[i].text, titles[i]);
        EXPECT_TRUE(submenus[i].enabled);
    }
}

// In the installed first submenu, "Restart to Update" starts disabled and both check items start
// unmarked. The icon submenu sits at index 7.
TEST(MenuLayout, AppSubmenuHasSixteenEntriesWithTheIconSubmenuEighth) {
    HeadlessApp app;
    ASSERT_TRUE(app.app) << app.build_error;
    const std::vector<Row> expected{
        {"About", "", "About Orvane Chat", "", true, false},
        {"item", "check-updates", "Check for Updates\u2026", "", true, false},
        {"item", "restart-update", "Restart to Update", "", false, false},
        {"check", "beta-updates", "Get Beta Updates", "", true, false},
        SEPARATOR,
        {"item", "settings", "Settings\u2026", "CmdOrCtrl+,", true, false},
        {"check", "launch-at-login", "Open at Login", "", true, false},
        {"submenu", "app-icon", "Change App Icon", "", true, false},
        SEPARATOR,
        {"Services", "", "", "", true, false},
        SEPARATOR,
        {"Hide", "", "Hide Orvane Chat", "", true, false},
        {"HideOthers", "", "", "", true, false},
        {"ShowAll", "", "", "", true, false},
        SEPARATOR,
        {"Quit", "", "Quit Orvane Chat", "", true, false},
    };
    EXPECT_EQ(rows_of(app.backend->menu.submenus.at(0)), expected);
    // The ellipses are the single character U+2026.
    EXPECT_EQ(expected[1].text, "Check for Updates\xE2\x80\xA6");
}

// Building with an empty extra-entries list drops the icon submenu. The count becomes fifteen, and
// index 7 then holds the separator that followed the icon submenu.
TEST(MenuLayout, WithoutExtraEntriesTheAppSubmenuHasFifteen) {
    HeadlessApp app;
    ASSERT_TRUE(app.app) << app.build_error;
    auto menu = orvane_shell::menu::build(app.handle, {});
    // Stops the test before an empty build result is dereferenced.
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->submenus.at(0).entries.size(), 15u);
    EXPECT_EQ(row_of(menu->submenus.at(0).entries.at(7)), SEPARATOR);
}

// Submenus 1 to 4 in order. Paste and Match Style is the only custom Edit entry, and the View zoom
// items carry the 0, = and - accelerators.
TEST(MenuLayout, EditViewWindowAndHelpSubmenus) {
    HeadlessApp app;
    ASSERT_TRUE(app.app) << app.build_error;
    const auto& submenus = app.backend->menu.submenus;
    EXPECT_EQ(rows_of(submenus.at(1)),
              (std::vector<Row>{{"Undo", "", "", "", true, false},
                                {"Redo", "", "", "", true, false},
                                SEPARATOR,
                                {"Cut", "", "", "", true, false},
                                {"Copy", "", "", "", true, false},
                                {"Paste", "", "", "", true, false},
                                {"item", "paste-plain", "Paste and Match Style",
                                 "Alt+Shift+CmdOrCtrl+V", true, false},
                                {"SelectAll", "", "", "", true, false}}));
    EXPECT_EQ(rows_of(submenus.at(2)),
              (std::vector<Row>{{"item", "reload", "Reload", "CmdOrCtrl+R", true, false},
                                SEPARATOR,
                                {"item", "zoom-reset", "Actual Size", "CmdOrCtrl+0", true, false},
                                {"item", "zoom-in", "Zoom In", "CmdOrCtrl+=", true, false},
                                {"item", "zoom-out", "Zoom Out", "CmdOrCtrl+-", true, false},
                                SEPARATOR,
                                {"Fullscreen", "", "", "", true, false}}));
    EXPECT_EQ(rows_of(submenus.at(3)),
              (std::vector<Row>{{"Minimize", "", "", "", true, false},
                                {"Zoom", "", "Zoom", "", true, false},
                                SEPARATOR,
                                {"CloseWindow", "", "", "", true, false}}));
    EXPECT_EQ(rows_of(submenus.at(4)),
              (std::vector<Row>{{"item", "help", "Orvane Chat Help", "", true, false}}));
}

// MenuState is stored in the app handle and holds handles to the three items whose state changes
// later, plus the zoom index behind a lock.
TEST(MenuLayout, MenuStateHoldsTheThreeItemsAndStartsAtActualSize) {
    HeadlessApp app;
    ASSERT_TRUE(app.app) << app.build_error;
    auto state = app.handle.state<MenuState>();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->restart.id(), "restart-update");
    EXPECT_EQ(state->launch.id(), "launch-at-login");
    EXPECT_EQ(state->beta.id(), "beta-updates");
    // Index 4 is the position of 1.0 among the nine factors used below: 0.67, 0.75, 0.8, 0.9, 1.0,
    // 1.1, 1.25, 1.5 and 1.75.
    EXPECT_EQ(**state->zoom.lock(), 4u);
    // The handles reach the installed items.
    ASSERT_TRUE(state->restart.set_enabled(true));
    EXPECT_TRUE(app.enabled("restart-update"));
    // The menu sets no zoom before the first zoom item is used.
    EXPECT_EQ(app.main().zoom, 1.0);
    EXPECT_TRUE(app.main().operations.empty());
}

// Each sequence of zoom items from the start and the factors set after each step.
struct ZoomCase {
    // The item ids are fired in order, and factors holds the expected zoom after each one, so both
    // vectors have the same length.
    std::vector<std::string> items;
    std::vector<double> factors;
};

class ZoomSequence : public ::testing::TestWithParam<ZoomCase> {};

// Each step moves the index by one and clamps it at 0 and 8. Four zoom-outs from 4 reach index 0
// (0.67), and the fifth stays there but still sets the factor. That is why the "zoom" operation
// count always equals the number of steps.
TEST_P(ZoomSequence, EachStepSetsTheFactorOfItsIndex) {
    HeadlessApp app;
    ASSERT_TRUE(app.app) << app.build_error;
    const auto& [items, factors] = GetParam();
    for (std::size_t i = 0; i < items.size(); ++i) {
        app.backend->fire_menu(items[i]);
        EXPECT_DOUBLE_EQ(app.main().zoom, factors[i]) << "after step " << i << " " << items[i];
        // The factor is set at every step, also when the index did not move.
        EXPECT_EQ(std::ranges::count(app.main().operations, "zoom"), static_cast<long>(i + 1));
    }
}

// A stable description (test discovery compares names across runs).
void PrintTo(const ZoomCase& c, std::ostream* out) {
    *out << c.items.size() << " steps";
}

// Names are taken by instantiation index, so this array must keep the same order and length as the
// Values list below.
std::string zoom_case_name(const ::testing::TestParamInfo<ZoomCase>& param_info) {
    static const char* const names[] = {"out_to_the_limit", "in_to_the_limit", "reset_between",
                                        "reset_at_start"};
    return names[param_info.index];
}

// For reset_between: the index goes 4→5 (1.1), →6 (1.25), reset →4 (1.0), out →3 (0.9), reset →4
// (1.0).
INSTANTIATE_TEST_SUITE_P(
    Menu, ZoomSequence,
    ::testing::Values(ZoomCase{{"zoom-out", "zoom-out", "zoom-out", "zoom-out", "zoom-out"},
                               {0.9, 0.8, 0.75, 0.67, 0.67}},
                      ZoomCase{{"zoom-in", "zoom-in", "zoom-in", "zoom-in", "zoom-in"},
                               {1.1, 1.25, 1.5, 1.75, 1.75}},
                      ZoomCase{{"zoom-in", "zoom-in", "zoom-reset", "zoom-out", "zoom-reset"},
                               {1.1, 1.25, 1.0, 0.9, 1.0}},
                      ZoomCase{{"zoom-reset"}, {1.0}}),
    zoom_case_name);

// poison() leaves the zoom lock unusable. The three zoom ids are still reported as handled, but
// none of them sets a factor.
TEST(MenuZoom, BrokenLockTurnsTheZoomItemsOff) {
    HeadlessApp app;
    ASSERT_TRUE(app.app) << app.build_error;
    app.handle.state<MenuState>()->zoom.poison();
    for (const char* id : {"zoom-in", "zoom-out", "zoom-reset"})
        EXPECT_TRUE(orvane_shell::menu::on_event(app.handle, id));
    EXPECT_TRUE(app.main().operations.empty());
}

// Fired through the backend, reload evaluates location.reload() in the main window, paste-plain
// does one plain-text paste, restart-update restarts once and help opens the build's help URL.
TEST(MenuEvents, ReloadPasteRestartAndHelp) {
    HeadlessApp app;
    ASSERT_TRUE(app.app) << app.build_error;
    app.backend->fire_menu("reload");
    EXPECT_EQ(app.main().evals, std::vector<std::string>{"location.reload()"});
    app.backend->fire_menu("paste-plain");
    EXPECT_EQ(app.main().plain_text_pastes, 1);
    app.backend->fire_menu("restart-update");
    EXPECT_EQ(app.backend->restarts, 1);
    app.backend->fire_menu("help");
    EXPECT_EQ(app.components.opener->opened(),
              std::vector<std::string>{orvane_shell::build::help_url});
}

// When the opener fails, on_event still reports the help event as handled.
TEST(MenuEvents, HelpOpenerFailureIsDropped) {
    HeadlessApp app;
    ASSERT_TRUE(app.app) << app.build_error;
    app.components.opener->fail_open_with("no handler");
    EXPECT_TRUE(orvane_shell::menu::on_event(app.handle, "help"));
}

// To bring the window forward from minimized and hidden, it is unminimized, then shown, then
// focused, in that order.
TEST(MenuEvents, SettingsBringsTheMainWindowForward) {
    HeadlessApp app;
    ASSERT_TRUE(app.app) << app.build_error;
    app.main().visible = false;
    app.main().minimized = true;
    EXPECT_TRUE(orvane_shell::menu::on_event(app.handle, "settings"));
    EXPECT_EQ(app.main().operations, (std::vector<std::string>{"unminimize", "show", "focus"}));
}

// Ids are matched exactly, with case and spacing counted. Near misses, the icon submenu's own id
// and the icon ids in this set return false, and the main window is left untouched.
TEST(MenuEvents, OtherIdsAreLeftToTheNextHandler) {
    HeadlessApp app;
    ASSERT_TRUE(app.app) << app.build_error;
    for (const char* id : {"", "icon:ink", "icon:", "zoom-ou", "zoom-int", "settingz", "ZOOM-IN",
                           "zoom-in ", "app-icon", "check_updates", "helps", "\xff\xfe"})
        EXPECT_FALSE(orvane_shell::menu::on_event(app.handle, id)) << id;
    EXPECT_TRUE(app.main().operations.empty());
}

// Without a main window every id, including unknown ones, returns true, and none has an effect.
// There are no restarts, no opened links and no login change. Nothing is written to the defaults
// and nothing is posted. The channel stays stable and the icon:deep mark stays set.
TEST(MenuEvents, WithoutTheMainWindowEveryEventIsSwallowed) {
    menu_test::Components parts;
    // A fake defaults store, so its write count can be checked at the end.
    auto defaults = std::make_shared<fw::testing::FakeUserDefaults>();
    parts.defaults = defaults;
    HeadlessApp app(parts, /*with_main_window=*/false);
    ASSERT_TRUE(app.app) << app.build_error;
    for (const char* id : {"help", "zoom-in", "zoom-out", "zoom-reset", "paste-plain", "reload",
                           "beta-updates", "check-updates", "settings", "launch-at-login",
                           "restart-update", "icon:ink", "anything"}) {
        EXPECT_TRUE(orvane_shell::menu::on_event(app.handle, id)) << id;
        // Each id is also fired through the backend's menu dispatch.
        app.backend->fire_menu(id);
    }
    EXPECT_EQ(app.backend->restarts, 0);
    EXPECT_TRUE(app.components.opener->opened().empty());
    EXPECT_FALSE(*app.components.autostart->is_enabled());
    EXPECT_EQ(defaults->writes(), 0u);
    EXPECT_TRUE(app.posted().empty());
    EXPECT_EQ(orvane_shell::updates::channel(), "stable");
    EXPECT_TRUE(app.checked("icon:deep"));
}

// After each toggle the mark follows the state read back from autostart, not a flip of the
// previous mark.
TEST(MenuLogin, TogglesTheLoginItemAndShowsTheStateReadBack) {
    HeadlessApp app;
    ASSERT_TRUE(app.app) << app.build_error;
    app.backend->fire_menu("launch-at-login");
    EXPECT_TRUE(*app.components.autostart->is_enabled());
    EXPECT_TRUE(app.checked("launch-at-login"));
    app.backend->fire_menu("launch-at-login");
    EXPECT_FALSE(*app.components.autostart->is_enabled());
    EXPECT_FALSE(app.checked("launch-at-login"));
}

// The mark is set beforehand, but the failed query counts as not enabled, so the toggle enables
// the login item. The re-read fails as well, so the mark ends unchecked even though enabling
// worked.
TEST(MenuLogin, AFailedQueryCountsAsNotEnabled) {
    HeadlessApp app;
    ASSERT_TRUE(app.app) << app.build_error;
    app.components.autostart->fail_query_with("no answer");
    app.backend->menu_items.at("launch-at-login").checked = true;
    app.backend->fire_menu("launch-at-login");
    // It tried to enable the item, and the mark shows what was read back: nothing.
    app.components.autostart->fail_query_with(std::nullopt);
    EXPECT_TRUE(*app.components.autostart->is_enabled());
    EXPECT_FALSE(app.checked("launch-at-login"));
}

// login_changed sets the mark straight from its argument. A default-constructed AppHandle has no
// menu, and the call then returns without effect.
TEST(MenuLogin, LoginChangedSetsTheMarkAndIgnoresAMissingMenu) {
    HeadlessApp app;
    ASSERT_TRUE(app.app) << app.build_error;
    orvane_shell::menu::login_changed(app.handle, true);
    EXPECT_TRUE(app.checked("launch-at-login"));
    orvane_shell::menu::login_changed(app.handle, false);
    EXPECT_FALSE(app.checked("launch-at-login"));
    // An application without a menu: nothing happens, nothing fails.
    fw::AppHandle empty;
    orvane_shell::menu::login_changed(empty, true);
}

} // namespace
