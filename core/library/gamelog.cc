/*
 * Finds a profile's newest run log and turns its text into version, build, problem lines and the
 * last word on each mod. read_game_log picks the file by name, makes its bytes valid UTF-8 and
 * passes them to parse_game_log_text, which cuts the lines and hands each to handle_line. Lines
 * are taken in file order into one GameLog, so a later line about a mod replaces an earlier one.
 * Lines of another shape are skipped without an error.
 */
#include "core/library/gamelog.h"

#include "core/base/file_read.h"
#include "core/base/text.h"
#include "core/base/unicode.h"

namespace kestrava {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kHeader = "Loam Vale ";

// The text between the first and second apostrophe, or everything after the
// first when there is no second; nullopt without an apostrophe.
std::optional<std::string> quoted_name(std::string_view rest) {
  const size_t open = rest.find('\'');
  if (open == std::string_view::npos) return std::nullopt;
  const size_t close = rest.find('\'', open + 1);
  // open + 1 is at most the size, which substr accepts, so a lone final apostrophe gives an empty
  // name.
  if (close == std::string_view::npos) return std::string(rest.substr(open + 1));
  return std::string(rest.substr(open + 1, close - open - 1));
}

// Bytes 0x80 to 0xBF continue a character, so a cut before one would split it. The end of the text
// is a boundary; positions beyond it are not.
bool is_char_boundary(std::string_view text, size_t at) {
  if (at >= text.size()) return at == text.size();
  const auto byte = static_cast<unsigned char>(text[at]);
  return byte < 0x80 || byte >= 0xC0;
}

// "Loam Vale 1.4.2 (a1b2c3d, steam)" splits into "1.4.2", "(a1b2c3d," and "steam)"; the second
// piece loses its bracket and comma and becomes the build "a1b2c3d".
void handle_header(std::string_view line, GameLog& log) {
  const auto pieces = split_white_space(line.substr(kHeader.size()));
  log.version = pieces.empty() ? std::nullopt : std::optional<std::string>(std::string(pieces[0]));
  log.build.reset();
  if (pieces.size() >= 2 && pieces[1].starts_with('(')) {
    std::string_view build = pieces[1].substr(1);
    while (!build.empty() && (build.back() == ')' || build.back() == ',')) build.remove_suffix(1);
    // "()" leaves a build that is set but empty, which still keeps later headers from being read.
    log.build = std::string(build);
  }
}

// A refused or inactive line: always a problem; the mod is recorded when
// its name can be made out.
void record_trouble(std::string_view line, std::string_view rest, size_t name_from, const char* state,
                    GameLog& log) {
  log.problems.emplace_back(line);
  // name_from counts from the start of line, not of rest.
  const auto name = log_mod_name(line.substr(name_from));
  if (!name) return;
  const size_t colon = rest.find(": ");
  std::string detail = colon == std::string_view::npos ? "" : std::string(rest.substr(colon + 2));
  log.mods[*name] = GameSays{state, std::move(detail)};
}

void handle_line(std::string_view line, GameLog& log) {
  // Headers are read until one of them gives a build.
  if (!log.build && line.size() >= kHeader.size() && line.starts_with(kHeader)) {
    handle_header(line, log);
    return;
  }
  if (line.size() < 5) return;
  if (line.starts_with("mod: ")) {
    const std::string_view rest = line.substr(5);
    // A line naming remote-mods is dropped whole, so even a refusal there does not count as a
    // problem.
    if (rest.find("remote-mods") != std::string_view::npos || rest.size() < 7) return;
    if (rest.starts_with("loaded ")) {
      if (auto name = quoted_name(rest)) log.mods[*name] = GameSays{"loaded", ""};
    } else if (rest.starts_with('\'') && rest.size() >= 12 && line.ends_with("switched off")) {
      if (auto name = quoted_name(rest)) log.mods[*name] = GameSays{"off", ""};
    } else if (rest.starts_with("refused ")) {
      // 13 is the length of "mod: refused "; the 14 below is that of "mod: inactive ".
      record_trouble(line, rest, 13, "refused", log);
    } else if (rest.starts_with("inactive ") && rest.size() > 8) {
      record_trouble(line, rest, 14, "inactive", log);
    }
    return;
  }
  // These lines are listed as problems only; no mod entry is made for them.
  if (line.starts_with("workshop mod") && line.find("refused") != std::string_view::npos) {
    log.problems.emplace_back(line);
  }
}

}  // namespace

std::optional<std::string> log_mod_name(std::string_view text) {
  const size_t colon = text.find(": ");
  std::string_view name = colon == std::string_view::npos ? text : text.substr(0, colon);
  while (!name.empty() && name.front() == '\'') name.remove_prefix(1);
  while (!name.empty() && name.back() == '\'') name.remove_suffix(1);
  const size_t slash = name.find_last_of("/\\");
  if (slash != std::string_view::npos) name = name.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

void parse_game_log_text(std::string_view text, GameLog& log) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool has_feed = end != std::string_view::npos;
    if (!has_feed) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Only a carriage return before a line feed belongs to the line ending; a last line without a
    // feed keeps its own.
    if (has_feed && line.ends_with('\r')) line.remove_suffix(1);
    handle_line(line, log);
    start = has_feed ? end + 1 : text.size();
  }
  // Cut only after the whole text is read, so mods refused beyond the limit still get their entry.
  if (log.problems.size() > kMaxLogProblems) log.problems.resize(kMaxLogProblems);
}

std::string log_time_from_name(std::string_view file_name) {
  const size_t first_dot = file_name.find('.');
  if (first_dot == std::string_view::npos) return "";
  std::string_view piece = file_name.substr(first_dot + 1);
  piece = piece.substr(0, piece.find('.'));
  if (piece.size() < 13) return "";
  // The cuts for year, month, day, hour and minute fall on these offsets, with one separator byte
  // at 8. A cut inside a character would put invalid UTF-8 into the result.
  for (const size_t at : {0, 4, 6, 8, 9, 11, 13}) {
    if (!is_char_boundary(piece, at)) return "";
  }
  std::string when;
  when.append(piece.substr(0, 4)).append("-").append(piece.substr(4, 2)).append("-");
  when.append(piece.substr(6, 2)).append(" ").append(piece.substr(9, 2)).append(":");
  when.append(piece.substr(11, 2));
  return when;
}

std::optional<GameLog> read_game_log(const fs::path& profile) {
  // Without a profile there is no log folder; never look in the working folder.
  if (profile.empty()) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(profile / "log", ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> newest;
  // An error part way ends the listing, and the newest name met so far is used.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = lossy_utf8(it->path().filename().native());
    if (!name.starts_with("run.") || !name.ends_with(".log")) continue;
    // The date in the name has a fixed width, so byte order is time order: "run.20250101-0900.log"
    // comes before "run.20250314-2107.log". File times play no part.
    if (!newest || newest->filename().native() < it->path().filename().native()) newest = it->path();
  }
  if (!newest) return std::nullopt;
  const auto bytes = read_file_bytes(*newest);
  // No older log is tried when the newest cannot be read.
  if (!bytes) return std::nullopt;
  GameLog log;
  log.file = display_path(*newest);
  log.when = log_time_from_name(lossy_utf8(newest->filename().native()));
  parse_game_log_text(lossy_utf8(*bytes), log);
  return log;
}

}  // namespace kestrava
