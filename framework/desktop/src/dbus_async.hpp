// Asynchronous D-Bus for the desktop components: the session bus and method calls whose
// answers arrive as callbacks, so that no caller waits on another process.
#pragma once

#include <framework/glib/glib_holders.hpp>

#include <chrono>
#include <functional>
#include <string>

namespace fw::desktop {

// A connection, or null with the reason it could not be had.
using BusReady = std::function<void(glib::GObjectPtr<GDBusConnection> bus, std::string error)>;
// A method's reply, or null with the error's message.
using CallDone = std::function<void(glib::GVariantPtr reply, std::string error)>;

// Hands `given` (when not null) or the session bus to `ready`. The session bus is connected
// without blocking the caller; `ready` then runs in the caller's thread-default main context.
void with_bus(GDBusConnection* given, BusReady ready);

// What to call: the destination, the object, the method and its time limit.
struct MethodCall {
    const char* destination;
    const char* object_path;
    const char* interface;
    const char* method;
    GVariant* parameters;           // floating references are consumed; may be null
    const GVariantType* reply_type; // null: any reply
    std::chrono::milliseconds timeout;
};

// Sends the call and returns at once; `done` runs in the caller's thread-default main context
// when the reply, an error or the time limit arrives.
void call(GDBusConnection* bus, const MethodCall& method, CallDone done);

} // namespace fw::desktop
