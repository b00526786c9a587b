// "Get Beta Updates" and "Check for Updates…" on the headless backend: the channel stored and
// shown for each stored and effective channel, and the update check each starts.
#include <orvane_shell/updates.hpp>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <shell/headless_app.hpp>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace {

using menu_test::HeadlessApp;

const auto* const ENVIRONMENT =
    ::testing::AddGlobalTestEnvironment(new menu_test::DesktopEnvironment);

// Sends standard error to a file for its lifetime and lets the test wait for a line in it.
class StderrCapture {
  public:
    StderrCapture() : file_(dir_.path() / "stderr.txt") {
        std::fflush(stderr);
        saved_ = ::dup(2);
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() {
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    std::string text() const {
        std::ifstream in(file_);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    bool wait_for(std::string_view needle) const {
        for (int i = 0; i < 300; ++i) {
            if (text().find(needle) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

  private:
    menu_test::TempDir dir_;
    std::filesystem::path file_;
    int saved_ = -1;
};

// The line a quiet check writes when it cannot reach an updater (none is registered here).
constexpr std::string_view QUIET_CHECK_LINE =
    "Orvane Chat: updater: the application updater is not registered";

struct BetaCase {
    std::string stored;
    std::optional<std::string> override_channel;
    std::string stored_after;
    bool mark_after;
};

class BetaToggle : public ::testing::TestWithParam<BetaCase> {
  protected:
    void TearDown() override { ::unsetenv("ORVANE_CHANNEL"); }
};

TEST_P(BetaToggle, StoresTheOtherChannelAndShowsTheChannelInForce) {
    const auto& [stored, override_channel, stored_after, mark_after] = GetParam();
    menu_test::test_spec(); // the preferences live in the identifier's folder
    orvane_shell::updates::set_channel(stored);
    ASSERT_EQ(orvane_shell::updates::prefs().channel, stored);
    if (override_channel)
        ::setenv("ORVANE_CHANNEL", override_channel->c_str(), 1);
    HeadlessApp app;
    ASSERT_TRUE(app.app) << app.build_error;
    // The mark starts from the channel in force.
    EXPECT_EQ(app.checked("beta-updates"), orvane_shell::updates::channel() != "stable");

    StderrCapture capture;
    EXPECT_TRUE(orvane_shell::menu::on_event(app.handle, "beta-updates"));
    EXPECT_EQ(orvane_shell::updates::prefs().channel, stored_after);
    EXPECT_EQ(app.checked("beta-updates"), mark_after);
    // A quiet background check starts every time, also when nothing was stored.
    EXPECT_TRUE(capture.wait_for(QUIET_CHECK_LINE)) << capture.text();
    EXPECT_TRUE(app.components.notifications->shown().empty());
}

// A stable description (test discovery compares names across runs).
void PrintTo(const BetaCase& c, std::ostream* out) {
    *out << c.stored << "/" << c.override_channel.value_or("-");
}

std::string beta_case_name(const ::testing::TestParamInfo<BetaCase>& param_info) {
    return "stored_" + param_info.param.stored + "_override_" +
           param_info.param.override_channel.value_or("none");
}

INSTANTIATE_TEST_SUITE_P(Menu, BetaToggle,
                         ::testing::Values(BetaCase{"stable", std::nullopt, "beta", true},
                                           BetaCase{"beta", std::nullopt, "stable", false},
                                           BetaCase{"internal", std::nullopt, "internal", true},
                                           BetaCase{"beta", "beta", "stable", true},
                                           BetaCase{"stable", "internal", "stable", true}),
                         beta_case_name);

TEST(CheckForUpdates, StartsACheckThatReportsEveryOutcome) {
    HeadlessApp app;
    ASSERT_TRUE(app.app) << app.build_error;
    EXPECT_TRUE(orvane_shell::menu::on_event(app.handle, "check-updates"));
    auto& notifications = *app.components.notifications;
    ASSERT_TRUE(app.backend->pump_until([&] { return !notifications.shown().empty(); }));
    EXPECT_EQ(notifications.shown().front().title, "Orvane Chat");
    EXPECT_EQ(notifications.shown().front().body,
              "Couldn't check for updates (the application updater is not registered).");
}

} // namespace
