// The program's own wiring over fake desktop components for the update tests: built but not
// run, as the tests start the checks themselves.
#pragma once

#include <orvane_chat/app.hpp>
#include <orvane_shell/build_settings.hpp>
#include <orvane_shell/bundle.hpp>
#include <orvane_shell/shell.hpp>

#include <framework/base/semver.hpp>
#include <framework/core/app.hpp>
#include <framework/testing/fake_desktop.hpp>
#include <framework/testing/testing_backend.hpp>

#include <expected>
#include <memory>
#include <string>

namespace update_test {

// Version 0.2.1 of the program, trusting `pubkey` for its packages; the updater's own endpoint
// is never asked (the shell asks the update server it reads from the environment).
inline std::expected<fw::App, std::string>
build_program(fw::testing::FakeDesktop& fakes,
              const std::shared_ptr<fw::testing::TestingBackend>& backend,
              const std::string& pubkey) {
    auto bundles = std::make_shared<orvane_shell::Bundles>();
    fw::Builder builder = orvane_shell::builder(bundles, fakes.components());
    orvane_chat::install(builder, bundles);
    fw::AppContext context;
    context.config.product_name = "Orvane Chat";
    context.config.identifier = orvane_shell::build::identifier;
    context.config.plugins["updater"] = {
        {"endpoints", {"https://never.invalid/v1/chat/app/{{target}}?channel=stable"}},
        {"pubkey", pubkey}};
    context.package.version = *fw::parse_semver("0.2.1");
    return builder.build(std::move(context), backend);
}

} // namespace update_test
