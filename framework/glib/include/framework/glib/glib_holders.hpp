// RAII holders for GLib objects, one unique_ptr per release function, and the few helpers every
// user of GIO needs (an error's message, the session bus). Header only, so that the Dock tile
// module can share it without linking the framework.
#pragma once

#include <gio/gio.h>
#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>

namespace fw::glib {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object != nullptr)
            g_object_unref(object);
    }
};
struct GErrorFree {
    void operator()(GError* error) const {
        if (error != nullptr)
            g_error_free(error);
    }
};
struct GFree {
    void operator()(gpointer memory) const { g_free(memory); }
};
struct GStrvFree {
    void operator()(gchar** strv) const { g_strfreev(strv); }
};
struct GVariantUnref {
    void operator()(GVariant* value) const {
        if (value != nullptr)
            g_variant_unref(value);
    }
};
struct GKeyFileUnref {
    void operator()(GKeyFile* file) const {
        if (file != nullptr)
            g_key_file_unref(file);
    }
};
struct GBytesUnref {
    void operator()(GBytes* bytes) const {
        if (bytes != nullptr)
            g_bytes_unref(bytes);
    }
};

// Holds one reference of a GObject.
template <class T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GCharPtr = std::unique_ptr<gchar, GFree>;
using GStrvPtr = std::unique_ptr<gchar*, GStrvFree>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
using GKeyFilePtr = std::unique_ptr<GKeyFile, GKeyFileUnref>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

// The error's message, or `fallback` when there is no error object.
inline std::string message_of(const GErrorPtr& error, const char* fallback = "unknown error") {
    return error && error->message != nullptr ? std::string(error->message) : std::string(fallback);
}

// A strong reference to `given`, or to the session bus when it is null; the error is the bus's.
inline GObjectPtr<GDBusConnection> bus_or_session(GDBusConnection* given, std::string& error_out) {
    if (given != nullptr)
        return GObjectPtr<GDBusConnection>(G_DBUS_CONNECTION(g_object_ref(given)));
    GError* raw = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
    GErrorPtr error(raw);
    if (bus == nullptr)
        error_out = message_of(error, "no session bus");
    return GObjectPtr<GDBusConnection>(bus);
}

} // namespace fw::glib
