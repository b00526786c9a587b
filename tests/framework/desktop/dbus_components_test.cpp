// The desktop components against real peers on a private session bus: the notification daemon
// and a file manager from python-dbusmock, a launcher-entry subscriber, and default handlers
// registered in a temporary XDG data folder; slow servers that must not hold up the main loop.
#include "dbus_session.hpp"

#include <framework/core/badge.hpp>
#include <framework/core/notifications.hpp>
#include <framework/core/opener.hpp>
#include <framework/desktop/dbus_notifications.hpp>
#include <framework/desktop/gio_opener.hpp>
#include <framework/desktop/launcher_entry_badge.hpp>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <temp_dir.hpp>

#include <expected>
#include <optional>
#include <tuple>

namespace {

using desktop_test::iterate_until;
using desktop_test::PrivateBus;
using desktop_test::TempDir;

// These are the notification service's bus name and object path. MOCK_INTERFACE is dbusmock's
// control interface, used to add methods, emit signals and read the recorded calls.
constexpr const char* NOTIFICATIONS_NAME = "org.freedesktop.Notifications";
constexpr const char* NOTIFICATIONS_PATH = "/org/freedesktop/Notifications";
constexpr const char* MOCK_INTERFACE = "org.freedesktop.DBus.Mock";

// The arguments of every recorded call of `method` on a dbusmock object.
std::vector<GVariant*> recorded_calls(PrivateBus& bus, const char* name, const char* path,
                                      const char* method) {
    std::vector<GVariant*> calls;
    // GetMethodCalls gives an array of recorded calls, each a pair whose second member holds the
    // call's arguments.
    GVariant* reply =
        bus.call(name, path, MOCK_INTERFACE, "GetMethodCalls", g_variant_new("(s)", method));
    // A failed call yields an empty list, so callers fail on the count instead of dereferencing
    // null.
    if (reply == nullptr)
        return calls;
    GVariant* list = g_variant_get_child_value(reply, 0);
    for (gsize i = 0; i < g_variant_n_children(list); ++i) {
        GVariant* entry = g_variant_get_child_value(list, i);
        // Each argument array is a new reference that the caller must unref, as the tests do after
        // using it.
        calls.push_back(g_variant_get_child_value(entry, 1));
        g_variant_unref(entry);
    }
    g_variant_unref(list);
    g_variant_unref(reply);
    return calls;
}

// dbusmock records each argument as a variant inside an av, so the string is unwrapped twice. The
// text is copied before both references are dropped.
std::string string_arg(GVariant* args, gsize index) {
    GVariant* boxed = g_variant_get_child_value(args, index);
    GVariant* inner = g_variant_get_variant(boxed);
    std::string text = g_variant_get_string(inner, nullptr);
    g_variant_unref(inner);
    g_variant_unref(boxed);
    return text;
}

// The outcome of a call that answers through a callback on the main loop, once it has come.
template <class Start> std::expected<void, std::string> answer_of(Start start) {
    std::optional<std::expected<void, std::string>> outcome;
    // The callback only stores the outcome. iterate_until then runs the main loop until the
    // outcome is set or the wait gives up, and giving up becomes the "(no answer)" error.
    start([&](std::expected<void, std::string> given) { outcome = std::move(given); });
    if (!iterate_until([&] { return outcome.has_value(); }))
        return std::unexpected("(no answer)");
    return *outcome;
}

std::expected<void, std::string> show(fw::Notifications& notifications,
                                      const fw::Notification& notification) {
    return answer_of([&](fw::ShowDone done) { notifications.show(notification, std::move(done)); });
}

std::expected<void, std::string> reveal(fw::Opener& opener, const std::filesystem::path& file) {
    return answer_of([&](fw::RevealDone done) { opener.reveal(file, std::move(done)); });
}

// Python for a dbusmock method that answers `seconds` late and then notes in `log` that it has
// answered.
std::string slow_method(int seconds, const std::filesystem::path& log, const std::string& name,
                        const std::string& result) {
    // The Python code sleeps, appends the method's name and a newline to the log, then runs result
    // to set the return value. The log path and the name sit inside single quotes unescaped, so
    // neither may contain a quote.
    return "import time\ntime.sleep(" + std::to_string(seconds) + ")\nopen('" + log.string() +
           "', 'a').write('" + name + "\\n')\n" + result;
}

class NotificationDaemonTest : public ::testing::Test {
  protected:
    // Emits ActionInvoked from the mock daemon as if the user had clicked. EmitSignal takes the
    // interface, the signal name, its signature and the arguments boxed as av.
    void emit_action(std::uint32_t server_id, const char* key) {
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
        g_variant_builder_add(&args, "v", g_variant_new_uint32(server_id));
        g_variant_builder_add(&args, "v", g_variant_new_string(key));
        GVariant* reply =
            bus.call(NOTIFICATIONS_NAME, NOTIFICATIONS_PATH, MOCK_INTERFACE, "EmitSignal",
                     g_variant_new("(sssav)", "org.freedesktop.Notifications", "ActionInvoked",
                                   "us", &args));
        // The reply is dropped; a failed emit shows up later as a missing action.
        if (reply != nullptr)
            g_variant_unref(reply);
    }

