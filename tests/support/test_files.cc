/*
 * Moves whole byte strings between memory and disk, in binary mode so line endings stay as given.
 * Both writers replace an existing file. A file that can't be opened reads back as an empty
 * string.
 */
#include "tests/support/test_files.h"

#include <zip.h>

#include <fstream>
#include <sstream>

namespace kestrava::testing_files {

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  // A bare name such as a.txt has no parent to create.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

bool write_zip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) return false;
  for (const auto& [name, content] : entries) {
    // libzip reads the buffer when the archive is closed; entries outlive that.
    zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
    // A successful add hands the source to the archive; after a failed one it is still ours to
    // free.
    if (!source || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
      zip_source_free(source);
      zip_discard(archive);
      return false;
    }
  }
  // The archive reaches the disk only here, so write errors surface in this result.
  return zip_close(archive) == 0;
}

}  // namespace kestrava::testing_files
