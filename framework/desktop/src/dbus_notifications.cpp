// Desktop notifications on org.freedesktop.Notifications: Notify, and the ActionInvoked and
// NotificationClosed signals mapped back to the application's notification ids.
#include "framework/dbus_notifications.hpp"

#include <deque>
#include <framework/glib_holders.hpp>
#include <map>
#include <mutex>
#include <utility>

namespace fw {

namespace {
constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* object_path = "/org/freedesktop/Notifications";
constexpr const char* interface = "org.freedesktop.Notifications";
// The action key of a click on the notification's body.
constexpr const char* default_action = "default";
// Notifications whose server id is remembered; older ones no longer report actions. Servers
// report closes, which forget entries earlier; this only bounds a server that never does.
constexpr std::size_t remembered_limit = 1024;
} // namespace

// Shared between the component and the signal subscriptions, which may outlive it briefly.
struct DbusNotifications::State {
    Options options;
    glib::GObjectPtr<GDBusConnection> connection;
    guint action_subscription = 0;
    guint closed_subscription = 0;
    std::optional<bool> body_markup; // whether the server reads markup in bodies; main thread

    std::mutex mutex;                          // guards the fields below
    std::map<std::uint32_t, std::int32_t> ids; // server id -> application id
    std::deque<std::uint32_t> order;           // server ids, oldest first
    NotificationListener listener;

    void remember(std::uint32_t server_id, std::int32_t id) {
        std::lock_guard lock(mutex);
        if (ids.insert_or_assign(server_id, id).second)
            order.push_back(server_id);
        while (order.size() > remembered_limit) {
            ids.erase(order.front());
            order.pop_front();
        }
    }
    std::optional<std::int32_t> lookup(std::uint32_t server_id) {
        std::lock_guard lock(mutex);
        auto found = ids.find(server_id);
        if (found == ids.end())
            return std::nullopt;
        return found->second;
    }
    void forget(std::uint32_t server_id) {
        std::lock_guard lock(mutex);
        if (ids.erase(server_id) == 0)
            return;
        std::erase(order, server_id);
    }
};

namespace {

using StateRef = std::shared_ptr<DbusNotifications::State>;

void free_state_ref(gpointer data) {
    delete static_cast<StateRef*>(data);
}

void on_action_invoked(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer data) {
    auto& state = *static_cast<StateRef*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)")))
        return;
    guint32 server_id = 0;
    const gchar* key = nullptr;
    g_variant_get(parameters, "(u&s)", &server_id, &key);
    // Only notifications that this component showed are the application's.
    auto id = state->lookup(server_id);
    if (!id)
        return;
    NotificationAction action;
    action.action_id =
        std::string(key) == default_action ? std::string(Notifications::tap) : std::string(key);
    action.notification_id = id;
    NotificationListener listener;
    {
        std::lock_guard lock(state->mutex);
        listener = state->listener;
    }
    if (listener)
        listener(action);
}

void on_notification_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar*, GVariant* parameters, gpointer data) {
    auto& state = *static_cast<StateRef*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)")))
        return;
    guint32 server_id = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &server_id, &reason);
    state->forget(server_id);
}

// Whether the server reads bodies as markup, asked once; a server that cannot say is asked again
// next time and its bodies go as they are meanwhile.
bool reads_markup(DbusNotifications::State& state) {
    if (state.body_markup)
        return *state.body_markup;
    GError* raw = nullptr;
    glib::GVariantPtr reply(g_dbus_connection_call_sync(
        state.connection.get(), service, object_path, interface, "GetCapabilities", nullptr,
        G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
        static_cast<gint>(state.options.call_timeout.count()), nullptr, &raw));
    glib::GErrorPtr error(raw);
    if (!reply)
        return false;
    GVariantIter* capabilities = nullptr;
    g_variant_get(reply.get(), "(as)", &capabilities);
    bool markup = false;
    const gchar* capability = nullptr;
    while (g_variant_iter_next(capabilities, "&s", &capability))
        markup = markup || std::string_view(capability) == "body-markup";
    g_variant_iter_free(capabilities);
    state.body_markup = markup;
    return markup;
}

} // namespace

DbusNotifications::DbusNotifications(Options options) : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
}

DbusNotifications::~DbusNotifications() {
    if (state_->connection) {
        if (state_->action_subscription != 0)
            g_dbus_connection_signal_unsubscribe(state_->connection.get(),
                                                 state_->action_subscription);
        if (state_->closed_subscription != 0)
            g_dbus_connection_signal_unsubscribe(state_->connection.get(),
                                                 state_->closed_subscription);
    }
}

// Connects and subscribes to the signals, once; the subscriptions come before any Notify so
// that no click can be missed.
std::expected<void, std::string> DbusNotifications::connect() {
    if (state_->connection)
        return {};
    std::string error;
    auto connection = glib::bus_or_session(state_->options.connection, error);
    if (!connection)
        return std::unexpected(error);
    state_->connection = std::move(connection);
    state_->action_subscription = g_dbus_connection_signal_subscribe(
        state_->connection.get(), service, interface, "ActionInvoked", object_path, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_action_invoked, new StateRef(state_), free_state_ref);
    state_->closed_subscription = g_dbus_connection_signal_subscribe(
        state_->connection.get(), service, interface, "NotificationClosed", object_path, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_notification_closed, new StateRef(state_), free_state_ref);
    return {};
}

std::expected<void, std::string> DbusNotifications::on_action(NotificationListener listener) {
    {
        std::lock_guard lock(state_->mutex);
        state_->listener = std::move(listener);
    }
    // Without a bus there is nothing to listen to yet; show() reports that failure.
    (void)connect();
    return {};
}

std::expected<void, std::string> DbusNotifications::show(const Notification& notification) {
    if (auto connected = connect(); !connected)
        return connected;

    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", default_action);
    g_variant_builder_add(&actions, "s", "Open");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (!state_->options.desktop_entry.empty())
        g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                              g_variant_new_string(state_->options.desktop_entry.c_str()));

    // Invalid UTF-8 is not a valid D-Bus string: it is replaced rather than refused.
    glib::GCharPtr title(g_utf8_make_valid(notification.title.c_str(),
                                           static_cast<gssize>(notification.title.size())));
    glib::GCharPtr body(g_utf8_make_valid(notification.body.c_str(),
                                          static_cast<gssize>(notification.body.size())));
    // The page's text is plain: where the server reads markup, "<" and "&" are escaped so it
    // shows them rather than formatting or dropping the body.
    if (reads_markup(*state_))
        body.reset(g_markup_escape_text(body.get(), -1));
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", state_->options.app_name.c_str(), 0u,
                                         "", title.get(), body.get(), &actions, &hints, -1);

    GError* raw = nullptr;
    glib::GVariantPtr reply(g_dbus_connection_call_sync(
        state_->connection.get(), service, object_path, interface, "Notify", parameters,
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
        static_cast<gint>(state_->options.call_timeout.count()), nullptr, &raw));
    glib::GErrorPtr error(raw);
    if (!reply)
        return std::unexpected(glib::message_of(error));
    guint32 server_id = 0;
    g_variant_get(reply.get(), "(u)", &server_id);
    state_->remember(server_id, notification.id);
    return {};
}

} // namespace fw