    // Each test gets its own private bus, and until start_mock runs nothing owns the notification
    // name.
    PrivateBus bus;
};

TEST_F(NotificationDaemonTest, WithoutAServerShowFailsWithTheBusMessage) {
    fw::desktop::DbusNotifications notifications(
        {.app_name = "Orvane Chat", .desktop_entry = "test.app"});
    // The fields are the application's notification id, then the title and the body, as the later
    // checks show.
    auto shown = show(notifications, {1, "t", "b"});
    ASSERT_FALSE(shown.has_value());
    // The error must pass on the bus's own message, which names the missing service.
    EXPECT_NE(shown.error().find("org.freedesktop.Notifications"), std::string::npos)
        << shown.error();
}

TEST_F(NotificationDaemonTest, NotifySendsTitleBodyAndDefaultActionAndATapComesBack) {
    ASSERT_TRUE(bus.start_mock({"--template", "notification_daemon"}, NOTIFICATIONS_NAME));
    fw::desktop::DbusNotifications notifications(
        {.app_name = "Orvane Chat", .desktop_entry = "test.app"});
    std::vector<fw::NotificationAction> actions;
    // The handler is registered before any notification is shown, so no action signal can arrive
    // before it.
    ASSERT_TRUE(notifications.on_action(
        [&](const fw::NotificationAction& action) { actions.push_back(action); }));

    // The body ends in the byte 0xFF, which is not valid UTF-8.
    ASSERT_TRUE(show(notifications, {41, "Title é", "Body \xff"}).has_value());
    ASSERT_TRUE(show(notifications, {42, "Second", "Two"}).has_value());
    auto calls = recorded_calls(bus, NOTIFICATIONS_NAME, NOTIFICATIONS_PATH, "Notify");
    ASSERT_EQ(calls.size(), 2u);
    // Notify's arguments are app name, replaces id, icon, summary, body, actions, hints and
    // timeout, so index 3 is the title, 4 the body and 5 the action list.
    EXPECT_EQ(string_arg(calls[0], 0), "Orvane Chat");
    EXPECT_EQ(string_arg(calls[0], 3), "Title é");
    EXPECT_EQ(string_arg(calls[0], 4), "Body \xEF\xBF\xBD"); // invalid UTF-8 replaced, not refused
    GVariant* boxed = g_variant_get_child_value(calls[0], 5);
    GVariant* action_list = g_variant_get_variant(boxed);
    ASSERT_GE(g_variant_n_children(action_list), 1u);
    const gchar* first_action = nullptr;
    g_variant_get_child(action_list, 0, "&s", &first_action);
    // The first action key is "default", the key that servers raise when the notification itself
    // is clicked.
    EXPECT_STREQ(first_action, "default");
    g_variant_unref(action_list);
    g_variant_unref(boxed);
    for (auto* call : calls)
        g_variant_unref(call);

    // The daemon numbers its notifications 1, 2, ...; the application's ids come back.
    emit_action(2, "default");
    emit_action(1, "reply");
    emit_action(99, "default"); // not one of ours: ignored
    // Once two actions have arrived, the loop runs 200 ms longer so that a late action for id 99
    // would show up in the count.
    ASSERT_TRUE(iterate_until([&] { return actions.size() >= 2; }));
    iterate_until([] { return false; }, std::chrono::milliseconds(200));
    ASSERT_EQ(actions.size(), 2u);
    // The server's "default" key is reported as "tap", while other keys such as "reply" pass
    // through unchanged.
    EXPECT_EQ(actions[0].action_id, "tap");
    EXPECT_EQ(actions[0].notification_id, 42);
    EXPECT_EQ(actions[1].action_id, "reply");
    EXPECT_EQ(actions[1].notification_id, 41);
}

// The first server is the template's default; the second advertises only "body", without markup.
// The body is escaped for the first and sent as is for the second.
TEST_F(NotificationDaemonTest, BodiesAreEscapedOnlyForServersThatReadMarkup) {
    struct Case {
        std::vector<std::string> mock_args;
        std::string body;
    } cases[] = {
        {{"--template", "notification_daemon"}, "a &lt; b &amp; &lt;b&gt;c&lt;/b&gt;"},
        {{"--template", "notification_daemon", "--parameters", R"({"capabilities": "body"})"},
         "a < b & <b>c</b>"},
    };
    for (const auto& c : cases) {
        // A fresh bus for each case keeps the two servers and their recorded calls apart.
        PrivateBus own_bus;
        ASSERT_TRUE(own_bus.start_mock(c.mock_args, NOTIFICATIONS_NAME));
        fw::desktop::DbusNotifications notifications({.app_name = "Orvane Chat"});
        ASSERT_TRUE(show(notifications, {7, "x < y", "a < b & <b>c</b>"}).has_value());
        auto calls = recorded_calls(own_bus, NOTIFICATIONS_NAME, NOTIFICATIONS_PATH, "Notify");
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(string_arg(calls[0], 3), "x < y"); // titles are never markup
        EXPECT_EQ(string_arg(calls[0], 4), c.body);
        for (auto* call : calls)
            g_variant_unref(call);
    }
}

// A notification server that answers every call three seconds late: the main loop runs on while
// the component waits (a timer on it fires before the server has answered anything), and the
// answer then arrives.
TEST_F(NotificationDaemonTest, ASlowServerNeverHoldsUpTheMainLoop) {
    TempDir dir;
    const auto answered = dir.path() / "answered.log";
    // Started bare with a name, path and interface, the mock has no methods until both are added
    // by hand below, which lets them answer slowly.
    ASSERT_TRUE(bus.start_mock({NOTIFICATIONS_NAME, NOTIFICATIONS_PATH, NOTIFICATIONS_NAME},
                               NOTIFICATIONS_NAME));
    for (const auto& [method, in, out, result] :
         {std::tuple{"GetCapabilities", "", "as", "ret = ['body', 'actions']"},
          std::tuple{"Notify", "susssasa{sv}i", "u", "ret = 9"}}) {
        // AddMethod takes an interface (empty for the mock's own), a method name, the input and
        // output signatures, and the Python code. The Notify input is the eight arguments in
        // order.
        GVariant* added =
            bus.call(NOTIFICATIONS_NAME, NOTIFICATIONS_PATH, MOCK_INTERFACE, "AddMethod",
                     g_variant_new("(sssss)", "", method, in, out,
                                   slow_method(3, answered, method, result).c_str()));
        ASSERT_NE(added, nullptr);
        g_variant_unref(added);
    }

    fw::desktop::DbusNotifications notifications({.app_name = "Orvane Chat"});
    std::optional<std::expected<void, std::string>> outcome;
    // show is called directly instead of through answer_of, so the timer can be armed before the
    // main loop runs.
    notifications.show({5, "Slow", "server"},
                       [&](std::expected<void, std::string> given) { outcome = std::move(given); });
    // Tick records what the timer saw. The timer's callback reaches it through a pointer.
    struct Tick {
        bool fired = false;
        std::string server_answers; // what the server had answered when the timer fired
        bool notify_answered = false;
        std::filesystem::path log;
        const std::optional<std::expected<void, std::string>>* outcome;
    } tick{false, {}, false, answered, &outcome};
    // The 300 ms timer can fire during the three-second wait only if the main loop is free. It
    // records the log and whether show had answered by then.
    g_timeout_add(
        300,
        [](gpointer data) {
            auto& seen = *static_cast<Tick*>(data);
            seen.fired = true;
            seen.server_answers = desktop_test::read_text(seen.log);
            seen.notify_answered = seen.outcome->has_value();
            return G_SOURCE_REMOVE;
        },
        &tick);

    ASSERT_TRUE(iterate_until([&] { return outcome.has_value(); }));
    EXPECT_TRUE(tick.fired);
    // An empty log when the timer fired means nothing had answered yet, while the loop was still
    // running.
    EXPECT_EQ(tick.server_answers, "");
    EXPECT_FALSE(tick.notify_answered);
    ASSERT_TRUE(outcome->has_value()) << outcome->error();
    // The log shows that the capabilities were asked for before Notify and that each call was
    // answered in turn.
    EXPECT_EQ(desktop_test::read_text(answered), "GetCapabilities\nNotify\n");

    // The server's id maps back to the application's.
    std::vector<fw::NotificationAction> actions;
    ASSERT_TRUE(notifications.on_action(
        [&](const fw::NotificationAction& action) { actions.push_back(action); }));
    // 9 is the id that the slow Notify returned, and the component maps it back to the
    // application's id 5.
    emit_action(9, "default");
    ASSERT_TRUE(iterate_until([&] { return !actions.empty(); }));
    EXPECT_EQ(actions[0].notification_id, 5);
}

TEST(LauncherEntryTest, UpdateSignalCarriesCountAndVisibility) {
    PrivateBus bus;
    // A separate connection subscribes, as a dock would.
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_NE(address, nullptr);
    // A connection built from an address must be told to authenticate and to register as a
    // message-bus client; only then can it receive broadcast signals from other connections.
    GDBusConnection* dock = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    ASSERT_NE(dock, nullptr);
    struct Seen {
        std::string uri;
        gint64 count = -1;
        gboolean visible = FALSE;
    };
    std::vector<Seen> seen;
    // Matches Update from any sender and any path on the launcher-entry interface. The handler
    // takes the application URI and the count and count-visible properties; a property that is
    // missing keeps its default.
    const guint subscription = g_dbus_connection_signal_subscribe(
        dock, nullptr, "com.canonical.Unity.LauncherEntry", "Update", nullptr, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, gpointer data) {
            Seen entry;
            const gchar* uri = nullptr;
            GVariant* properties = nullptr;
            g_variant_get(parameters, "(&s@a{sv})", &uri, &properties);
            entry.uri = uri;
            g_variant_lookup(properties, "count", "x", &entry.count);
            g_variant_lookup(properties, "count-visible", "b", &entry.visible);
            g_variant_unref(properties);
            static_cast<std::vector<Seen>*>(data)->push_back(entry);
        },
        &seen, nullptr);
    // One round trip so the match rule is in place before anything is sent.
    GVariant* id = g_dbus_connection_call_sync(
        dock, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
        nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (id != nullptr)
        g_variant_unref(id);

    fw::desktop::LauncherEntryBadge badge({.desktop_id = "com.example.app"});
    ASSERT_TRUE(badge.set_count(7));
    ASSERT_TRUE(badge.set_count(std::nullopt));
    ASSERT_TRUE(iterate_until([&] { return seen.size() >= 2; }));
    EXPECT_EQ(seen[0].uri, "application://com.example.app.desktop");
    EXPECT_EQ(seen[0].count, 7);
    EXPECT_TRUE(seen[0].visible);
    // Clearing the count sends count 0 with visibility off, instead of leaving the last count
    // shown.
    EXPECT_EQ(seen[1].count, 0);
    EXPECT_FALSE(seen[1].visible);
    g_dbus_connection_signal_unsubscribe(dock, subscription);
    g_object_unref(dock);
}

TEST(LauncherEntryTest, WithoutABusTheErrorIsReported) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    fw::desktop::LauncherEntryBadge badge({.desktop_id = "com.example.app"});
    EXPECT_FALSE(badge.set_count(3).has_value());
}

