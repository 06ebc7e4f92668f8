/*
 * Draws a version string and a list of problem lines from the mod loader's log. Both functions
 * that take a Game load the log, pass its text through lossy_utf8 and split it with log_lines; one
 * then runs matching lines through version_prefix and find_version_token, the other filters with
 * is_problem_line. A log that can't be read counts as empty text, and no state is kept between
 * calls.
 */
#include "core/library/loader_log.h"

#include <algorithm>

#include "core/base/file_read.h"
#include "core/base/platform.h"
#include "core/base/text.h"
#include "core/base/unicode.h"

namespace kestrava {
namespace {

constexpr size_t kVersionSearchBytes = 4000;
constexpr size_t kVersionSearchLines = 8;
constexpr size_t kMaxProblemLines = 100;

std::string read_loader_log(const Game& game) {
  auto bytes = read_file_bytes(game.dir / "mods" / "modloader.log");
  return bytes ? std::move(*bytes) : std::string();
}

bool is_regular_file_followed(const std::filesystem::path& path) {
  const auto status = platform::file_status(path, platform::Links::follow);
  return status && status->kind == platform::FileKind::regular;
}

}  // namespace

std::vector<std::string> log_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

// Fragments match anywhere in the line, so "refus" covers "refused" and "refuses", and a line such
// as "0 errors" counts as well.
bool is_problem_line(std::string_view line) {
  const std::string lower = lower_text(line);
  for (const char* fragment : {"conflict", "skip", "refus", "error", "fail", "missing", "exactly 1"}) {
    if (lower.find(fragment) != std::string::npos) return true;
  }
  return false;
}

std::vector<std::string> version_prefix(std::string_view line) {
  std::vector<std::string> pieces;
  size_t start = 0;
  // i runs one past the end so that the last piece is stored too; an empty line gives one empty
  // piece.
  for (size_t i = 0; i <= line.size(); ++i) {
    if (i < line.size() && ((line[i] >= '0' && line[i] <= '9') || line[i] == '.')) continue;
    std::string_view piece = line.substr(start, i - start);
    while (piece.starts_with('.')) piece.remove_prefix(1);
    while (piece.ends_with('.')) piece.remove_suffix(1);
    pieces.emplace_back(piece);
    // A separator is one character; a multi-byte UTF-8 character is one too.
    if (i < line.size()) {
      size_t next = i + 1;
      while (next < line.size() && (static_cast<unsigned char>(line[next]) & 0xC0) == 0x80) ++next;
      // The loop's ++i then lands on next. Without the jump, "é3" would give an extra empty piece
      // before "3".
      i = next - 1;
      start = next;
    }
  }
  return pieces;
}

std::optional<std::string> find_version_token(const std::vector<std::string>& pieces) {
  for (const auto& piece : pieces) {
    if (piece.size() > 10) continue;
    if (std::count(piece.begin(), piece.end(), '.') == 2) return piece;
  }
  return std::nullopt;
}

std::optional<std::string> loader_version(const Game& game) {
  if (!is_regular_file_followed(game.dir / "version.dll")) return std::nullopt;
  const std::string log = read_loader_log(game);
  // The cut counts raw bytes, ahead of decoding, and may end inside a line, whose first part is
  // still searched.
  const auto lines = log_lines(lossy_utf8(std::string_view(log).substr(0, kVersionSearchBytes)));
  for (size_t i = 0; i < lines.size() && i < kVersionSearchLines; ++i) {
    if (lower_text(lines[i]).find("loader") == std::string::npos) continue;
    // A loader line without a usable version doesn't end the search; later lines get their turn.
    if (auto version = find_version_token(version_prefix(lines[i]))) return version;
  }
  return "installed";
}

std::vector<std::string> loader_problem_lines(const Game& game) {
  std::vector<std::string> kept;
  // log_lines returns strings that own their text, so each kept line can be moved out.
  for (auto& line : log_lines(lossy_utf8(read_loader_log(game)))) {
    if (!is_problem_line(line)) continue;
    kept.push_back(std::move(line));
    if (kept.size() == kMaxProblemLines) break;
  }
  return kept;
}

}  // namespace kestrava
