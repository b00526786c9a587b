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

    // The page stores one timeline of 320 messages, m1 to m320, under scope team-1, then asks the
    // bridge for only its last 3.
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
    // The page sent has_more false, yet this tail of 3 is expected to report more.
    EXPECT_EQ((*stored)["has_more"], true);
    EXPECT_EQ((*stored)["extra"], (e2e::Json{{"title", "General"}}));
    ASSERT_EQ((*stored)["messages"].size(), 3u);
    // With limit 3 over messages numbered up to 320, the answer is m318, m319 and m320, oldest
    // first.
    EXPECT_EQ((*stored)["messages"][0]["id"], "m318"); // oldest first
    EXPECT_EQ((*stored)["messages"][2]["id"], "m320");

    // A number where the scope string belongs must be refused by the command's argument check; the
    // page catches the rejection and returns it, so the test sees the message text rather than a
    // failed run.
    auto refused = (*session)->page().run(R"JS(
        try { await window.__ORVANE_IPC__.invoke("plugin:orvane-cache|tail", { scope: 5, conv: "general" }); return "accepted"; }
        catch (error) { return error; })JS");
    ASSERT_TRUE(refused.has_value());
    EXPECT_TRUE(refused->get<std::string>().starts_with("invalid args `scope` for command `tail`"))
        << refused->dump();

    // Again in a new process of the program, on the same home folder.
    (*session)->stop();
    // Launching again in the same session keeps its home folder, so anything read now must have
    // been written to disk by the first process.
    ASSERT_TRUE((*session)->launch(E2E_PROGRAM).has_value());
    // A limit of 400 is above anything stored, so the length counts every message that survived:
    // 320 were put and 300 remain.
    auto again = (*session)->page().run(R"JS(
        const stats = await window.__ORVANE_IPC__.invoke("plugin:orvane-cache|tail",
            { scope: "team-1", conv: "general", limit: 400 });
        return stats.messages.length;)JS");
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(*again, 300); // trimmed to the newest 300 messages
}

// 200 tails of 50 messages each cross the bridge, about 5 MB in all, which is why this run gets 60
// seconds.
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
    // The sum is 10000 only if every one of the 200 answers arrived whole with its 50 messages.
    EXPECT_EQ(*read, 200 * 50);
}

// What the page's JSON.stringify writes is stored and given back as the page sent it: half an
// emoji (a lone surrogate escape), a value nested 100 deep, and, from a writer that repeats a
// name, the later member. A value deeper than the program's limit gets the command's own message.
TEST(CacheEndToEnd, MessagesRoundTripAsThePageWroteThem) {
    auto session = e2e::Session::start();
    ASSERT_TRUE(session.has_value()) << session.error();
    ASSERT_TRUE((*session)->launch(E2E_PROGRAM).has_value());

    // cut ends in a lone high surrogate and low holds a lone low surrogate; deep wraps "leaf" in
    // 99 arrays. The replaced JSON.stringify writes m2's body twice, and the finally block
    // restores the real one before the tail call and the final stringify run.
    auto read = (*session)->page().run(R"JS(
        const ipc = window.__ORVANE_IPC__, cut = "cut \ud83d";
        let deep = "leaf";
        for (let i = 0; i < 99; i++) deep = [deep];
        const messages = [
            { id: "m1", seq: 1, body: cut, low: "\ude00" },
            { id: "m2", seq: 2, body: "REPEATED" },
            { id: "m3", seq: 3, deep: deep },
        ];
        // JSON.stringify never writes a name twice; a page with another writer may.
        const stringify = JSON.stringify;
        JSON.stringify = function () {
            return stringify.apply(JSON, arguments)
                .replace('"body":"REPEATED"', '"body":"first","body":"later"');
        };
        try {
            await ipc.invoke("plugin:orvane-cache|put_timelines", { scope: "s", timelines: [
                { conv: "c", messages: messages, has_more: false, extra: { title: cut } }] });
        } finally {
            JSON.stringify = stringify;
        }
        const tail = await ipc.invoke("plugin:orvane-cache|tail", { scope: "s", conv: "c" });
        // Text, so that the halves of characters reach the test as their escapes.
        return { messages: JSON.stringify(tail.messages), extra: JSON.stringify(tail.extra),
                 same: tail.messages[0].body === cut && tail.extra.title === cut };
    )JS");
    ASSERT_TRUE(read.has_value()) << read.error() << (*session)->stderr_text();
    // Builds the expected text the same way the page built deep, 99 brackets around "leaf".
    std::string deep = R"("leaf")";
    for (int i = 0; i < 99; ++i)
        deep = "[" + deep + "]";
    // Members come back in name order (body, id, low, seq), not in the order the page wrote them,
    // and m2 keeps the later of its two bodies.
    EXPECT_EQ((*read)["messages"], R"([{"body":"cut \ud83d","id":"m1","low":"\ude00","seq":1},)"
                                   R"({"body":"later","id":"m2","seq":2},)"
                                   R"({"deep":)" +
                                       deep + R"(,"id":"m3","seq":3}])");
    EXPECT_EQ((*read)["extra"], R"({"title":"cut \ud83d"})");
    // Also checks in the page that the stored strings compare equal to cut, not just that their
    // escapes match.
    EXPECT_EQ((*read)["same"], true);

    // 1000 nested arrays go past the 128-level limit, so put_timelines must fail with its own
    // message.
    auto too_deep = (*session)->page().run(R"JS(
        let deep = 0;
        for (let i = 0; i < 1000; i++) deep = [deep];
        const ipc = window.__ORVANE_IPC__;
        let answer;
        try {
            await ipc.invoke("plugin:orvane-cache|put_timelines", { scope: "s", timelines: [
                { conv: "c", messages: [{ id: "m4", seq: 4, deep: deep }], has_more: false }] });
            answer = "stored";
        } catch (error) {
            answer = error;
        }
        const tail = await ipc.invoke("plugin:orvane-cache|tail", { scope: "s", conv: "c" });
        return { answer: answer, count: tail.messages.length };
    )JS");
    ASSERT_TRUE(too_deep.has_value()) << too_deep.error() << (*session)->stderr_text();
    EXPECT_EQ((*too_deep)["answer"], "invalid args `timelines` for command `put_timelines`: "
                                     "nesting deeper than 128 levels");
    // The refused put stored nothing: the timeline still holds only m1 to m3 from the earlier put,
    // and m4 is absent.
    EXPECT_EQ((*too_deep)["count"], 3);
}

} // namespace
