/*
 * Packs a mod folder into a ZIP for sharing. pack_share_zip checks the name, opens the writer,
 * then walks the folder, filters each file by its relative path and adds the rest under one top
 * folder. The target is complete only after the writer's finish succeeds, so every earlier return
 * is a failure without a finished archive.
 */
#include "core/checker/share_zip.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/base/fileops.h"
#include "core/base/text.h"
#include "core/checker/check.h"
#include "core/formats/zip_write.h"

namespace kestrava {
namespace {

namespace fs = std::filesystem;

// Entries must be lower case, because the file name is lowered before the lookup.
constexpr std::array<std::string_view, 5> kLeftOutNames = {"workshop.toml", ".workshop.toml", "thumbs.db",
                                                           "desktop.ini", ".ds_store"};
// Lower case and without the dot, to match what lower_extension is compared with.
constexpr std::array<std::string_view, 9> kLeftOutExtensions = {"blend", "blend1", "psd", "fbx", "glb",
                                                                "obj",   "kra",    "bak", "tmp"};

template <size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The normalized paths are compared first, which needs neither file to exist. equivalent then
// catches two spellings of one file, such as through a link; with an error code it answers false
// on failure.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::absolute(a, ec).lexically_normal() == fs::absolute(b, ec).lexically_normal()) return true;
  return fs::equivalent(a, b, ec);
}

}  // namespace

bool is_usable_pack_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (!is_valid_utf8(name)) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == ':';
  });
}

bool left_out_of_share_zip(std::string_view relative) {
  size_t start = 0;
  std::string_view last;
  while (start <= relative.size()) {
    // Without a further slash the component runs to the end, and start then passes the size and
    // ends the loop. "sub/.git/config" gives "sub", then ".git", and is left out there; ".github"
    // is a different whole component and stays.
    const size_t slash = std::min(relative.find('/', start), relative.size());
    const std::string_view component = relative.substr(start, slash - start);
    if (component == ".git") return true;
    last = component;
    start = slash + 1;
  }
  const std::string lower_name = ascii_lower(last);
  if (contains(kLeftOutNames, lower_name)) return true;
  return contains(kLeftOutExtensions, lower_extension(fs::path(lower_name)));
}

Result<uint64_t> pack_share_zip(const fs::path& mod_folder, std::string_view name, const fs::path& target,
                                std::string_view prefix) {
  // The id becomes the archive's top folder: it must stay one plain component.
  if (!is_usable_pack_name(name)) return fail("This mod has no usable id.");
  auto writer = ZipWriter::create(target);
  if (!writer) return std::unexpected(writer.error());
  // When the target lies inside the mod folder, the walk can meet this half-written file, so its
  // path is kept for the comparison below.
  const fs::path part = writer->part_path();
  uint64_t written = 0;
  for (const fs::path& file : walk_files(mod_folder)) {
    const fs::path relative_path = file.lexically_relative(mod_folder);
    // lexically_relative gives an empty path when it finds no relation and a leading ".." for a
    // file outside, which would put the entry outside the top folder.
    if (relative_path.empty() || *relative_path.begin() == "..")
      return fail(display_path(file) + " is outside " + display_path(mod_folder));
    std::string relative = lossy_utf8(relative_path.generic_string());
    std::replace(relative.begin(), relative.end(), '\\', '/');
    if (left_out_of_share_zip(relative) || same_file(file, part)) continue;
    const std::string entry = std::string(prefix) + std::string(name) + "/" + relative;
    if (auto added = writer->add_file(entry, file); !added) return std::unexpected(added.error());
    ++written;
  }
  if (auto finished = writer->finish(); !finished) return std::unexpected(finished.error());
  return written;
}

}  // namespace kestrava
