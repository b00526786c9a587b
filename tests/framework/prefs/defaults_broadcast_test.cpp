// The user defaults in a key file and the broadcast notices on a private session bus.
#include <framework/base/atomic_file.hpp>
#include <framework/core/broadcast.hpp>
#include <framework/core/user_defaults.hpp>
#include <framework/prefs/dbus_broadcast.hpp>
#include <framework/prefs/key_file_defaults.hpp>
#include <framework/testing/fake_broadcast.hpp>

#include <gtest/gtest.h>
#include <menu_fixtures.hpp>

namespace {

using menu_test::TempDir;

// The returned pointer is kept only so the registration happens during static initialization,
// before the tests run; gtest owns and deletes the environment.
const auto* const ENVIRONMENT =
    ::testing::AddGlobalTestEnvironment(new menu_test::DesktopEnvironment);

std::string read_text(const std::filesystem::path& file) {
    // Dereferenced unchecked, so callers pass only files they expect to exist and be readable.
    return *fw::read_file(file);
}

TEST(KeyFileDefaults, LivesUnderTheUserConfigFolderAndAnotherReaderSeesIt) {
    // The path follows from the application id alone: the user config folder, then the id, then
    // defaults.ini.
    const auto file = fw::prefs::KeyFileDefaults::file_for("com.example.app");
    EXPECT_EQ(file,
              menu_test::DesktopEnvironment::config_home() / "com.example.app" / "defaults.ini");
    fw::prefs::KeyFileDefaults defaults(file);
    // A file that does not exist yet reads as no value rather than as an error.
    EXPECT_EQ(defaults.read("AppIcon"), std::nullopt);
    ASSERT_TRUE(defaults.write("AppIcon", "midnight"));
    EXPECT_EQ(defaults.read("AppIcon"), "midnight");
    // A plain key file that a second program (a second store on the same file) reads afresh.
    EXPECT_EQ(read_text(file), "[Defaults]\nAppIcon=midnight\n");
    // A fresh store on the same file sees the value, so the write reached the file and not only
    // the first store's memory.
    EXPECT_EQ(fw::prefs::KeyFileDefaults(file).read("AppIcon"), "midnight");
    ASSERT_TRUE(defaults.write("AppIcon", "deep"));
    EXPECT_EQ(fw::prefs::KeyFileDefaults(file).read("AppIcon"), "deep");
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".part"));
}

TEST(KeyFileDefaults, KeepsOtherKeysGroupsAndCommentsOfAHandEditedFile) {
    TempDir dir;
    const auto file = dir.path() / "defaults.ini";
    ASSERT_TRUE(fw::write_atomic(file, dir.path() / "tmp",
                                 "# mine\n[Defaults]\nOther=1\nAppIcon = ink \n[Window]\nx=3\n"));
    fw::prefs::KeyFileDefaults defaults(file);
    // Spaces around the equals sign are dropped but the trailing one is kept: "AppIcon = ink "
    // reads as "ink ".
    EXPECT_EQ(defaults.read("AppIcon"), "ink ");
    // Writing one key rewrites only its entry; the comment, the other key and the other group
    // stay, as the checks below show.
    ASSERT_TRUE(defaults.write("AppIcon", "pale"));
    const auto text = read_text(file);
    EXPECT_NE(text.find("# mine"), std::string::npos);
    EXPECT_NE(text.find("Other=1"), std::string::npos);
    EXPECT_NE(text.find("[Window]\nx=3"), std::string::npos);
    EXPECT_EQ(defaults.read("AppIcon"), "pale");
}

