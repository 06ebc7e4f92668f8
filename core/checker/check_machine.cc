/*
 * Checks one machine TOML file of a mod and turns its problems into issues, carrying on after an
 * error. check_machine reads the file and hands the parsed table to check_machine_table, which a
 * caller may also use directly. That function builds a Machine and passes it by reference through
 * a fixed run of rule functions. Early rules fill its rows, names, axes and slot count and later
 * rules look things up there, so the order of the calls matters. The sound, script and model files
 * that the table names are checked last.
 */
#include "core/checker/check_machine.h"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/checker/check.h"
#include "core/checker/check_sounds.h"
#include "core/checker/check_values.h"

namespace kestrava {

// The local static is built once, on the first call, even when several threads arrive together. In
// check_tables a max_rows of 0 means no limit, and the number is not consulted for entries whose
// is_array is false.
const std::vector<KnownTable>& known_tables() {
  static const std::vector<KnownTable> tables = {
      {"scripts", false, 1},          {"tune", false, 1},           {"body", true, 33},
      {"joint", true, 0},             {"seat", true, 1},            {"engine", true, 1},
      {"control", true, 33},          {"filter", true, 0},          {"pump", true, 1},
      {"ram", true, 0},               {"steer", true, 0},           {"roll_spring", true, 0},
      {"track_pair", true, 1},        {"wheels", false, 1},         {"axle", true, 16},
      {"bogie", true, 8},             {"hydrostatic_drive", true, 1}, {"wheel_drive", true, 1},
      {"passenger_seat", true, 32},   {"winch", false, 1},          {"deck", false, 1},
      {"rings", false, 1},            {"road_drive", true, 1},      {"bracket", false, 1},
      {"hooks", false, 1},            {"bucket", false, 1},         {"ram_voice", true, 1},
      {"grade_hold", true, 1},        {"hitch", true, 1},           {"container", true, 1},
      {"tailgate", true, 1},          {"recovery", true, 16},       {"model", false, 1},
      {"lamp", true, 64},             {"wipers", false, 1},         {"exhaust", false, 1},
      {"warning_light", false, 1},    {"tell_tale", true, 64},      {"key_fob", true, 8},
      {"driver", true, 1},            {"screen", true, 1},          {"light_bar", true, 16},
      {"engine_voice", true, 1},      {"pump_voice", true, 1},      {"track_voice", true, 1},
      {"klonk", true, 1},             {"horn", true, 1},            {"bed_voice", true, 1},
      {"jolt_voice", true, 1},        {"drive_voice", true, 1},
  };
  return tables;
}

// Matches the exact name, capitals included. The pointer leads into the static list, so it stays
// valid after the call; null means the name is unknown.
const KnownTable* find_known_table(std::string_view name) {
  for (const KnownTable& table : known_tables()) {
    if (table.name == name) return &table;
  }
  return nullptr;
}

namespace {

using Rows = std::vector<const toml::table*>;

// Kinds whose rows share one name space, in the order the rules visit them.
constexpr std::array<std::string_view, 16> kNamedKinds = {
    "ram",         "track_pair", "seat",       "control",    "filter",    "engine",
    "pump",        "hydrostatic_drive", "wheel_drive", "road_drive", "grade_hold", "hitch",
    "container",   "tailgate",   "steer",      "roll_spring"};

// Row keys whose text may point at another part, as in "part.output". check_pointers skips a key
// that is not listed here, so a new pointer key goes unchecked until it is added.
constexpr std::array<std::string_view, 16> kInputKeys = {
    "ask",   "demand", "left",     "right", "throttle", "steer", "range", "input",
    "lever", "brake",  "pedal", "releases", "x",        "y",     "value", "hold"};

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Body, joint, axle and bogie are tested apart because they lie outside the name space that
// kNamedKinds shares. Rows of other kinds, such as lamp, may go without a name.
bool must_be_named(std::string_view kind) {
  return contains(kNamedKinds, kind) || kind == "body" || kind == "joint" || kind == "axle" || kind == "bogie";
}

// What check_joints remembers of a named axis for the steer rule. The kind is that of the joint
// holding the axis, and has_hz tells whether the axis has an hz key.
struct AxisInfo {
  std::string kind;
  bool has_hz = false;
};

// What one call learns about the file as it goes; dropped at its end.
struct Machine {
  Machine(const toml::table& top_table, std::string_view file_name, std::vector<Issue>& out)
      : top(top_table), file(file_name), issues(out) {}

