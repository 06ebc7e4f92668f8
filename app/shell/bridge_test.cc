/*
 * Drives handle_page_message with page messages and compares the JSON answers, the events emitted
 * and the helper functions' output. The fixture wires a BridgeHost to an App, to scripted dialogs
 * and to an emit callback that records into emitted_. send turns a JSON value into text and
 * send_text waits for the single answer, so each check runs after its request has finished.
 * Refusals are compared as whole texts, because the page receives exactly that string.
 */
#include "app/shell/bridge.h"

#include <future>

#include <gtest/gtest.h>

#include "tests/support/scripted_dialogs.h"

namespace kestrava {
namespace {

using nlohmann::json;

struct Emitted {
  std::string event;
  json payload;
};

class BridgeTest : public ::testing::Test {
 protected:
  // host_ keeps plain pointers and a lambda that captures this, so it is usable only as long as
  // the fixture lives.
  BridgeTest() {
    host_.app = &app_;
    host_.dialogs = &dialogs_;
    host_.emit = [this](const std::string& event, const json& payload) { emitted_.push_back({event, payload}); };
  }

  // Sends one message and waits for its answer, parsed.
  json send(const json& message, bool from_app_origin = true) { return send_text(message.dump(), from_app_origin); }
  json send_text(const std::string& text, bool from_app_origin = true) {
    // std::function needs a copyable callable and std::promise can only be moved, hence the shared
    // pointer. A second answer would make set_value throw, and a missing one would leave
    // future.get() waiting.
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    handle_page_message(host_, text, from_app_origin, [promise](std::string answer) { promise->set_value(answer); });
    return json::parse(future.get());
  }

