/*
 * Pins down the command table, name matching, the wording of argument refusals and the form of
 * replies. The tests call run_command and to_reply directly, without a worker thread. Passing null
 * dialogs works because each case is refused before a body could use them.
 */
#include "app/commands/dispatch.h"

#include <gtest/gtest.h>

namespace kestrava {
namespace {

using nlohmann::json;

TEST(Dispatch, TableHasThirtyCommandsInOrder) {
  const auto& table = command_table();
  // ASSERT rather than EXPECT, so that a table of the wrong size ends the test before table[12] is
  // read. That index counts from zero: "pack_mod" is the thirteenth row.
  ASSERT_EQ(table.size(), 30u);
  EXPECT_STREQ(table.front().name, "status");
  EXPECT_STREQ(table[12].name, "pack_mod");
  EXPECT_STREQ(table.back().name, "go");
}

TEST(Dispatch, NamesMatchByteForByte) {
  EXPECT_NE(find_command("status"), nullptr);
  // "", "s" and the 20-character "sets_import_and_more" fall to the length bounds; "Status" and
  // "status " pass them and fail the comparison itself.
  for (const char* name : {"Status", "status ", "", "s", "sets_import_and_more"}) {
    EXPECT_EQ(find_command(name), nullptr) << name;
  }
  EXPECT_EQ(command_not_found_text("Status"), "Command Status not found");
}

TEST(Dispatch, ArgumentsAreCheckedBeforeTheBodyRuns) {
  App app;
  struct Case {
    const char* command;
    json args;
    const char* error;  // nullptr: accepted (the body's own answer follows)
  };
  // The numbers sit at the edges: 4294967296 is one more than a u32 holds, and in [0, -2] the
  // valid 0 does not save the list. The bare array as args shows that a non-object reads as a
  // missing value.
  const Case cases[] = {
      {"toggle", json{{"key", "local:a"}}, "invalid args `on` for command `toggle`: missing value"},
      {"toggle", json{{"key", "local:a"}, {"on", "true"}}, "invalid args `on` for command `toggle`: expected a boolean"},
      {"browse", json{{"sort", "top"}, {"search", ""}, {"page", -1}},
       "invalid args `page` for command `browse`: expected an integer from 0 to 4294967295"},
      {"browse", json{{"sort", "top"}, {"search", ""}, {"page", 4294967296ull}},
       "invalid args `page` for command `browse`: expected an integer from 0 to 4294967295"},
      {"install_opened", json{{"pick", json::array({0, -2})}},
       "invalid args `pick` for command `install_opened`: expected an array of non-negative integers"},
      {"pack_mod", json{{"index", 1.5}}, "invalid args `index` for command `pack_mod`: expected a non-negative integer"},
      {"sets_save", json::array(), "invalid args `name` for command `sets_save`: missing value"},
      {"sets_save", json{{"name", 5}}, "invalid args `name` for command `sets_save`: expected a string"},
      {"pack_mod", json{{"index", -1}}, "invalid args `index` for command `pack_mod`: expected a non-negative integer"},
  };
  for (const auto& c : cases) {
    // The lookup is dereferenced unchecked, so a case must name a command that is in the table.
    const Reply reply = run_command(app, *find_command(c.command), c.args, nullptr);
    EXPECT_FALSE(reply.ok) << c.command;
    EXPECT_EQ(reply.error, c.error) << c.command;
  }
}

TEST(Dispatch, RepliesJoinCausesOnOneLineAndNothingIsNull) {
  const Reply error = to_reply(std::unexpected(UserError{"outer", {"middle", "inner"}}));
  EXPECT_EQ(error.error, "outer: middle: inner");
  const Reply nothing = to_reply(json(nullptr));
  EXPECT_TRUE(nothing.ok);
  // Null is a successful answer here, the one commands such as "sets_save" give when they have
  // nothing to report.
  EXPECT_TRUE(nothing.value.is_null());
  // The byte 0xFF occurs nowhere in valid UTF-8, so this path must be refused, while the two-byte
  // é in the next check passes unchanged.
  EXPECT_FALSE(path_json(std::filesystem::path("bad\xff")).has_value());
  EXPECT_EQ(path_json(std::filesystem::path("ok/é")).value(), json("ok/é"));
}

}  // namespace
}  // namespace kestrava