// Default handlers: a recording handler installed in a temporary XDG data folder for the given
// types; it appends each URL it is started with to a log file.
class DefaultHandlerTest : public ::testing::Test {
  protected:
    // Points every XDG folder into the temporary folder, with empty system lists, and clears
    // XDG_CURRENT_DESKTOP and BROWSER, so that the recorder is the only handler that can be found.
    void SetUp() override {
        const auto data = dir_.path() / "data";
        const auto config = dir_.path() / "config";
        const auto empty = dir_.path() / "empty";
        for (const auto& folder : {data / "applications", config, empty})
            std::filesystem::create_directories(folder);
        ::setenv("HOME", dir_.path().c_str(), 1);
        ::setenv("XDG_DATA_HOME", data.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        ::setenv("XDG_DATA_DIRS", empty.c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", empty.c_str(), 1);
        ::unsetenv("XDG_CURRENT_DESKTOP");
        ::unsetenv("BROWSER");
        const auto script = dir_.path() / "record.sh";
        // The script appends its first argument and a newline to the log, whose path sits inside
        // single quotes.
        desktop_test::touch(script,
                            "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log().string() + "'\n");
        ::chmod(script.c_str(), 0755);
        const std::string types =
            "x-scheme-handler/https;x-scheme-handler/mailto;x-scheme-handler/tel;inode/directory;";
        // %u in Exec makes the handler receive one URL or path on each start.
        desktop_test::touch(data / "applications" / "recorder.desktop",
                            "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" +
                                script.string() + " %u\nMimeType=" + types + "\n");
        std::string defaults = "[Default Applications]\n";
        for (const char* type : {"x-scheme-handler/https", "x-scheme-handler/mailto",
                                 "x-scheme-handler/tel", "inode/directory"})
            defaults += std::string(type) + "=recorder.desktop\n";
        // mimeapps.list under XDG_CONFIG_HOME makes recorder.desktop the default for each of the
        // four types.
        desktop_test::touch(config / "mimeapps.list", defaults);
    }

    std::filesystem::path log() const { return dir_.path() / "opened.log"; }
    // Splits the log into lines. A trailing piece without a newline is left out, so a line still
    // being written is never read half done.
    std::vector<std::string> opened() const {
        std::vector<std::string> lines;
        std::string text = desktop_test::read_text(log());
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }

    TempDir dir_;
};

TEST_F(DefaultHandlerTest, UrlsOpenWithTheDefaultHandlerOfTheirScheme) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
    fw::desktop::GioOpener opener;
    ASSERT_TRUE(opener.open_url("mailto:someone@example.com"));
    ASSERT_TRUE(opener.open_url("https://example.com/a?b=c"));
    // Each URL starts its own handler process, so the two lines may arrive in either order; they
    // are sorted before the comparison.
    ASSERT_TRUE(iterate_until([&] { return opened().size() >= 2; }));
    auto lines = opened();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"https://example.com/a?b=c",
                                               "mailto:someone@example.com"}));

    // No handler is registered for this scheme, so open_url fails with a non-empty message.
    auto unknown = opener.open_url("x-no-handler:thing");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_FALSE(unknown.error().empty());
}

