// The cache in the running program: the page stores timelines and reads them back through the
// bridge, and they are still there after the program starts again.
#include <e2e/session.hpp>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

TEST(CacheEndToEnd, ThePageStoresAndReadsBackATimelineAcrossARestart) {
    auto session = e2e::Session::start();
    ASSERT_TRUE(session.has_value()) << session.error();
    ASSERT_TRUE((*session)->launch(E2E_PROGRAM).has_value());

    auto stored = (*session)->page().run(R"JS(
        const ipc = window.__ORVANE_IPC__;
        const messages = [];
        for (let i = 1; i <= 320; i++) messages.push({ id: "m" + i, seq: i, body: "message " + i });
        await ipc.invoke("plugin:orvane-cache|put_timelines", { scope: "team-1", timelines: [
            { conv: "general", messages: messages, has_more: false, extra: { title: "General" } }] });
        return await ipc.invoke("plugin:orvane-cache|tail", { scope: "team-1", conv: "general", limit: 3 });
    )JS");
    ASSERT_TRUE(stored.has_value()) << stored.error() << (*session)->stderr_text();
    EXPECT_EQ((*stored)["conv"], "general");
    EXPECT_EQ((*stored)["has_more"], true);
    EXPECT_EQ((*stored)["extra"], (e2e::Json{{"title", "General"}}));
    ASSERT_EQ((*stored)["messages"].size(), 3u);
    EXPECT_EQ((*stored)["messages"][0]["id"], "m318"); // oldest first
    EXPECT_EQ((*stored)["messages"][2]["id"], "m320");

    auto refused = (*session)->page().run(R"JS(
        try { await window.__ORVANE_IPC__.invoke("plugin:orvane-cache|tail", { scope: 5, conv: "general" }); return "accepted"; }
        catch (error) { return error; })JS");
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->get<std::string>().starts_with("invalid args `scope` for command `tail`"))
        << refused->dump();

    // Again in a new process of the program, on the same home folder.
    (*session)->stop();
    ASSERT_TRUE((*session)->launch(E2E_PROGRAM).has_value());
    auto again = (*session)->page().run(R"JS(
        const stats = await window.__ORVANE_IPC__.invoke("plugin:orvane-cache|tail",
            { scope: "team-1", conv: "general", limit: 400 });
        return stats.messages.length;)JS");
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, 300); // trimmed to the newest 300 messages
}

TEST(CacheEndToEnd, ManyLargeAnswersInARowAllArrive) {
    auto session = e2e::Session::start();
    ASSERT_TRUE(session.has_value()) << session.error();
    ASSERT_TRUE((*session)->launch(E2E_PROGRAM).has_value());
    // 300 messages of about 500 bytes; each tail of 50 answers about 25 KB.
    auto read = (*session)->page().run(R"JS(
        const ipc = window.__ORVANE_IPC__, body = "x".repeat(480), messages = [];
        for (let i = 1; i <= 300; i++) messages.push({ id: "m" + i, seq: i, body: body });
        await ipc.invoke("plugin:orvane-cache|put_timelines", { scope: "s", timelines: [
            { conv: "c", messages: messages, has_more: false }] });
        let received = 0;
        for (let i = 0; i < 200; i++) {
            const tail = await ipc.invoke("plugin:orvane-cache|tail", { scope: "s", conv: "c", limit: 50 });
            received += tail.messages.length;
        }
        return received;)JS",
                                       60s);
    ASSERT_TRUE(read.has_value()) << read.error() << (*session)->stderr_text();
    EXPECT_EQ(*read, 200 * 50);
}

} // namespace