TEST(KeyFileDefaults, UnreadableFilesReadAsNothingAndAreKeptAsideOnWrite) {
    TempDir dir;
    const auto file = dir.path() / "defaults.ini";
    struct Case {
        std::string contents;
        std::string why;
    };
    for (const Case& c :
         {Case{"\x89PNG\r\n\x1a\n\0\0\0", "binary"}, Case{"AppIcon=ink\n", "no group"},
          Case{"[Defaults\nAppIcon=ink\n", "broken group"},
          Case{"[Defaults]\nAppIcon=\xff\xfe\n", "not UTF-8"}}) {
        // Each case overwrites the same file, and a new store reads it afresh.
        ASSERT_TRUE(fw::write_atomic(file, dir.path() / "tmp", c.contents)) << c.why;
        fw::prefs::KeyFileDefaults defaults(file);
        EXPECT_EQ(defaults.read("AppIcon"), std::nullopt) << c.why;
        // A write over an unreadable file still succeeds; the check after the loop finds the
        // broken-group contents, not those of the later not-UTF-8 case, kept beside it as
        // .unreadable.
        ASSERT_TRUE(defaults.write("AppIcon", "mist")) << c.why;
        EXPECT_EQ(defaults.read("AppIcon"), "mist") << c.why;
    }
    // The last store that could not be parsed at all is still there.
    EXPECT_EQ(read_text(file.string() + ".unreadable"), "[Defaults\nAppIcon=ink\n");
}

TEST(KeyFileDefaults, RefusesKeysAndValuesItCannotStoreAndChangesNothing) {
    TempDir dir;
    // The sub folder does not exist yet, so the first write has to create it.
    const auto file = dir.path() / "sub" / "defaults.ini";
    fw::prefs::KeyFileDefaults defaults(file);
    ASSERT_TRUE(defaults.write("AppIcon", "ink"));
    // Each of these keys is refused with an error mentioning "not storable", and no entry for it
    // appears.
    for (std::string_view key :
         {std::string_view(""), std::string_view("a=b"), std::string_view("[x]"),
          std::string_view("a\nb"), std::string_view(" pad"), std::string_view("#c")}) {
        auto written = defaults.write(key, "x");
        ASSERT_FALSE(written) << key;
        EXPECT_NE(written.error().find("not storable"), std::string::npos);
        EXPECT_EQ(defaults.read(key), std::nullopt);
    }
    // An invalid UTF-8 byte and an embedded NUL are refused as values, and the earlier value
    // stays, as the next check shows.
    for (std::string_view value : {std::string_view("\xff"), std::string_view("a\0b", 3)})
        EXPECT_FALSE(defaults.write("AppIcon", value));
    EXPECT_EQ(defaults.read("AppIcon"), "ink");
    // Line breaks and padding in values survive the round trip.
    ASSERT_TRUE(defaults.write("Note", " two\nlines "));
    EXPECT_EQ(defaults.read("Note"), " two\nlines ");
}

// The part after the last dot becomes the member, the rest the interface and, with dots as
// slashes, the path; characters D-Bus names forbid become underscores and elements starting with a
// digit get one prepended, so "my-company" gives "my_company" and "9app" gives "_9app", while a
// one-element interface such as "single" gets a "_" element in front.
TEST(BroadcastAddress, MapsNamesToSignalsEveryProgramAgreesOn) {
    struct Case {
        std::string name;
        std::string path, interface_name, member;
    };
    for (const Case& c : {Case{"com.orvane.chat.AppIconChanged", "/com/orvane/chat",
                               "com.orvane.chat", "AppIconChanged"},
                          Case{"com.my-company.9app.Changed", "/com/my_company/_9app",
                               "com.my_company._9app", "Changed"},
                          Case{"single.Changed", "/_/single", "_.single", "Changed"}}) {
        auto address = fw::broadcast_address(c.name);
        ASSERT_TRUE(address) << c.name;
        EXPECT_EQ(address->path, c.path);
        EXPECT_EQ(address->interface_name, c.interface_name);
        EXPECT_EQ(address->member, c.member);
        // GLib's own validators confirm that all three parts are valid D-Bus names.
        EXPECT_TRUE(g_variant_is_object_path(address->path.c_str()));
        EXPECT_TRUE(g_dbus_is_interface_name(address->interface_name.c_str()));
        EXPECT_TRUE(g_dbus_is_member_name(address->member.c_str()));
    }
    // Without a dot there is no member to split off, and a leading dot leaves the interface empty;
    // both are refused.
    EXPECT_FALSE(fw::broadcast_address("NoDots"));
    EXPECT_FALSE(fw::broadcast_address(".Leading"));
}

