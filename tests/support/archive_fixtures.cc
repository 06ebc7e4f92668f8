/*
 * Builds archives for tests and reads back what unpacking left behind. ZIP entries go to libzip
 * straight from memory, while a 7z goes through a scratch folder holding its contents and an mtree
 * list, which a bsdtar child turns into the archive. Sandbox owns a folder to work in, and
 * list_tree and read_file show what ended up on disk.
 */
#include "tests/support/archive_fixtures.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>

namespace kestrava::testing {

namespace fs = std::filesystem;

bool write_zip(const fs::path& path, const std::vector<ZipItem>& items) {
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!zip) {
    std::cerr << "zip_open failed: " << code << "\n";
    return false;
  }
  for (const auto& item : items) {
    zip_int64_t index = -1;
    const bool folder = !item.name.empty() && item.name.back() == '/';
    if (folder) {
      // zip_dir_add puts the trailing slash back itself, so "a/" goes in as "a" and is stored as
      // "a/".
      index = zip_dir_add(zip, item.name.substr(0, item.name.size() - 1).c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // The 0 leaves the bytes with the caller: libzip reads them at zip_close, so items must stay
      // alive and unchanged until then.
      zip_source_t* source = zip_source_buffer(zip, item.data.data(), item.data.size(), 0);
      if (source) index = zip_file_add(zip, item.name.c_str(), source, ZIP_FL_ENC_UTF_8);
      // A successful zip_file_add takes over the source; only a refused one is still ours to free.
      if (index < 0 && source) zip_source_free(source);
    }
    if (index < 0) {
      std::cerr << "adding " << item.name << ": " << zip_strerror(zip) << "\n";
      zip_discard(zip);
      return false;
    }
    // The Unix mode sits in the upper 16 bits of the attributes: 0120777, a link, becomes
    // 0xA1FF0000.
    if (item.unix_mode) zip_file_set_external_attributes(zip, index, 0, ZIP_OPSYS_UNIX, *item.unix_mode << 16);
    if (item.stored) zip_set_file_compression(zip, index, ZIP_CM_STORE, 0);
    if (item.encrypted && zip_file_set_encryption(zip, index, ZIP_EM_TRAD_PKWARE, "secret") != 0) {
      std::cerr << "encrypting " << item.name << ": " << zip_strerror(zip) << "\n";
      zip_discard(zip);
      return false;
    }
  }
  if (zip_close(zip) != 0) {
    std::cerr << "zip_close: " << zip_strerror(zip) << "\n";
    // A failed zip_close leaves the handle open, so it still has to be discarded.
    zip_discard(zip);
    return false;
  }
  return true;
}

void write_file(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool have_bsdtar() { return std::system("command -v bsdtar >/dev/null 2>&1") == 0; }

namespace {
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // Nothing can be escaped inside single quotes, so the quote closes the string, adds \' and
    // reopens it: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}
}  // namespace

bool write_7z_entries(const fs::path& archive, const std::vector<SevenZipItem>& items) {
  if (!have_bsdtar()) return false;
  const fs::path data_dir = fs::absolute(archive).parent_path() / (archive.filename().string() + ".data");
  fs::create_directories(data_dir);
  std::string spec = "#mtree\n";
  int n = 0;
  for (const auto& item : items) {
    std::string name = item.name.find('/') == std::string::npos ? "./" + item.name : item.name;
    std::string escaped;
    for (unsigned char c : name) {
      if (std::isalnum(c) || c == '/' || c == '.' || c == '_' || c == '-' || c == ':') {
        escaped += static_cast<char>(c);
      } else {
        // Octal keeps a byte from splitting the line-based list: a space becomes \040, a newline
        // \012.
        char octal[8];
        std::snprintf(octal, sizeof octal, "\\%03o", c);
        escaped += octal;
      }
    }
    if (item.folder) {
      spec += escaped + " type=dir mode=0755\n";
    } else {
      // Contents are stored under plain numbers, so a hostile entry name goes into the list and
      // never becomes a path here.
      const fs::path data = data_dir / std::to_string(n++);
      write_file(data, item.data);
      spec += escaped + " type=file mode=0644 contents=" + data.string() + "\n";
    }
  }
  write_file(data_dir / "spec.mtree", spec);
  const std::string command = "LC_ALL=C.UTF-8 bsdtar --format 7zip -P -cf " + quoted(fs::absolute(archive).string()) +
                              " @" + quoted((data_dir / "spec.mtree").string()) + " >/dev/null 2>&1";
  const bool ok = std::system(command.c_str()) == 0;
  std::error_code ec;
  fs::remove_all(data_dir, ec);
  return ok;
}

Sandbox::Sandbox() {
  std::random_device device;
  const fs::path base = fs::temp_directory_path();
  for (;;) {
    path_ = base / ("unpack-test-" + std::to_string(device()));
    std::error_code ec;
    // False for a name already taken, so another number is drawn and no existing folder is
    // adopted.
    if (fs::create_directory(path_, ec)) break;
  }
}

Sandbox::~Sandbox() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::vector<std::string> list_tree(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (ec) break;
    std::string rel = fs::relative(it->path(), folder, ec).generic_string();
    // Links are tested first because is_directory follows them and would show a link to a folder
    // as a folder.
    if (it->is_symlink()) rel += " -> link";
    else if (it->is_directory()) rel += "/";
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace kestrava::testing
