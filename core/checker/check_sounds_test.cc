/*
 * Tests the WAV walk, the search for sound names and the checks of the files a machine file names.
 * wav_cases is shared: one test runs each case on bytes in memory through wav_lines, another
 * writes the same bytes to a mod folder and expects the same lines from check_machine_files. The
 * later tests go through file_lines, which parses a small machine file and compares the complete
 * list of issues, order included.
 */
#include "core/checker/check_sounds.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/support/mod_fixture.h"

namespace kestrava {
namespace {

using ::testing::Contains;
using ::testing::ElementsAreArray;
using testing::issue_lines;
using testing::ModFixture;
using testing::wav_bytes;
using testing::wav_chunk;
using testing::wav_header;

// The file is called "horn.wav" here and on disk in the tests below, so the lines from both ways
// can be compared directly.
std::vector<std::string> wav_lines(const std::string& bytes) {
  std::vector<Issue> issues;
  check_wav_bytes(bytes, "horn.wav", issues);
  return issue_lines(issues);
}

// An empty expected list means the sound passes. The title is printed when a case fails.
struct WavCase {
  const char* title;
  std::string bytes;
  std::vector<std::string> expected;
};

// Lowest byte first, as in a chunk header: 16 becomes 10 00 00 00.
std::string u32le(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

std::vector<WavCase> wav_cases() {
  const std::string damaged = "error horn.wav: Damaged WAV file: it has no format section.";
  const std::string good = wav_bytes(1, 1, 16);
  // Leaves 8 + 12 = 20 bytes from the start of the "fmt " chunk, four short of the 24 the walk
  // asks for. It steps over the chunk, from 24 to 48 in a file of 44 bytes, and finds the end.
  std::string fmt_near_end = wav_header() + wav_chunk("LIST", 4, "abcd") + "fmt " + u32le(16) + std::string(12, '\0');
  // Worked offsets: an odd LIST chunk without its pad ends at 12 + 8 + 3 = 23, but the walk goes
  // to 24 and misses "fmt " by one byte. A size of 0xFFFFFFFF leads to 12 + 8 + 4294967295 + 1 =
  // 4294967316, which in 32 bits would wrap to 20, back inside the file. The size a "fmt " chunk
  // declares is not looked at when 24 bytes are left, so a declared 2 passes.
  return {
      {"mono 16-bit PCM passes", good, {}},
      {"stereo 24-bit gets both", wav_bytes(1, 2, 24),
       {"error horn.wav: Has 2 channels. A mod's sound is mono.", "error horn.wav: Is 24-bit. A mod's sound is 16-bit."}},
      {"float gets the PCM error and the other tests run", wav_bytes(3, 1, 32),
       {"error horn.wav: Must be plain PCM sound.", "error horn.wav: Is 32-bit. A mod's sound is 16-bit."}},
      {"an odd LIST chunk is walked past with its pad byte", wav_bytes(1, 1, 16, wav_chunk("LIST", 3, "abc")), {}},
      {"an odd chunk without its pad byte misplaces the walk", wav_bytes(1, 1, 16, wav_chunk("LIST", 3, "abc", false)),
       {damaged}},
      {"a fmt chunk 20 bytes before the end is not the format chunk", fmt_near_end, {damaged}},
      {"a chunk declaring 0xFFFFFFFF bytes ends the walk", wav_header() + wav_chunk("junk", 0xFFFFFFFFu, "xxxx"),
       {damaged}},
      {"0xFFFFFFFE bytes too", wav_header() + wav_chunk("junk", 0xFFFFFFFEu, "") + good.substr(12), {damaged}},
      {"a truncated fmt chunk", wav_header() + "fmt " + u32le(16) + std::string(6, '\1'), {damaged}},
      {"a fmt chunk declaring 2 bytes is still read for 16", wav_header() + "fmt " + u32le(2) + good.substr(20), {}},
      {"12 bytes: no chunks", wav_header(), {damaged}},
      {"19 bytes", wav_header() + "fmt 123", {damaged}},
      {"11 bytes", wav_header().substr(0, 11), {"error horn.wav: Not a WAV file."}},
      {"not RIFF", "RIFX" + good.substr(4), {"error horn.wav: Not a WAV file."}},
      {"not WAVE", good.substr(0, 8) + "AVI " + good.substr(12), {"error horn.wav: Not a WAV file."}},
  };
}

TEST(WavWalk, Cases) {
  for (const WavCase& c : wav_cases()) {
    EXPECT_THAT(wav_lines(c.bytes), ElementsAreArray(c.expected)) << c.title;
  }
}

// A sound on disk is walked through a window of its file, never read whole;
// what it finds is what the walk over its bytes finds, also when the chunks
// run across several windows or the format chunk straddles a window's edge.
TEST(WavWalk, FilesGiveTheFindingsOfTheirBytes) {
  std::vector<WavCase> cases = wav_cases();
  std::string many = wav_header();
  // 20000 chunks of 8 bytes each put 160000 bytes in front of the format chunk.
  for (int i = 0; i < 20000; ++i) many += wav_chunk("pad ", 0, "");
  // substr(12) drops the second RIFF head, since `many` already begins with one. The expected list
  // of the cases added here stays empty and unused, because this test compares with wav_lines.
  cases.push_back({"20000 empty chunks before the format chunk", many + wav_bytes(1, 2, 16).substr(12), {}});
  // The filler's data starts at byte 20, so the format chunk begins at 65526, 65532 and 65536: ten
  // bytes before the 64 KiB mark, four before it, and right on it. All three sizes are even, so no
  // pad byte shifts them.
  for (size_t skip : {65536 - 12 - 8 - 10, 65536 - 12 - 8 - 4, 65536 - 12 - 8}) {
    const std::string filler = wav_chunk("LIST", static_cast<uint32_t>(skip), std::string(skip, 'x'));
    // 24 bits are used so that a correct read yields an issue. With a faultless sound, a walk that
    // skipped the test would look the same.
    cases.push_back({"format chunk at a window edge", wav_bytes(1, 1, 24, filler), {}});
  }
  for (const WavCase& c : cases) {
    ModFixture mod;
    // Each case is far below the 4 MB limit for sounds, so no size issue mixes with the WAV
    // issues.
    mod.write("horn.wav", c.bytes);
    const toml::table table = toml::parse("[[horn]]\nsound = \"horn.wav\"\n");
    std::vector<Issue> issues;
    check_machine_files(mod.dir(), "m.toml", table, issues);
    EXPECT_EQ(issue_lines(issues), wav_lines(c.bytes)) << c.title;
  }
}

TEST(WavWalk, ReadsLittleEndianFields) {
  const std::string bytes = wav_bytes(1, 2, 16);
  // With the chunk at 12, the fields 0, 2 and 14 lie at bytes 20, 22 and 34.
  EXPECT_EQ(wav_u16(bytes, 12, 0), 1);
  EXPECT_EQ(wav_u16(bytes, 12, 2), 2);
  EXPECT_EQ(wav_u16(bytes, 12, 14), 16);
}

TEST(CollectWavNames, SearchesEveryValueToAnyDepth) {
  const toml::table table = toml::parse(R"(
    a = "Horn.WAV"
    b = ["x.wav", 3, { deep = { deeper = ["y.wav", "y.ogg"] } }]
    c = "wav"
    d = ".wav"
  )");
  std::set<std::string> names;
  collect_wav_names(table, names);
  // Only the comparison ignores case; the names keep their capitals. "wav" has no dot and is left
  // out, while ".wav" alone is long enough to count.
  EXPECT_THAT(names, ElementsAreArray({".wav", "Horn.WAV", "x.wav", "y.wav"}));
}

// Passes no memo, so every call lists the folder and reads the files afresh.
std::vector<std::string> file_lines(const std::string& machine, const ModFixture& mod) {
  const toml::table table = toml::parse(machine);
  std::vector<Issue> issues;
  check_machine_files(mod.dir(), "m.toml", table, issues);
  return issue_lines(issues);
}

// The script and model names come first in byte order, where "Drive.luau" sorts before "a:b"
// because capitals precede small letters, and the sound comes last. The number given for cab is no
// string and yields nothing. Body.mesh is not opened, since a name with the wrong capitals ends
// its check.
TEST(MachineFiles, NamesMustBePlainAndPresentWithTheirCapitals) {
  ModFixture mod;
  mod.write("drive.luau", "x");
  mod.write("Body.mesh", "QMSHdata");
  mod.make_folder("sounds");
  mod.write("sounds/horn.wav", wav_bytes(1, 1, 16));
  EXPECT_THAT(file_lines(R"(
      [scripts]
      step = "Drive.luau"
      render = "missing.luau"
      cab = 7
      [model]
      file = "body.mesh"
      rig = "a:b"
      [[horn]]
      sound = "sounds/horn.wav"
  )", mod),
              ElementsAreArray({
                  "warning m.toml: Names \"Drive.luau\" but the file is \"drive.luau\". Match the capitals, since Mac "
                  "players need them to.",
                  "error m.toml: \"a:b\": use a plain file name with no folders.",
                  "warning m.toml: Names \"body.mesh\" but the file is \"Body.mesh\". Match the capitals, since Mac "
                  "players need them to.",
                  "error m.toml: Names \"missing.luau\", which is not in the mod.",
                  "error m.toml: \"sounds/horn.wav\": use a plain file name with no folders.",
              }));
}

// Needs a file system that tells capitals apart, or the second write would replace the first file.
// 'O' is 0x4F and 'o' is 0x6F, so HORN.wav sorts first.
TEST(MachineFiles, TheFirstCaseMatchInByteOrderIsNamed) {
  ModFixture mod;
  mod.write("HORN.wav", wav_bytes(1, 1, 16));
  mod.write("Horn.wav", wav_bytes(1, 1, 16));
  EXPECT_THAT(file_lines("[[horn]]\nsound = \"horn.wav\"\n", mod),
              ElementsAreArray({"warning m.toml: Names \"horn.wav\" but the file is \"HORN.wav\". Match the capitals, "
                                "since Mac players need them to."}));
}

TEST(MachineFiles, SizesMeshesAndSounds) {
  ModFixture mod;
  // Zeros fill the sound up to 5000000 bytes, which is 4.77 MB and prints as 4.8. They follow the
  // format chunk, so the walk stops before reaching them.
  mod.write("big.wav", wav_bytes(1, 1, 16) + std::string(5000000 - wav_bytes(1, 1, 16).size(), '\0'));
  // 70000 bytes are over the limit of 65536, yet 0.067 and 0.0625 MB both print as 0.1.
  mod.write("step.luau", std::string(70000, '-'));
  mod.write("short.mesh", "QMS");
  mod.write("flat.mesh", "GLTF");
  mod.write("horn.WAV", wav_bytes(1, 2, 8));
  mod.write("rig.toml", std::string(1048577, '#'));
  // Has an extension without a limit, so even 20 MB pass.
  mod.write("any.bin", std::string(20000000, 'x'));
  EXPECT_THAT(file_lines(R"(
      [scripts]
      step = "step.luau"
      [model]
      file = "short.mesh"
      rig = "rig.toml"
      walk = "flat.mesh"
      coarse = "any.bin"
      [[engine_voice]]
      idle = "big.wav"
      [[horn]]
      sound = ["horn.WAV", "flat.mesh"]
  )", mod),
              ElementsAreArray({
                  "error flat.mesh: Not a packed Loam Vale mesh. Run your GLB through the game's mod packer first.",
                  "error rig.toml: 1.0 MB, at most 1.0 MB.",
                  "error short.mesh: Not a packed Loam Vale mesh. Run your GLB through the game's mod packer first.",
                  "error step.luau: 0.1 MB, at most 0.1 MB.",
                  "error big.wav: 4.8 MB, at most 4.0 MB.",
                  "error horn.WAV: Has 2 channels. A mod's sound is mono.",
                  "error horn.WAV: Is 8-bit. A mod's sound is 16-bit.",
              }));
}

// The script names and the sounds are two separate sets, so neither removes the other's entry.
TEST(MachineFiles, ANameBothReferencedAndASoundIsLookedAtTwice) {
  ModFixture mod;
  EXPECT_THAT(file_lines("[scripts]\nstep = \"x.wav\"\n[[klonk]]\nhit = \"x.wav\"\n", mod),
              ElementsAreArray({"error m.toml: Names \"x.wav\", which is not in the mod.",
                                "error m.toml: Names \"x.wav\", which is not in the mod."}));
}

TEST(MachineFiles, SixtyFiveSoundsGiveTheCountErrorOnceAndAreAllLookedAt) {
  ModFixture mod;
  std::string machine = "[[horn]]\nsounds = [";
  // Counting from 100 to 164 gives every name the same length, so byte order and number order
  // agree.
  for (int i = 0; i < 65; ++i) {
    const std::string name = "s" + std::to_string(100 + i) + ".wav";
    machine += "\"" + name + "\", ";
    mod.write(name, wav_bytes(1, 1, 16));
  }
  // The second "s100.wav" adds nothing to the set and "gone.wav" is new, which makes 66 different
  // names. The error for the missing file shows that going over the limit does not end the check.
  machine += "\"s100.wav\", \"gone.wav\"]\n";
  const auto lines = file_lines(machine, mod);
  EXPECT_THAT(lines, ElementsAreArray({"error m.toml: Names 66 sound files, at most 64.",
                                       "error m.toml: Names \"gone.wav\", which is not in the mod."}));
}

// A sound that cannot be read gets no WAV issue; a FIFO named like one must
// not stall the check (it is never opened for a blocking read).
TEST(MachineFiles, ASoundThatCannotBeReadGetsNoWavIssue) {
  ModFixture mod;
  mod.make_folder("folder.wav");
  ASSERT_EQ(::mkfifo((mod.dir() / "pipe.wav").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((mod.dir() / "pipe.mesh").c_str(), 0600), 0);
  // The two kinds differ here: a mesh that cannot be read is reported as not packed, a sound that
  // cannot be read is passed over.
  EXPECT_THAT(file_lines("[model]\nfile = \"pipe.mesh\"\n[[horn]]\nsounds = [\"folder.wav\", \"pipe.wav\"]\n", mod),
              ElementsAreArray({"error pipe.mesh: Not a packed Loam Vale mesh. Run your GLB through the game's mod "
                                "packer first."}));
}

TEST(MachineFiles, AnUnlistableFolderMakesEveryNameMissing) {
  const toml::table table = toml::parse("[scripts]\nstep = \"a.luau\"\n");
  std::vector<Issue> issues;
  // The failed listing raises no error of its own; it just leaves no names to match.
  check_machine_files("/nonexistent/kestrava/folder", "m.toml", table, issues);
  EXPECT_THAT(issue_lines(issues), ElementsAreArray({"error m.toml: Names \"a.luau\", which is not in the mod."}));
}

}  // namespace
}  // namespace kestrava