TEST_F(DefaultHandlerTest, RevealUsesTheFileManagerAndElseOpensTheFolder) {
    const auto file = dir_.path() / "Downloads" / "report (2).pdf";
    desktop_test::touch(file);
    {
        // The bus lives only inside this block, and leaving the block takes the file manager away
        // for the second half.
        PrivateBus bus;
        ASSERT_TRUE(bus.start_mock({"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                    "org.freedesktop.FileManager1"},
                                   "org.freedesktop.FileManager1"));
        // ShowItems takes a list of URIs and a startup id and returns nothing.
        GVariant* added = bus.call("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                   MOCK_INTERFACE, "AddMethod",
                                   g_variant_new("(sssss)", "", "ShowItems", "ass", "", ""));
        ASSERT_NE(added, nullptr);
        g_variant_unref(added);

        fw::desktop::GioOpener opener;
        ASSERT_TRUE(reveal(opener, file));
        auto calls = recorded_calls(bus, "org.freedesktop.FileManager1",
                                    "/org/freedesktop/FileManager1", "ShowItems");
        ASSERT_EQ(calls.size(), 1u);
        GVariant* boxed = g_variant_get_child_value(calls[0], 0);
        GVariant* uris = g_variant_get_variant(boxed);
        ASSERT_EQ(g_variant_n_children(uris), 1u);
        const gchar* uri = nullptr;
        g_variant_get_child(uris, 0, "&s", &uri);
        // GLib builds the expected URI from the path, escaping the space as the component must.
        gchar* expected = g_filename_to_uri(file.c_str(), nullptr, nullptr);
        EXPECT_STREQ(uri, expected);
        g_free(expected);
        g_variant_unref(uris);
        g_variant_unref(boxed);
        for (auto* call : calls)
            g_variant_unref(call);
        // Reaching the file manager means the folder is not opened as well.
        EXPECT_TRUE(opened().empty());

        // No file manager on this bus any more: the folder opens instead.
    }
    PrivateBus empty_bus;
    fw::desktop::GioOpener opener;
    // On a bus with no file manager, reveal falls back to opening the containing folder with its
    // default handler, here the recorder.
    ASSERT_TRUE(reveal(opener, file));
    ASSERT_TRUE(iterate_until([&] { return !opened().empty(); }));
    // GIO hands a local folder to a %u handler as its path.
    EXPECT_EQ(opened().front(), file.parent_path().string());
}

// A file manager that answers ShowItems two seconds late (within the reveal's time limit): the
// reveal returns at once, the main loop runs on meanwhile, and the file manager's answer ends it
// without opening the folder.
TEST_F(DefaultHandlerTest, ASlowFileManagerNeverHoldsUpTheMainLoop) {
    const auto file = dir_.path() / "Downloads" / "notes.txt";
    desktop_test::touch(file);
    const auto answered = dir_.path() / "answered.log";
    PrivateBus bus;
    ASSERT_TRUE(bus.start_mock({"org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                "org.freedesktop.FileManager1"},
                               "org.freedesktop.FileManager1"));
    GVariant* added = bus.call("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                               MOCK_INTERFACE, "AddMethod",
                               g_variant_new("(sssss)", "", "ShowItems", "ass", "",
                                             slow_method(2, answered, "ShowItems", "").c_str()));
    ASSERT_NE(added, nullptr);
    g_variant_unref(added);

    fw::desktop::GioOpener opener;
    std::optional<std::expected<void, std::string>> outcome;
    // reveal returns at once, and its answer comes later through the callback.
    opener.reveal(file, [&](std::expected<void, std::string> given) { outcome = given; });
    std::optional<std::string> seen_at_tick; // what the file manager had answered by then
    struct Tick {
        std::optional<std::string>* seen;
        std::filesystem::path log;
    } tick{&seen_at_tick, answered};
    // Firing at 300 ms, well inside the two-second delay, the timer checks that the loop runs
    // while the reveal waits.
    g_timeout_add(
        300,
        [](gpointer data) {
            auto& state = *static_cast<Tick*>(data);
            *state.seen = desktop_test::read_text(state.log);
            return G_SOURCE_REMOVE;
        },
        &tick);

    ASSERT_TRUE(iterate_until([&] { return outcome.has_value(); }));
    // An empty log at the timer means ShowItems had not answered by then.
    EXPECT_EQ(seen_at_tick, "");
    ASSERT_TRUE(outcome->has_value()) << outcome->error();
    EXPECT_EQ(desktop_test::read_text(answered), "ShowItems\n");
    // The late answer counts as success, so the reveal never falls back to opening the folder.
    EXPECT_TRUE(opened().empty());
}

} // namespace