  // Borrowed from the caller, like issues and the characters behind file. The pointers in rows and
  // scripts lead into this table, so it must outlive the Machine and stay unchanged while the
  // rules run.
  const toml::table& top;
  std::string_view file;
  std::vector<Issue>& issues;
  // Holds just the known array kinds that were written as arrays. std::less<> lets find take a
  // string_view without building a string.
  std::map<std::string, Rows, std::less<>> rows;  // by kind, ascending kind name
  std::vector<std::string> bodies;                // named bodies, row order
  std::map<std::string, std::string, std::less<>> part_names;  // name -> last named kind
  std::set<std::string, std::less<>> joint_names;
  std::map<std::string, AxisInfo, std::less<>> axes;  // "joint.axis"
  const toml::table* scripts = nullptr;
  // Slots taken by joints alone; check_slots adds those of bogies and road drives.
  uint64_t slots = 0;

  void error(std::string text) { push_issue_owned(issues, Level::error, file, std::move(text)); }
  void warning(std::string text) { push_issue_owned(issues, Level::warning, file, std::move(text)); }
  // A kind without rows yields one shared empty list, so the rules can loop or count without a
  // presence test, and the lookup adds no entry to rows.
  const Rows& of(std::string_view kind) const {
    static const Rows none;
    const auto it = rows.find(kind);
    return it == rows.end() ? none : it->second;
  }
  // Asks the top table rather than rows, because rows does not hold single tables such as [model]
  // or [hooks].
  bool present(std::string_view key) const { return key_present(top, key); }
  bool is_body(std::string_view name) const {
    return std::find(bodies.begin(), bodies.end(), name) != bodies.end();
  }
  // scripts is null when the key is missing or is not a table, and both count as having no step.
  bool scripts_have_step() const { return scripts && scripts->contains("step"); }
};

// Has to run before the other rules, which see array tables through m.rows. An array over its
// limit is reported but its rows are kept, so they still get the later rules: 33 [[body]] rows
// pass, while 34 give one error here and are all checked further.
void check_tables(Machine& m) {
  for (const auto& [key, node] : m.top) {
    const std::string_view name = key.str();
    // This key holds plain text, not a table; check_machine_table tests its length.
    if (name == "name") continue;
    const KnownTable* known = find_known_table(name);
    if (!known) {
      m.warning(fill("\"{}\" is not a table this checker knows. A newer game may read it.", name));
      continue;
    }
    if (known->is_array) {
      if (const toml::array* array = node.as_array()) {
        if (known->max_rows != 0 && array->size() > known->max_rows)
          m.error(fill("{} [[{}]] rows, at most {}.", array->size(), name, known->max_rows));
        m.rows[std::string(name)] = table_rows(&node);
      } else {
        // The kind gets no rows in this case. A file with [body] in place of [[body]] therefore
        // also gets the "No [[body]]." error from check_bodies.
        m.error(fill("Write \"{}\" as [[{}]].", name, name));
      }
    } else if (!node.is_table()) {
      m.error(fill("Write \"{}\" as [{}].", name, name));
    }
  }
}

// The number starts at 1 and counts named rows too, so it gives the row's place in the file: with
// rows "a", unnamed, "b" the error says #2. A name that is present is left to check_part_name,
// whatever its value.
void check_row_names(Machine& m) {
  for (const auto& [kind, rows] : m.rows) {
    uint64_t number = 0;
    for (const toml::table* row : rows) {
      ++number;
      if (row->contains("name")) {
        check_part_name(m.issues, m.file, fill("[[{}]] name", kind), toml_str(*row, "name"));
      } else if (must_be_named(kind)) {
        m.error(fill("[[{}]] #{} has no name.", kind, number));
      }
    }
  }
}

// Covers just these two kinds, since a repeat inside a kind of kNamedKinds already shows up in
// check_shared_names. The first use of a name is accepted, so three bodies called "arm" give two
// errors.
void check_repeats(Machine& m) {
  for (std::string_view kind : {std::string_view("body"), std::string_view("joint")}) {
    std::set<std::string, std::less<>> seen;
    for (const std::string& name : named_rows(m.of(kind))) {
      if (!seen.insert(name).second) m.error(fill("Two [[{}]] are called \"{}\".", kind, name));
    }
  }
}

// Fills part_names, which check_pointers needs later. Kinds are visited in the order of
// kNamedKinds, not of the file, and that order decides which kind a message names first.
void check_shared_names(Machine& m) {
  for (std::string_view kind : kNamedKinds) {
    for (const std::string& name : named_rows(m.of(kind))) {
      const auto it = m.part_names.find(name);
      if (it != m.part_names.end()) {
        m.error(fill("\"{}\" names both a [[{}]] and a [[{}]].", name, it->second, kind));
        // Keeps the latest kind, so a third clash is reported against the second. If a ram, a pump
        // and a hitch are all "x", the errors pair ram with pump, then pump with hitch.
        it->second = std::string(kind);
      } else {
        m.part_names.emplace(name, std::string(kind));
      }
    }
  }
}

void check_bodies(Machine& m) {
  if (m.bodies.empty()) m.error("No [[body]].");
  const Rows& rows = m.of("body");
  // Looks at the first row alone; an origin on a later body gives no warning here.
  if (!rows.empty() && rows.front()->contains("origin"))
    m.warning("The first [[body]] has an origin. Newer game builds refuse that.");
}

// An axis that a script sets, or that has a reads key, takes no slot. Of three axes, one with set
// = true and one with reads, this counts 1.
uint64_t free_axes(const Rows& axes) {
  return static_cast<uint64_t>(std::count_if(axes.begin(), axes.end(), [](const toml::table* axis) {
    return !is_true(axis->get("set")) && !axis->contains("reads");
  }));
}

// Walks the joints in file order and grows the set of joined bodies, so a parent must be the root
// or the child of an earlier joint. With root "base", base to arm followed by arm to tip passes;
// in the reverse order arm is not yet joined when tip's joint is read, which is an error. Also
// fills parents, m.axes and m.slots for the later rules.
void check_joints(Machine& m, std::map<std::string, std::string, std::less<>>& parents) {
  std::set<std::string, std::less<>> joined;
  const std::string root = m.bodies.empty() ? std::string() : m.bodies.front();
  // The root counts as joined from the start; without this the first joint could have no valid
  // parent.
  if (!root.empty()) joined.insert(root);
  for (const toml::table* joint : m.of("joint")) {
    const std::string name = toml_str(*joint, "name");
    const std::string kind = toml_str(*joint, "kind");
    const std::string parent = toml_str(*joint, "parent");
    const std::string child = toml_str(*joint, "child");

    if (m.is_body(parent)) {
      if (!joined.contains(parent))
        m.error(fill("Joint \"{}\": parent \"{}\" has to be joined earlier in the file.", name, parent));
    } else {
      m.error(fill("Joint \"{}\": parent \"{}\" is not a [[body]].", name, parent));
    }

    if (m.is_body(child)) {
      if (child == root) {
        m.error(fill("Joint \"{}\": the first body is the root and cannot be a child.", name));
      } else if (const auto it = parents.find(child); it != parents.end()) {
        // The first joint stays recorded as the one holding this body, so further joints are all
        // reported against it.
        m.error(fill("Body \"{}\" is the child of two joints, \"{}\" and \"{}\".", child, it->second, name));
      } else {
        parents.emplace(child, name);
        // Happens even when the parent was wrong, so one bad parent does not make the joints
        // further down the chain fail as well.
        joined.insert(child);
      }
    } else {
      m.error(fill("Joint \"{}\": child \"{}\" is not a [[body]].", name, child));
    }

    const Rows axes = table_rows(joint->get("axes"));
    if (kind == "articulation") {
      if (axes.size() != 2) m.error(fill("Articulation \"{}\" needs exactly 2 axes.", name));
      // Articulations, sliders and hinges take a fixed number of slots whatever their axes rows
      // say. A gimbal's number depends on its free axes.
      m.slots += 2;
    } else if (kind == "slider" || kind == "hinge") {
      m.slots += 1;
    } else if (kind == "gimbal") {
      if (axes.empty() || axes.size() > 4) m.error(fill("Gimbal \"{}\" needs 1 to 4 axes.", name));
      m.slots += free_axes(axes);
    } else {
      m.error(fill("Joint \"{}\": kind must be hinge, slider, gimbal or articulation.", name));
    }

    for (const toml::table* axis : axes) {
      const std::string axis_name = toml_str(*axis, "name");
      // Without a name the axis cannot be addressed as "joint.axis", so it is not recorded and
      // skips the tests below. It has still counted toward the axes and slots above.
      if (axis_name.empty()) continue;
      const bool has_hz = axis->contains("hz");
      m.axes[name + "." + axis_name] = AxisInfo{kind, has_hz};
      if (has_hz && !axis->contains("damping"))
        m.error(fill("Axis \"{}.{}\" has hz but no damping.", name, axis_name));
      if (is_true(axis->get("set")) && !m.scripts_have_step())
        m.error(fill("Axis \"{}.{}\" is set by a script, but there is no [scripts] step.", name, axis_name));
    }
  }
}

// Starts at 1 because the first body is the root, which has no parent. With no bodies the loop
// does not run.
void check_loose_bodies(Machine& m, const std::map<std::string, std::string, std::less<>>& parents) {
  for (size_t i = 1; i < m.bodies.size(); ++i) {
    if (!parents.contains(m.bodies[i])) m.error(fill("Body \"{}\" is not joined to anything.", m.bodies[i]));
  }
}

// Needs the joint slots from check_joints. For example, 24 joint slots, 3 bogies and 1 road drive
// make 24 + 6 + 1 = 31, which passes; a fourth bogie makes 33, which does not.
void check_slots(Machine& m) {
  const uint64_t total = m.slots + 2 * m.of("bogie").size() + m.of("road_drive").size();
  if (total > 32) m.error(fill("Uses {} state slots, at most 32.", total));
}

// Relies on part_names and joint_names being complete, so a pointer may name a part that stands
// later in the file. Lamps, tell-tales and light bars are searched for pointers but cannot be the
// target of one.
void check_pointers(Machine& m) {
  std::vector<std::string_view> kinds(kNamedKinds.begin(), kNamedKinds.end());
  kinds.insert(kinds.end(), {"lamp", "tell_tale", "light_bar"});
  for (std::string_view kind : kinds) {
    for (const toml::table* row : m.of(kind)) {
      for (const auto& [key, value] : *row) {
        if (!contains(kInputKeys, key.str())) continue;
        const auto* text = value.as_string();
        if (!text) continue;
        const std::string& pointer = text->get();
        const size_t dot = pointer.find('.');
        // Text without a dot is not treated as a pointer. Otherwise the part before the first dot
        // is the target: "lift.angle" looks for "lift", and what follows the dot is not checked.
        if (dot == std::string::npos) continue;
        const std::string target = pointer.substr(0, dot);
        if (m.part_names.contains(target) || m.joint_names.contains(target)) continue;
        m.error(fill("[[{}]] \"{}\": {} points at \"{}\", which does not exist.", kind, toml_str(*row, "name"),
                     key.str(), target));
      }
    }
  }
}

void check_table_needs(Machine& m) {
  const auto has = [&](std::string_view key) { return m.present(key); };
  if (has("bracket") && !has("seat")) m.error("[bracket] needs a [[seat]].");
  if (has("bucket") && !has("hooks")) m.error("[bucket] needs [hooks].");
  if (has("hooks") && m.bodies.size() != 1) m.error("An attachment with [hooks] needs exactly one [[body]].");
  if (has("ram_voice") && has("bed_voice")) m.error("Use either [[ram_voice]] or [[bed_voice]], not both.");
  if (has("seat") && !has("engine")) m.error("A machine with a [[seat]] needs an [[engine]].");
  if (has("seat") && !has("track_pair") && !has("wheel_drive") && !has("road_drive"))
    m.error("A machine with a [[seat]] needs tracks, [[wheel_drive]] or [[road_drive]].");
  for (std::string_view kind : {"engine", "hitch", "control"}) {
    if (has(kind) && !has("seat")) m.error(fill("[[{}]] needs a [[seat]].", kind));
  }
  if (has("track_pair") && has("axle")) m.error("A machine rolls on tracks or on axles, not both.");
  // Together with the next rule this settles the drive of a tracked machine: with [[wheel_drive]]
  // alone it fails here, and adding [[hydrostatic_drive]] then fails the next test.
  if (has("track_pair") && !has("hydrostatic_drive")) m.error("[[track_pair]] needs a [[hydrostatic_drive]].");
  // Adds up the presence of three kinds, not their rows: road_drive and wheel_drive together give
  // 2, which is an error. None at all passes here and is caught for machines with a seat above.
  if (int(has("road_drive")) + int(has("hydrostatic_drive")) + int(has("wheel_drive")) > 1)
    m.error("Pick one kind of drive only.");
  if (has("passenger_seat") && !has("seat")) m.error("Passenger seats need a driver's seat.");
  if (has("axle") && !has("wheels")) m.error("[[axle]] rows need the [wheels] table.");
  if (has("grade_hold") && !m.scripts_have_step()) m.error("[[grade_hold]] needs a [scripts] step.");
  if (has("screen") && !has("grade_hold")) m.error("[[screen]] needs [[grade_hold]].");
  if (has("light_bar") && !has("screen")) m.error("[[light_bar]] needs [[screen]].");
  if (has("jolt_voice") && has("klonk")) m.error("Use either [[jolt_voice]] or [[klonk]], not both.");
  // A light bar is left out, but it needs a screen, and a screen needs [model].
  const bool fitted = has("lamp") || has("key_fob") || has("driver") || has("screen") || has("wipers") ||
                      has("exhaust");
  if (fitted && !has("model")) m.error("Lamps, wipers, exhaust, key fob, driver and screen need [model].");
}

void check_axles_and_bogies(Machine& m) {
  for (const toml::table* axle : m.of("axle")) {
    const std::string body = toml_str(*axle, "body");
    if (!m.is_body(body)) m.error(fill("Axle \"{}\": body \"{}\" does not exist.", toml_str(*axle, "name"), body));
  }
  std::set<std::string, std::less<>> axle_names;
  for (std::string& name : named_rows(m.of("axle"))) axle_names.insert(std::move(name));
  for (const toml::table* bogie : m.of("bogie")) {
    const std::string name = toml_str(*bogie, "name");
    // Collects text entries only, so ["front", 3] counts as one axle and a missing list as none;
    // both fail the test for exactly 2.
    std::vector<std::string> axles;
    if (const toml::array* array = bogie->get_as<toml::array>("axles")) {
      for (const toml::node& element : *array) {
        if (const auto* text = element.as_string()) axles.push_back(text->get());
      }
    }
    if (axles.size() != 2) m.error(fill("Bogie \"{}\" needs exactly 2 axles.", name));
    for (const std::string& axle : axles) {
      if (!axle_names.contains(axle)) m.error(fill("Bogie \"{}\": axle \"{}\" does not exist.", name, axle));
    }
  }
}

// The steer rule reads m.axes, so it has to follow check_joints.
void check_row_links(Machine& m) {
  for (const toml::table* ram : m.of("ram")) {
    if (ram->contains("ask") && !ram->contains("pump"))
      m.error(fill("Ram \"{}\" has an ask but no pump.", toml_str(*ram, "name")));
  }
  std::set<std::string, std::less<>> containers;
  for (std::string& name : named_rows(m.of("container"))) containers.insert(std::move(name));
  for (const toml::table* tailgate : m.of("tailgate")) {
    if (!containers.contains(toml_str(*tailgate, "container")))
      m.error(fill("Tailgate \"{}\" names no [[container]].", toml_str(*tailgate, "name")));
  }
  for (const toml::table* steer : m.of("steer")) {
    // Holds the full "joint.axis" text, such as "waist.yaw", and is looked up whole in m.axes. The
    // axis must belong to an articulation and have hz, so an hz axis on a gimbal is refused.
    const std::string joint = toml_str(*steer, "joint");
    const auto it = m.axes.find(joint);
    if (it == m.axes.end() || it->second.kind != "articulation" || !it->second.has_hz)
      m.error(fill("Steer \"{}\": \"{}\" is not a motored articulation axis.", toml_str(*steer, "name"), joint));
  }
}

}  // namespace

// When the file cannot be read or parsed, read_toml_file has already added the error, and no other
// rule runs.
void check_machine(const std::filesystem::path& mod_folder, std::string_view file, std::vector<Issue>& issues,
                   ModFolderMemo* memo) {
  const std::filesystem::path path = mod_folder / file;
  std::optional<std::string> head;
  const std::optional<toml::table> table = read_toml_file(path, issues, memo != nullptr ? &head : nullptr);
  // memo needs no null test here: head is handed to the reader only when there is a memo, and
  // stays empty otherwise. Noting it lets the program-file rule in check.cc use these bytes
  // without opening the file again.
  if (head) memo->note_head(path, std::move(*head));
  if (table) check_machine_table(mod_folder, file, *table, issues, memo);
}

// Keep check_tables first, since bodies, joint_names and the rules after it read m.rows. scripts
// must be set before check_joints, and check_shared_names must run before check_pointers.
void check_machine_table(const std::filesystem::path& mod_folder, std::string_view file, const toml::table& table,
                         std::vector<Issue>& issues, ModFolderMemo* memo) {
  Machine m{table, file, issues};
  m.scripts = table.get_as<toml::table>("scripts");
  check_tables(m);
  const std::string machine_name = toml_str(table, "name");
  if (machine_name.empty() || machine_name.size() > 64) m.error("name must be 1 to 64 characters long.");
  m.bodies = named_rows(m.of("body"));
  for (const std::string& name : named_rows(m.of("joint"))) m.joint_names.insert(name);
  check_row_names(m);
  check_repeats(m);
  check_shared_names(m);
  check_bodies(m);
  std::map<std::string, std::string, std::less<>> parents;
  check_joints(m, parents);
  check_loose_bodies(m, parents);
  check_slots(m);
  check_pointers(m);
  check_table_needs(m);
  check_axles_and_bogies(m);
  check_row_links(m);
  // Works from the table itself, not from m, and runs whatever errors came before. A memo lets
  // machine files of one mod share the folder listing and the findings on a file they both name.
  check_machine_files(mod_folder, file, table, issues, memo);
}

}  // namespace kestrava
