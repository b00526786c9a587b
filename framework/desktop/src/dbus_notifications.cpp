// Desktop notifications on org.freedesktop.Notifications: Notify, and the ActionInvoked and
// NotificationClosed signals mapped back to the application's notification ids.
#include "dbus_async.hpp"

#include <framework/desktop/dbus_notifications.hpp>
#include <framework/glib/glib_holders.hpp>

#include <deque>
#include <map>
#include <mutex>
#include <utility>

namespace fw::desktop {

namespace {
constexpr const char* SERVICE = "org.freedesktop.Notifications";
constexpr const char* OBJECT_PATH = "/org/freedesktop/Notifications";
constexpr const char* INTERFACE = "org.freedesktop.Notifications";
// The action key of a click on the notification's body.
constexpr const char* DEFAULT_ACTION = "default";
// Notifications whose server id is remembered; older ones no longer report actions. Servers
// report closes, which forget entries earlier; this only bounds a server that never does.
constexpr std::size_t REMEMBERED_LIMIT = 1024;
} // namespace

// Shared between the component and the signal subscriptions, which may outlive it briefly.
struct DbusNotifications::State {
    Options options;
    glib::GObjectPtr<GDBusConnection> connection;
    guint action_subscription = 0;
    guint closed_subscription = 0;
    std::optional<bool> body_markup; // whether the server reads markup in bodies; main thread
    bool closed = false;             // the component is gone: subscribe no more; main thread

    std::mutex mutex;                          // guards the fields below
    std::map<std::uint32_t, std::int32_t> ids; // server id -> application id
    std::deque<std::uint32_t> order;           // server ids, oldest first
    NotificationListener listener;

    void remember(std::uint32_t server_id, std::int32_t id) {
        std::lock_guard lock(mutex);
        if (ids.insert_or_assign(server_id, id).second)
            order.push_back(server_id);
        while (order.size() > REMEMBERED_LIMIT) {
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
        std::string(key) == DEFAULT_ACTION ? std::string(Notifications::TAP) : std::string(key);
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

// Subscribes to the signals once, before the first Notify, so that no click can be missed.
void subscribe(const StateRef& state, glib::GObjectPtr<GDBusConnection> bus) {
    if (state->connection || state->closed)
        return;
    state->connection = std::move(bus);
    state->action_subscription = g_dbus_connection_signal_subscribe(
        state->connection.get(), SERVICE, INTERFACE, "ActionInvoked", OBJECT_PATH, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_action_invoked, new StateRef(state), free_state_ref);
    state->closed_subscription = g_dbus_connection_signal_subscribe(
        state->connection.get(), SERVICE, INTERFACE, "NotificationClosed", OBJECT_PATH, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, on_notification_closed, new StateRef(state), free_state_ref);
}

// Hands the subscribed connection to `next`, connecting first when there is none yet.
void connected(const StateRef& state, std::function<void(std::string error)> next) {
    if (state->connection)
        return next({});
    desktop::with_bus(
        state->options.connection, [state, next = std::move(next)](auto bus, std::string error) {
            if (!bus)
                return next(std::move(error));
            subscribe(state, std::move(bus));
            next(state->connection ? std::string() : std::string("the notifications are closed"));
        });
}

// Whether the server reads bodies as markup, asked once; a server that cannot say is asked
// again next time and its bodies go as they are meanwhile.
void reads_markup(const StateRef& state, std::function<void(bool)> next) {
    if (state->body_markup)
        return next(*state->body_markup);
    desktop::call(state->connection.get(),
                  {SERVICE, OBJECT_PATH, INTERFACE, "GetCapabilities", nullptr,
                   G_VARIANT_TYPE("(as)"), state->options.call_timeout},
                  [state, next = std::move(next)](glib::GVariantPtr reply, std::string) {
                      if (!reply)
                          return next(false);
                      GVariantIter* capabilities = nullptr;
                      g_variant_get(reply.get(), "(as)", &capabilities);
                      bool markup = false;
                      const gchar* capability = nullptr;
                      while (g_variant_iter_next(capabilities, "&s", &capability))
                          markup = markup || std::string_view(capability) == "body-markup";
                      g_variant_iter_free(capabilities);
                      state->body_markup = markup;
                      next(markup);
                  });
}

// Sends Notify for a notification whose title and body are valid UTF-8 already.
void send_notify(const StateRef& state, std::int32_t id, const std::string& title,
                 const std::string& body, ShowDone done) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", DEFAULT_ACTION);
    g_variant_builder_add(&actions, "s", "Open");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (!state->options.desktop_entry.empty())
        g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                              g_variant_new_string(state->options.desktop_entry.c_str()));
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", state->options.app_name.c_str(), 0u, "",
                                         title.c_str(), body.c_str(), &actions, &hints, -1);
    desktop::call(state->connection.get(),
                  {SERVICE, OBJECT_PATH, INTERFACE, "Notify", parameters, G_VARIANT_TYPE("(u)"),
                   state->options.call_timeout},
                  [state, id, done = std::move(done)](glib::GVariantPtr reply, std::string error) {
                      if (!reply)
                          return done(std::unexpected(std::move(error)));
                      guint32 server_id = 0;
                      g_variant_get(reply.get(), "(u)", &server_id);
                      state->remember(server_id, id);
                      done({});
                  });
}

// Text as D-Bus takes it: invalid UTF-8 is replaced rather than refused.
std::string valid_utf8(const std::string& text) {
    glib::GCharPtr valid(g_utf8_make_valid(text.c_str(), static_cast<gssize>(text.size())));
    return valid.get();
}

} // namespace

DbusNotifications::DbusNotifications(Options options) : state_(std::make_shared<State>()) {
    state_->options = std::move(options);
}

DbusNotifications::~DbusNotifications() {
    state_->closed = true;
    if (state_->connection) {
        if (state_->action_subscription != 0)
            g_dbus_connection_signal_unsubscribe(state_->connection.get(),
                                                 state_->action_subscription);
        if (state_->closed_subscription != 0)
            g_dbus_connection_signal_unsubscribe(state_->connection.get(),
                                                 state_->closed_subscription);
    }
}

std::expected<void, std::string> DbusNotifications::on_action(NotificationListener listener) {
    {
        std::lock_guard lock(state_->mutex);
        state_->listener = std::move(listener);
    }
    // Subscribes as soon as the bus is there; without a bus, show() reports that failure.
    connected(state_, [](std::string) {});
    return {};
}

void DbusNotifications::show(const Notification& notification, ShowDone done) {
    if (!done)
        done = [](std::expected<void, std::string>) {};
    connected(state_, [state = state_, id = notification.id, title = valid_utf8(notification.title),
                       body = valid_utf8(notification.body),
                       done = std::move(done)](std::string error) mutable {
        if (!error.empty())
            return done(std::unexpected(std::move(error)));
        reads_markup(state, [state, id, title = std::move(title), body = std::move(body),
                             done = std::move(done)](bool markup) mutable {
            // The page's text is plain: where the server reads markup, "<" and "&" are escaped
            // so it shows them rather than formatting or dropping the body.
            if (markup)
                body = glib::GCharPtr(g_markup_escape_text(body.c_str(), -1)).get();
            send_notify(state, id, title, body, std::move(done));
        });
    });
}

} // namespace fw::desktop
