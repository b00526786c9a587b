// Asynchronous D-Bus for the desktop components: callbacks carried through GIO's async calls.
#include "dbus_async.hpp"

#include <memory>

namespace fw::desktop {

namespace {

// Takes back the heap BusReady that with_bus passed to g_bus_get, so it is freed after its one
// run; a null bus carries the error text, or the fallback when GIO gives none.
void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<BusReady> ready(static_cast<BusReady*>(data));
    GError* raw = nullptr;
    glib::GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, &raw));
    glib::GErrorPtr error(raw);
    std::string reason = bus ? std::string() : glib::message_of(error, "no session bus");
    (*ready)(std::move(bus), std::move(reason));
}

// Follows the same pattern for the CallDone from call(): the unique_ptr frees it after it runs,
// whatever the reply.
void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CallDone> done(static_cast<CallDone*>(data));
    GError* raw = nullptr;
    glib::GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
    glib::GErrorPtr error(raw);
    std::string reason = reply ? std::string() : glib::message_of(error);
    (*done)(std::move(reply), std::move(reason));
}

} // namespace

void with_bus(GDBusConnection* given, BusReady ready) {
    if (given != nullptr) {
        // The given connection gets a reference of its own, which the callback's holder may drop
        // freely. Here ready runs synchronously, before with_bus returns, unlike on the
        // session-bus path.
        ready(glib::GObjectPtr<GDBusConnection>(G_DBUS_CONNECTION(g_object_ref(given))), {});
        return;
    }
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, new BusReady(std::move(ready)));
}

void call(GDBusConnection* bus, const MethodCall& method, CallDone done) {
    // The timeout is narrowed to gint milliseconds. No cancellable is passed, so the call cannot
    // be cancelled and on_reply runs once.
    g_dbus_connection_call(bus, method.destination, method.object_path, method.interface,
                           method.method, method.parameters, method.reply_type,
                           G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(method.timeout.count()),
                           nullptr, on_reply, new CallDone(std::move(done)));
}

} // namespace fw::desktop
