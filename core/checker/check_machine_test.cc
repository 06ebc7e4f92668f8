/*
 * Feeds small TOML texts to the machine-file checker and compares the issues it appends, rendered
 * as lines of text, with the expected ones. Most checks go through one helper that writes m.toml
 * and any extra files into a fresh mod folder, runs the checker there and returns the lines in the
 * order they were reported. A table of cases covers the rules one by one and demands the exact
 * list. The separate tests after it cover unreadable files, row caps and state slots, where the
 * text is generated or only part of the list matters.
 */
#include "core/checker/check_machine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/mod_fixture.h"
#include "tests/support/param_names.h"

namespace kestrava {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using ::testing::Not;
using testing::issue_lines;
using testing::ModFixture;

// The issues of a machine file m.toml with this text, in a mod that also
// holds the given extra files.
std::vector<std::string> machine_lines(const std::string& text,
                                       const std::vector<std::pair<std::string, std::string>>& files = {}) {
  // Each call builds its own fixture, so no file written for one text can be seen by the check of
  // another.
  ModFixture mod;
  mod.write("m.toml", text);
  // Extra files have to be on disk before the check runs, because the checker also looks in the
  // mod folder for the files that a machine names.
  for (const auto& [name, bytes] : files) mod.write(name, bytes);
  std::vector<Issue> issues;
  check_machine(mod.dir(), "m.toml", issues);
  // Each issue becomes one string of severity, file and message, such as "error m.toml: No
  // [[body]].", so a comparison covers all three at once.
  return issue_lines(issues);
}

// Joins the given number of copies of a pattern, with every # in a copy replaced by its number,
// counted from 1: repeat(2, "b# ") gives "b1 b2 ". Zero times gives an empty string. A pattern
// can't carry a literal #, so it can't hold a TOML comment either.
std::string repeat(int times, const std::string& pattern) {
  std::string out;
  for (int i = 1; i <= times; ++i) {
    std::string row = pattern;
    // The search starts again from the front after each replacement. It ends because the digits
    // put in never contain a #.
    for (size_t at; (at = row.find("#")) != std::string::npos;) row.replace(at, 1, std::to_string(i));
    out += row;
  }
  return out;
}

// A machine that passes without issues: its one body is the root and needs no joint. The text ends
// inside the [[body]] row, so anything appended must open its own table or it becomes a key of
// that body. Top-level keys therefore go in front, as in "seat = []\n" + kBase.
const std::string kBase = "name = \"Tiltbed\"\n[[body]]\nname = \"frame\"\n";

TEST(KnownTables, HoldsTheFiftyTablesInOrder) {
  const auto& tables = known_tables();
  // Stops the test on a wrong size, so front() and back() below are never called on an empty list.
  ASSERT_EQ(tables.size(), 50u);
  EXPECT_EQ(tables.front().name, "scripts");
  EXPECT_EQ(tables.back().name, "drive_voice");
  // An assertion rather than an expectation, since the next lines dereference the result.
  ASSERT_NE(find_known_table("body"), nullptr);
  EXPECT_TRUE(find_known_table("body")->is_array);
  EXPECT_EQ(find_known_table("body")->max_rows, 33u);
  // Zero means no limit here, not that joints are forbidden; the row cap test below shows 20
  // joints passing without a cap issue.
  EXPECT_EQ(find_known_table("joint")->max_rows, 0u);
  EXPECT_FALSE(find_known_table("model")->is_array);
  // A machine file does have a top-level name, but it is a plain key and not a table, so the
  // lookup has to return null for it.
  EXPECT_EQ(find_known_table("name"), nullptr);
}

// One row of the case table: the text of m.toml and the complete list of issues it must give, in
// order. The title is printed on failure and is also turned into the test's name, so two titles
// must not reduce to the same name.
struct MachineCase {
  const char* title;
  std::string text;
  std::vector<std::string> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// MachineCase. It shows the title in place of the whole struct.
void PrintTo(const MachineCase& c, std::ostream* out) { *out << c.title; }

// Holds no state; it only ties the case type to the parameterized test.
class MachineRules : public ::testing::TestWithParam<MachineCase> {};

// The match is on count, content and order, so one extra issue fails a case just as a missing one
// does. That is why a case also lists the side effects of its text, such as a body left without a
// joint. An empty list means that no issue at all may appear, not even a warning.
TEST_P(MachineRules, GiveTheseIssuesInThisOrder) {
  EXPECT_THAT(machine_lines(GetParam().text), ElementsAreArray(GetParam().expected)) << GetParam().title;
}

// Unknown and misshapen tables come out in name order, so "alpha" precedes "zeta" although the
// file has them reversed. Row numbers count table rows only: in ram = [1, {name = "Boom"}, {x =
// 1}] the last row is #2. A shared name is reported against its previous holder, so ram, control,
// control, steer give three issues. A joint with a refused parent still claims its child, which is
// why "boom" has two parents in j1 and j3. Only dotted values are pointers, so "noaxis" passes,
// while "frame.x" fails because bodies are not parts.
INSTANTIATE_TEST_SUITE_P(
    Cases, MachineRules,
    ::testing::Values(
        MachineCase{"a bare machine passes", kBase, {}},
        MachineCase{"unknown tables and wrong shapes",
                    "zeta = 1\nalpha = {}\nseat = { name = \"s\" }\nmodel = [1]\n" + kBase,
                    {"warning m.toml: \"alpha\" is not a table this checker knows. A newer game may read it.",
                     "error m.toml: Write \"model\" as [model].",
                     "error m.toml: Write \"seat\" as [[seat]].",
                     "warning m.toml: \"zeta\" is not a table this checker knows. A newer game may read it.",
                     "error m.toml: A machine with a [[seat]] needs an [[engine]].",
                     "error m.toml: A machine with a [[seat]] needs tracks, [[wheel_drive]] or [[road_drive]]."}},
        MachineCase{"machine name missing or too long",
                    "[[body]]\nname = \"frame\"\n",
                    {"error m.toml: name must be 1 to 64 characters long."}},
        MachineCase{"a machine name of 65 bytes", "name = \"" + std::string(65, 'n') + "\"\n[[body]]\nname = \"frame\"\n",
                    {"error m.toml: name must be 1 to 64 characters long."}},
        MachineCase{"a machine name of 64 bytes passes",
                    "name = \"" + std::string(64, 'n') + "\"\n[[body]]\nname = \"frame\"\n", {}},
        MachineCase{"bodies without names",
                    "name = \"T\"\n[[body]]\nmass = 1\n[[body]]\nmass = 2\n",
                    {"error m.toml: [[body]] #1 has no name.", "error m.toml: [[body]] #2 has no name.",
                     "error m.toml: No [[body]]."}},
        MachineCase{"row names are judged by kind in byte order; non-table rows are not counted",
                    "ram = [1, {name = \"Boom\"}, {x = 1}]\n" + kBase + "[[filter]]\n[[lamp]]\n[[body]]\nname = 5\n",
                    {"error m.toml: [[body]] name \"\" must be 1 to 32 characters of a-z, 0-9 and _, starting with a "
                     "letter.",
                     "error m.toml: [[filter]] #1 has no name.",
                     "error m.toml: [[ram]] name \"Boom\" must be 1 to 32 characters of a-z, 0-9 and _, starting with "
                     "a letter.",
                     "error m.toml: [[ram]] #2 has no name.",
                     "error m.toml: Lamps, wipers, exhaust, key fob, driver and screen need [model]."}},
        MachineCase{"repeated and shared names",
                    kBase +
                        "[[body]]\nname = \"frame\"\n[[ram]]\nname = \"a\"\n[[control]]\nname = \"a\"\n"
                        "[[control]]\nname = \"a\"\n[[steer]]\nname = \"a\"\njoint = \"x.y\"\n",
                    {"error m.toml: Two [[body]] are called \"frame\".",
                     "error m.toml: \"a\" names both a [[ram]] and a [[control]].",
                     "error m.toml: \"a\" names both a [[control]] and a [[control]].",
                     "error m.toml: \"a\" names both a [[control]] and a [[steer]].",
                     "error m.toml: Body \"frame\" is not joined to anything.",
                     "error m.toml: [[control]] needs a [[seat]].",
                     "error m.toml: Steer \"a\": \"x.y\" is not a motored articulation axis."}},
        MachineCase{"the first body's origin",
                    "name = \"T\"\n[[body]]\norigin = [0, 0, 0]\n[[body]]\nname = \"frame\"\n",
                    {"error m.toml: [[body]] #1 has no name.",
                     "warning m.toml: The first [[body]] has an origin. Newer game builds refuse that."}},
        MachineCase{"joint tree: parents, children, root, order",
                    kBase +
                        "[[body]]\nname = \"arm\"\n[[body]]\nname = \"boom\"\n"
                        "[[joint]]\nname = \"j1\"\nkind = \"hinge\"\nparent = \"arm\"\nchild = \"boom\"\n"
                        "[[joint]]\nname = \"j2\"\nkind = \"hinge\"\nparent = \"frame\"\nchild = \"arm\"\n"
                        "[[joint]]\nname = \"j3\"\nkind = \"hinge\"\nparent = \"frame\"\nchild = \"boom\"\n"
                        "[[joint]]\nname = \"j4\"\nkind = \"spin\"\nparent = \"nope\"\nchild = \"frame\"\n"
                        "[[joint]]\nname = \"j5\"\nparent = \"frame\"\nchild = \"ghost\"\n",
                    {"error m.toml: Joint \"j1\": parent \"arm\" has to be joined earlier in the file.",
                     "error m.toml: Body \"boom\" is the child of two joints, \"j1\" and \"j3\".",
                     "error m.toml: Joint \"j4\": parent \"nope\" is not a [[body]].",
                     "error m.toml: Joint \"j4\": the first body is the root and cannot be a child.",
                     "error m.toml: Joint \"j4\": kind must be hinge, slider, gimbal or articulation.",
                     "error m.toml: Joint \"j5\": child \"ghost\" is not a [[body]].",
                     "error m.toml: Joint \"j5\": kind must be hinge, slider, gimbal or articulation."}},
        MachineCase{"axes: counts, hz without damping, set without a script step",
                    kBase +
                        "[[body]]\nname = \"cab\"\n[[body]]\nname = \"arm\"\n"
                        "[[joint]]\nname = \"turn\"\nkind = \"articulation\"\nparent = \"frame\"\nchild = \"cab\"\n"
                        "axes = [{name = \"yaw\", hz = 2.0}]\n"
                        "[[joint]]\nname = \"wrist\"\nkind = \"gimbal\"\nparent = \"frame\"\nchild = \"arm\"\n"
                        "axes = [{name = \"a\", set = true}, {name = \"b\", set = 1}, {name = \"\"}, {name = \"c\"},"
                        " {name = \"d\"}]\n",
                    {"error m.toml: Articulation \"turn\" needs exactly 2 axes.",
                     "error m.toml: Axis \"turn.yaw\" has hz but no damping.",
                     "error m.toml: Gimbal \"wrist\" needs 1 to 4 axes.",
                     "error m.toml: Axis \"wrist.a\" is set by a script, but there is no [scripts] step."}},
        MachineCase{"an articulation with 3 axes",
                    kBase +
                        "[[body]]\nname = \"cab\"\n"
                        "[[joint]]\nname = \"turn\"\nkind = \"articulation\"\nparent = \"frame\"\nchild = \"cab\"\n"
                        "axes = [{name = \"yaw\"}, {name = \"roll\"}, {name = \"pitch\"}]\n",
                    {"error m.toml: Articulation \"turn\" needs exactly 2 axes."}},
        MachineCase{"loose bodies",
                    kBase + "[[body]]\nname = \"a\"\n[[body]]\nname = \"b\"\n"
                            "[[joint]]\nname = \"j\"\nkind = \"slider\"\nparent = \"frame\"\nchild = \"b\"\n",
                    {"error m.toml: Body \"a\" is not joined to anything."}},
        MachineCase{"pointers: parts and joints, bodies are not parts, values without a dot",
                    kBase +
                        "[[joint]]\nname = \"boom\"\nkind = \"hinge\"\nparent = \"frame\"\nchild = \"x\"\n"
                        "[[ram]]\nname = \"r\"\ndemand = \"boom.extend\"\nleft = \"noaxis\"\nright = \"frame.x\"\n"
                        "y = \"pump1.flow\"\nz = \"nothing.here\"\npump = \"p\"\n"
                        "[[lamp]]\nname = \"l\"\ninput = \"r.on\"\nvalue = 3\n[model]\n",
                    {"error m.toml: Joint \"boom\": child \"x\" is not a [[body]].",
                     "error m.toml: [[ram]] \"r\": right points at \"frame\", which does not exist.",
                     "error m.toml: [[ram]] \"r\": y points at \"pump1\", which does not exist."}},
        MachineCase{"tables that need others",
                    kBase + "[bracket]\n[bucket]\n[[ram_voice]]\n[[bed_voice]]\n[[engine]]\nname = \"e\"\n"
                            "[[hitch]]\nname = \"h\"\n[[track_pair]]\nname = \"t\"\n[[axle]]\nname = \"ax\"\n"
                            "body = \"frame\"\n[[wheel_drive]]\nname = \"w\"\n[[road_drive]]\nname = \"rd\"\n"
                            "[[passenger_seat]]\n[[grade_hold]]\nname = \"g\"\n[[light_bar]]\n[[jolt_voice]]\n"
                            "[[klonk]]\n[wipers]\nempty = []\n",
                    {"error m.toml: [bracket] needs a [[seat]].", "error m.toml: [bucket] needs [hooks].",
                     "error m.toml: Use either [[ram_voice]] or [[bed_voice]], not both.",
                     "error m.toml: [[engine]] needs a [[seat]].", "error m.toml: [[hitch]] needs a [[seat]].",
                     "error m.toml: A machine rolls on tracks or on axles, not both.",
                     "error m.toml: [[track_pair]] needs a [[hydrostatic_drive]].",
                     "error m.toml: Pick one kind of drive only.",
                     "error m.toml: Passenger seats need a driver's seat.",
                     "error m.toml: [[axle]] rows need the [wheels] table.",
                     "error m.toml: [[grade_hold]] needs a [scripts] step.",
                     "error m.toml: [[light_bar]] needs [[screen]].",
                     "error m.toml: Use either [[jolt_voice]] or [[klonk]], not both.",
                     "error m.toml: Lamps, wipers, exhaust, key fob, driver and screen need [model]."}},
        MachineCase{"an empty array is not present",
                    "seat = []\nlamp = []\n" + kBase,
                    {}},
        MachineCase{"hooks need exactly one body",
                    kBase + "[[body]]\nname = \"b\"\n[hooks]\n",
                    {"error m.toml: Body \"b\" is not joined to anything.",
                     "error m.toml: An attachment with [hooks] needs exactly one [[body]]."}},
        MachineCase{"hooks with no named body",
                    "name = \"T\"\n[[body]]\nmass = 1\n[hooks]\n",
                    {"error m.toml: [[body]] #1 has no name.", "error m.toml: No [[body]].",
                     "error m.toml: An attachment with [hooks] needs exactly one [[body]]."}},
        MachineCase{"axles, bogies, rams, tailgates, steering",
                    kBase +
                        "[wheels]\n[[axle]]\nname = \"a1\"\nbody = \"frame\"\n[[axle]]\nname = \"a2\"\nbody = \"hub\"\n"
                        "[[bogie]]\nname = \"b1\"\naxles = [\"a1\", \"a3\", 4]\n"
                        "[[bogie]]\nname = \"b2\"\naxles = \"a1\"\n"
                        "[[ram]]\nname = \"r\"\nask = \"x\"\n"
                        "[[container]]\nname = \"box\"\n[[tailgate]]\nname = \"t\"\ncontainer = \"bin\"\n"
                        "[[body]]\nname = \"rear\"\n"
                        "[[joint]]\nname = \"frame2\"\nkind = \"articulation\"\nparent = \"frame\"\nchild = \"rear\"\n"
                        "axes = [{name = \"yaw\", hz = 3, damping = 1}, {name = \"roll\"}]\n"
                        "[[steer]]\nname = \"s1\"\njoint = \"frame2.yaw\"\n"
                        "[[steer]]\nname = \"s2\"\njoint = \"frame2.roll\"\n",
                    {"error m.toml: Axle \"a2\": body \"hub\" does not exist.",
                     "error m.toml: Bogie \"b1\": axle \"a3\" does not exist.",
                     "error m.toml: Bogie \"b2\" needs exactly 2 axles.",
                     "error m.toml: Ram \"r\" has an ask but no pump.",
                     "error m.toml: Tailgate \"t\" names no [[container]].",
                     "error m.toml: Steer \"s2\": \"frame2.roll\" is not a motored articulation axis."}}),
    [](const ::testing::TestParamInfo<MachineCase>& info) { return testing_names::readable_name(info.param.title); });

// Both ways of failing to load end the check early: no rule about bodies or names may add an issue
// on top.
TEST(MachineRules, AnUnreadableFileGivesOnlyItsReadIssue) {
  // A key without a value is a syntax error, so the [[body]] row after it is never judged.
  const auto lines = machine_lines("name = \n[[body]]\n");
  ASSERT_EQ(lines.size(), 1u);
  // Only the start is compared, because the rest of the line is the parser's own wording.
  EXPECT_THAT(lines[0], ::testing::StartsWith("error m.toml: Not valid TOML: "));
  ModFixture mod;
  std::vector<Issue> issues;
  // Nothing was written to this folder. The issue must carry the name passed in, here gone.toml.
  check_machine(mod.dir(), "gone.toml", issues);
  EXPECT_THAT(issue_lines(issues), ElementsAreArray({"error gone.toml: This file is missing."}));
}

TEST(MachineRules, RowCapsCountEveryElement) {
  // One row over the cap of 33. The bodies have no joints, which brings issues of its own, so the
  // test looks for the cap issue instead of matching the whole list.
  const auto bodies = machine_lines("name = \"T\"\n" + repeat(34, "[[body]]\nname = \"b#\"\n"));
  EXPECT_THAT(bodies, Contains("error m.toml: 34 [[body]] rows, at most 33."));
  // These joints name no parent or child and do raise other issues; the only claim is that none of
  // them concerns the number of rows.
  const auto joints = machine_lines(kBase + repeat(20, "[[joint]]\nname = \"j#\"\nkind = \"hinge\"\n"));
  EXPECT_THAT(joints, Not(Contains(::testing::HasSubstr("[[joint]] rows"))));
  // The elements are integers and not tables, yet both count towards the cap of 1.
  const auto seats = machine_lines("seat = [1, 2]\n" + kBase);
  EXPECT_THAT(seats, Contains("error m.toml: 2 [[seat]] rows, at most 1."));
}

// A chain of hinge joints from the root, so the slot total is the only error.
std::string hinge_chain(int joints) {
  // The root b0 comes on top of the jointed bodies, so 31 joints make 32 bodies; the gimbal's body
  // g in the tests below brings that to 33, exactly the row cap. The text names s.luau as its
  // script, which callers supply as an extra file.
  std::string text = "name = \"T\"\n[scripts]\nstep = \"s.luau\"\n[[body]]\nname = \"b0\"\n";
  for (int i = 1; i <= joints; ++i) text += "[[body]]\nname = \"b" + std::to_string(i) + "\"\n";
  // Joint i hangs b(i) on b(i-1). Written in ascending order, every parent is either the root or
  // already joined by an earlier row, as the tree rule demands.
  for (int i = 1; i <= joints; ++i) {
    text += "[[joint]]\nname = \"j" + std::to_string(i) + "\"\nkind = \"hinge\"\nparent = \"b" +
            std::to_string(i - 1) + "\"\nchild = \"b" + std::to_string(i) + "\"\n";
  }
  return text;
}

// An axis of a gimbal takes a state slot unless its set is the boolean true or it reads another
// axis. Here x is set and y reads z, which leaves z as the only one that counts.
TEST(MachineRules, GimbalAxesSetByScriptOrReadTakeNoSlot) {
  // hinge_chain names this script, so the file is provided to keep findings about referenced files
  // out of the exact lists.
  const std::vector<std::pair<std::string, std::string>> script = {{"s.luau", "x"}};
  const std::string gimbal =
      "[[body]]\nname = \"g\"\n[[joint]]\nname = \"gim\"\nkind = \"gimbal\"\nparent = \"b0\"\nchild = \"g\"\n"
      "axes = [{name = \"x\", set = true}, {name = \"y\", reads = \"z\"}, {name = \"z\"}]\n";
  // 31 hinges and a gimbal whose one free axis makes 32.
  EXPECT_THAT(machine_lines(hinge_chain(31) + gimbal, script), ElementsAreArray(std::vector<std::string>{}));
  // set = 1 is not the boolean true: that axis is free, and 33 slots are too many.
  std::string counted = gimbal;
  // The 10 is the length of "set = true", so the two must change together. With x free as well as
  // z, the total is 31 + 2 = 33.
  counted.replace(counted.find("set = true"), 10, "set = 1");
  EXPECT_THAT(machine_lines(hinge_chain(31) + counted, script),
              ElementsAreArray({"error m.toml: Uses 33 state slots, at most 32."}));
  // set = "true" neither.
  std::string text_set = gimbal;
  // A quoted "true" is a string, so x is free again and the total is 33 as before. This check only
  // asks for the slot issue and tolerates others beside it.
  text_set.replace(text_set.find("set = true"), 10, "set = \"true\"");
  EXPECT_THAT(machine_lines(hinge_chain(31) + text_set, script),
              Contains("error m.toml: Uses 33 state slots, at most 32."));
}

// Breaking the axis limit does not drop a gimbal from the slot total. Of its five axes a and b are
// free, so it still adds 2.
TEST(MachineRules, GimbalWithTooManyAxesStillTakesItsFreeSlots) {
  const std::vector<std::pair<std::string, std::string>> script = {{"s.luau", "x"}};
  const std::string gimbal =
      "[[body]]\nname = \"g\"\n[[joint]]\nname = \"gim\"\nkind = \"gimbal\"\nparent = \"b0\"\nchild = \"g\"\n"
      "axes = [{name = \"a\"}, {name = \"b\"}, {name = \"c\", set = true}, {name = \"d\", set = true}, "
      "{name = \"e\", set = true}]\n";
  // 30 hinges and 2 free axes make 32, which just fits, so the axis count is the only issue.
  EXPECT_THAT(machine_lines(hinge_chain(30) + gimbal, script),
              ElementsAreArray({"error m.toml: Gimbal \"gim\" needs 1 to 4 axes."}));
  // One more hinge gives 31 + 2 = 33. The slot issue comes last because it is a total over the
  // file, after the issues of single joints.
  EXPECT_THAT(machine_lines(hinge_chain(31) + gimbal, script),
              ElementsAreArray({"error m.toml: Gimbal \"gim\" needs 1 to 4 axes.",
                                "error m.toml: Uses 33 state slots, at most 32."}));
}

// The three kinds of row share one budget of 32. A total of 33 fits two slots for each of 10
// articulations, two for each of 5 bogies and one for each of 3 road drives: 20 + 10 + 3. Changing
// any repeat count moves the total and the expected text with it.
TEST(MachineRules, SlotsAddUpJointsBogiesAndRoadDrives) {
  std::string text = kBase;
  text += repeat(10, "[[joint]]\nname = \"a#\"\nkind = \"articulation\"\n");
  text += repeat(5, "[[bogie]]\nname = \"g#\"\n");
  // Three rows break the cap of 1 on purpose: the excess is reported, and the slot total is still
  // worked out and reported too.
  text += repeat(3, "[[road_drive]]\nname = \"r#\"\n");
  // The rows hold little more than a name, so many other issues come along; the checks below pick
  // out just the two that matter.
  const auto lines = machine_lines(text);
  EXPECT_THAT(lines, Contains("error m.toml: 3 [[road_drive]] rows, at most 1."));
  EXPECT_THAT(lines, Contains("error m.toml: Uses 33 state slots, at most 32."));
}

}  // namespace
}  // namespace kestrava
