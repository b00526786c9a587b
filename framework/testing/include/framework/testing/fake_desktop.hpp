// The fakes of every desktop component, as one set that a test hands to the application's
// builder in place of the desktop session's own.
#pragma once

#include <framework/core/desktop.hpp>
#include <framework/testing/fake_autostart.hpp>
#include <framework/testing/fake_badge.hpp>
#include <framework/testing/fake_broadcast.hpp>
#include <framework/testing/fake_deep_links.hpp>
#include <framework/testing/fake_notifications.hpp>
#include <framework/testing/fake_opener.hpp>
#include <framework/testing/fake_user_defaults.hpp>
#include <framework/testing/memory_keychain.hpp>

#include <memory>

namespace fw::testing {

// The fakes, each reachable by its own type for the test to drive and inspect. Thread: the
// test's; the fakes themselves may be used from any thread.
struct FakeDesktop {
    std::shared_ptr<FakeDeepLinks> deep_links = std::make_shared<FakeDeepLinks>();
    std::shared_ptr<FakeNotifications> notifications = std::make_shared<FakeNotifications>();
    std::shared_ptr<FakeOpener> opener = std::make_shared<FakeOpener>();
    std::shared_ptr<FakeAutostart> autostart = std::make_shared<FakeAutostart>();
    std::shared_ptr<FakeBadge> badge = std::make_shared<FakeBadge>();
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    std::shared_ptr<FakeUserDefaults> user_defaults = std::make_shared<FakeUserDefaults>();
    std::shared_ptr<FakeBroadcast> broadcast = std::make_shared<FakeBroadcast>();

    // The set as the builder takes it: these fakes (the deep links read their settings from
    // the configuration as the desktop's do), the updater component and window-state memory.
    Desktop components() const;
};

} // namespace fw::testing
