// Unpacking over generated archives. An input that starts like a ZIP or a 7z
// file is taken as the archive's bytes; any other input is a bundle (see
// fuzz_support.h) written as a ZIP with its names exactly as given, so
// hostile entry names reach the unpacker ("L:" before a name makes the entry
// a Unix link, "S:" stores it uncompressed). Whatever the archive holds,
// nothing may appear outside the destination and no link inside it.
#include <cstdint>
#include <fstream>

#include "core/formats/unpack.h"
#include "fuzz/fuzz_support.h"
#include "tests/support/archive_fixtures.h"

using namespace kestrava;
namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 512 * 1024) return -1;
  std::string_view bytes = fuzz::as_text(data, size);
  const auto& scratch = fuzz::fresh_scratch();
  fs::path archive;
  if (bytes.starts_with("PK") || bytes.starts_with("7z\xBC\xAF\x27\x1C")) {
    archive = scratch / (bytes.starts_with("PK") ? "in.zip" : "in.7z");
    std::ofstream(archive, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  } else {
    std::vector<testing::ZipItem> items;
    for (auto& file : fuzz::parse_bundle(bytes, 200)) {
      testing::ZipItem item;
      std::string_view name = file.name;
      if (name.starts_with("L:")) {
        item.unix_mode = 0120777;
        name.remove_prefix(2);
      } else if (name.starts_with("S:")) {
        item.stored = true;
        name.remove_prefix(2);
      }
      item.name = std::string(name);
      item.data = std::move(file.bytes);
      items.push_back(std::move(item));
    }
    archive = scratch / "in.zip";
    if (!testing::write_zip(archive, items)) return 0;
  }
  fs::path destination = scratch / "out";
  fs::create_directory(destination);
  (void)unpack_archive(archive, destination, UnpackLimits{.max_entries = 500, .max_bytes = 4 * 1024 * 1024});

  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(scratch, error); it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (error) break;
    const fs::path& path = it->path();
    FUZZ_CHECK(!it->is_symlink());
    if (path == archive || path == destination) continue;
    auto relative = path.lexically_relative(destination);
    FUZZ_CHECK(!relative.empty() && *relative.begin() != "..");
  }
  return 0;
}