// A second connection to the bus, as another program would have.
class Peer {
  public:
    explicit Peer(std::string_view name) {
        connection_ = g_dbus_connection_new_for_address_sync(
            std::getenv("DBUS_SESSION_BUS_ADDRESS"),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        auto address = fw::broadcast_address(name);
        // A null sender matches the signal from any connection; with no free function for the user
        // data, the Peer must outlive the subscription, which the destructor ends.
        id_ = g_dbus_connection_signal_subscribe(
            connection_, nullptr, address->interface_name.c_str(), address->member.c_str(),
            address->path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Peer::on_signal, this,
            nullptr);
        // One round trip: the match rule is in force before anything is sent.
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        // The reply matters only for its timing and is released at once; the call waits at most
        // 5000 ms.
        if (reply != nullptr)
            g_variant_unref(reply);
    }
    ~Peer() {
        // Unsubscribing before the connection is released keeps on_signal from running on a
        // destroyed Peer.
        g_dbus_connection_signal_unsubscribe(connection_, id_);
        g_object_unref(connection_);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;
    int received = 0;
    std::string signature;

  private:
    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                          GVariant* parameters, gpointer data) {
        auto* peer = static_cast<Peer*>(data);
        ++peer->received;
        // A signal without a body has null parameters and records an empty signature.
        peer->signature = parameters != nullptr ? g_variant_get_type_string(parameters) : "";
    }
    GDBusConnection* connection_ = nullptr;
    guint id_ = 0;
};

TEST(DbusBroadcast, ASubscriberInAnotherConnectionReceivesEachNotice) {
    const std::string name = "com.orvane.test.AppIconChanged";
    Peer peer(name);
    // This peer shares the interface and path but not the member, so its count staying at zero
    // shows matching by member.
    Peer other("com.orvane.test.SomethingElse");
    fw::prefs::DbusBroadcast broadcast;
    ASSERT_TRUE(broadcast.post(name));
    ASSERT_TRUE(broadcast.post(name));
    ASSERT_TRUE(menu_test::spin_until([&] { return peer.received == 2; }));
    // "()" is the empty tuple: a notice carries no data.
    EXPECT_EQ(peer.signature, "()");
    EXPECT_EQ(other.received, 0);
}

TEST(DbusBroadcast, SubscribeDeliversUntilTheSubscriptionEnds) {
    const std::string name = "com.orvane.test.Subscribed";
    fw::prefs::DbusBroadcast listener;
    int heard = 0;
    auto subscription = listener.subscribe(name, [&] { ++heard; });
    ASSERT_TRUE(subscription);
    Peer settle(name); // its round trip also settles the bus
    fw::prefs::DbusBroadcast sender;
    ASSERT_TRUE(sender.post(name));
    ASSERT_TRUE(menu_test::spin_until([&] { return heard == 1; }));
    // Resetting the subscription ends delivery to the listener.
    subscription->reset();
    ASSERT_TRUE(sender.post(name));
    // The still-subscribed peer receiving the second post proves it was sent and delivered on the
    // bus.
    ASSERT_TRUE(menu_test::spin_until([&] { return settle.received == 2; }));
    // The condition never holds, so this waits the full 100 ms, giving any late delivery to the
    // listener time to arrive before the count is checked.
    menu_test::spin_until([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(heard, 1);
}

TEST(DbusBroadcast, RefusesANameWithoutAnInterfacePart) {
    fw::prefs::DbusBroadcast broadcast;
    // With no dot there is no interface part, so posting fails just as the address mapping does.
    EXPECT_FALSE(broadcast.post("AppIconChanged"));
}

TEST(FakeBroadcast, RecordsAndDeliversInProcess) {
    fw::testing::FakeBroadcast broadcast;
    int heard = 0;
    {
        // The subscription ends at the closing brace, so only the first post is heard; "a.C" has
        // no subscriber.
        auto subscription = broadcast.subscribe("a.B", [&] { ++heard; });
        ASSERT_TRUE(broadcast.post("a.B"));
        ASSERT_TRUE(broadcast.post("a.C"));
    }
    ASSERT_TRUE(broadcast.post("a.B"));
    EXPECT_EQ(heard, 1);
    // Every post is recorded in order, whether anyone heard it or not.
    EXPECT_EQ(broadcast.posted(), (std::vector<std::string>{"a.B", "a.C", "a.B"}));
}

} // namespace