  App app_;
  ScriptedDialogs dialogs_;
  BridgeHost host_;
  std::vector<Emitted> emitted_;
};

TEST_F(BridgeTest, NamesThatAreNoCommandAreRejectedWithTheShellText) {
  // "Status" shows that letter case counts. "shell" and "shellx:event.listen" lack the exact
  // prefix "shell:", so they count as unknown commands and not as refused facilities.
  for (const char* name : {"nope", "Status", "", "shell", "shellx:event.listen"}) {
    EXPECT_EQ(send({{"cmd", name}, {"args", json::object()}}), (json{{"error", std::string("Command ") + name + " not found"}}))
        << name;
  }
}

TEST_F(BridgeTest, CommandsGoThroughTheDispatcher) {
  // A bad argument is the dispatcher's own refusal, so the request reached it.
  const json answer = send({{"cmd", "toggle"}, {"args", {{"key", "local:a"}, {"on", "yes"}}}});
  EXPECT_EQ(answer, (json{{"error", "invalid args `on` for command `toggle`: expected a boolean"}}));
}

TEST_F(BridgeTest, MissingOrNullArgumentsAreAnEmptyObject) {
  // An absent "args" and a null one must both get as far as the dispatcher, which then misses
  // `key`; neither counts as a malformed message.
  for (const json& message : {json{{"cmd", "toggle"}}, json{{"cmd", "toggle"}, {"args", nullptr}}}) {
    const json answer = send(message);
    ASSERT_TRUE(answer.contains("error")) << message;
    EXPECT_EQ(answer["error"], "invalid args `key` for command `toggle`: missing value") << message;
  }
}

TEST_F(BridgeTest, ShellFacilitiesOutsideTheEventGrantAreRefused) {
  // The grant goes by full name: "shell:event.bogus" is refused although other event operations
  // are granted, and so is the bare prefix "shell:".
  for (const char* name : {"shell:window.close", "shell:path.resolve", "shell:dialog.open", "shell:event.bogus",
                           "shell:", "shell:app.version"}) {
    EXPECT_EQ(send({{"cmd", name}}), (json{{"error", std::string("Command ") + name + " not allowed by ACL"}})) << name;
  }
  EXPECT_TRUE(emitted_.empty());
}

TEST_F(BridgeTest, TheEventGrantListensAndEmitsToTheMainWindowOnly) {
  EXPECT_EQ(send({{"cmd", "shell:event.listen"}, {"args", {{"event", "drop"}}}}), (json{{"ok", nullptr}}));
  EXPECT_EQ(send({{"cmd", "shell:event.unlisten"}, {"args", {{"event", "drop"}}}}), (json{{"ok", nullptr}}));
  EXPECT_EQ(send({{"cmd", "shell:event.emit"}, {"args", {{"event", "ping"}, {"payload", {1, 2}}}}}),
            (json{{"ok", nullptr}}));
  EXPECT_EQ(send({{"cmd", "shell:event.emit_to"}, {"args", {{"target", "main"}, {"event", "pong"}}}}),
            (json{{"ok", nullptr}}));
  // Another target still gets an ok answer, but nothing is emitted. That is why three successful
  // emits leave two entries in emitted_.
  EXPECT_EQ(send({{"cmd", "shell:event.emit_to"}, {"args", {{"target", "other"}, {"event", "lost"}}}}),
            (json{{"ok", nullptr}}));
  ASSERT_EQ(emitted_.size(), 2u);
  EXPECT_EQ(emitted_[0].event, "ping");
  EXPECT_EQ(emitted_[0].payload, json({1, 2}));
  EXPECT_EQ(emitted_[1].event, "pong");
  // An emit without a payload delivers null.
  EXPECT_EQ(emitted_[1].payload, json(nullptr));
  EXPECT_TRUE(send({{"cmd", "shell:event.emit"}, {"args", {{"event", 5}}}}).contains("error"));
}

TEST_F(BridgeTest, PagesOfAnyOtherOriginCanCallNothing) {
  // Even "nope" gets the ACL text here and not "not found", so the origin is decided before the
  // name is looked up.
  for (const char* name : {"status", "go", "nope", "shell:event.emit"}) {
    EXPECT_EQ(send({{"cmd", name}, {"args", {{"event", "x"}}}}, false),
              (json{{"error", std::string("Command ") + name + " not allowed by ACL"}}))
        << name;
  }
  EXPECT_TRUE(emitted_.empty());
}

TEST_F(BridgeTest, MalformedMessagesAreAnsweredNotDropped) {
  // In turn: no text, JSON that is no object, a "cmd" that is no string, no "cmd" at all, and text
  // that is no JSON.
  for (const char* text : {"", "[]", "{\"cmd\": 1}", "{\"args\": {}}", "not json"}) {
    EXPECT_EQ(send_text(text), (json{{"error", "invalid message from the page"}})) << text;
  }
}

TEST(Bridge, AnswersAreJsonTheScriptCanRead) {
  EXPECT_EQ(bridge_ok_json(nullptr), "{\"ok\":null}");
  // nlohmann::json keeps object keys sorted, so "a" comes out before "b" whatever the order they
  // were given in.
  EXPECT_EQ(bridge_ok_json(json{{"b", 1}, {"a", 2}}), "{\"ok\":{\"a\":2,\"b\":1}}");
  EXPECT_EQ(bridge_error_json("Loam Vale is running."), "{\"error\":\"Loam Vale is running.\"}");
  // Bytes that are not UTF-8 never break the answer.
  EXPECT_FALSE(json::parse(bridge_ok_json(std::string("a\xff"))).is_discarded());
}

TEST(Bridge, DropPayloadKeepsThePathsAsDataInOrder) {
  // The quotes and script text in the last path must come through unchanged as one string value.
  const json payload = drop_payload({"/home/u/b.zip", "/home/u/a dir", "/x/\"quoted\" ');alert(1)//.7z"}, 10, 20.5);
  EXPECT_EQ(payload, (json{{"paths", {"/home/u/b.zip", "/home/u/a dir", "/x/\"quoted\" ');alert(1)//.7z"}},
                            {"position", {{"x", 10.0}, {"y", 20.5}}}}));
}

}  // namespace
}  // namespace kestrava
