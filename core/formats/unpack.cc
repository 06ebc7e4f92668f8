/*
 * Unpacks a ZIP through libzip or a 7z through libarchive into a destination folder. Both
 * unpackers take each entry through the same steps: its name becomes a relative path in
 * safe_entry_path, a TreeWriter creates the folder or file, and copy_limited streams the bytes
 * through a callback that hides which library reads them. A running total carried from entry to
 * entry makes the byte limit cover the whole archive. The first failure ends the unpack and is
 * returned, while small owner types release the library handles.
 */
#include "core/formats/unpack.h"

#include <archive.h>
#include <archive_entry.h>
#include <locale.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/platform.h"
#include "core/base/text.h"
#include "core/formats/seven_zip_coders.h"

namespace kestrava {
namespace {

namespace fs = std::filesystem;

// Fits the default max_bytes, 3221225472, which is 3 * 1024 * 1024 * 1024; a caller with another
// limit can pass its own sentence in UnpackLimits.
constexpr const char* kTooManyBytes = "Stopped: this download unpacks to more than 3 GB.";

std::string too_many_bytes_text(const UnpackLimits& limits) {
  return limits.too_many_bytes.empty() ? kTooManyBytes : limits.too_many_bytes;
}

// The fallback comes from the caller because the ZIP and 7z sentences differ.
std::string too_many_entries_text(const UnpackLimits& limits, const char* download_text) {
  return limits.too_many_entries.empty() ? download_text : limits.too_many_entries;
}

// Reads up to size bytes; 0 at the end of the entry.
using ReadChunk = std::function<Result<size_t>(char* buffer, size_t size)>;

// Streams one entry into its file, reading at most the remaining allowance
// plus one byte so a lying or endless entry is caught as soon as it overruns.
Result<uint64_t> copy_limited(const ReadChunk& read, platform::OutputFile& file, uint64_t allowance, size_t piece,
                              const UnpackLimits& limits) {
  std::vector<char> buffer(piece);
  // With an allowance of 10, at most 11 bytes are read, however long the entry is. The allowance
  // must be below the largest uint64_t, or the sum wraps to 0.
  const uint64_t limit = allowance + 1;
  uint64_t copied = 0;
  while (copied < limit) {
    // Never 0 inside the loop, so a read that gives 0 bytes can only mean the end of the entry.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(piece, limit - copied));
    auto got = read(buffer.data(), want);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    if (auto written = file.write(std::string_view(buffer.data(), *got)); !written) return std::unexpected(written.error());
    copied += *got;
  }
  // Exactly the allowance is fine; only the extra byte proves an overrun. It has been written by
  // then, so the cut-off file stays behind for the caller to remove.
  if (copied > allowance) return fail(too_many_bytes_text(limits));
  return copied;
}

// Must be asked of the raw name: safe_entry_path drops the trailing separator, after which
// "empty/" looks like a file called "empty".
bool names_folder(std::string_view name) {
  return !name.empty() && (name.back() == '/' || name.back() == '\\');
}

// ---- ZIP ----

struct ZipArchive {
  zip_t* handle = nullptr;
  ~ZipArchive() {
    // zip_discard closes without writing anything back to the archive.
    if (handle) zip_discard(handle);
  }
};

// Lives for one turn of the entry loop, so each entry is closed before the next is opened and
// before the archive itself goes.
struct ZipEntry {
  zip_file_t* handle = nullptr;
  ~ZipEntry() {
    if (handle) zip_fclose(handle);
  }
};

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // Copied because the text belongs to the error object, which the next call clears.
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

bool is_unix_link(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
  if (attributes == 0 || system != ZIP_OPSYS_UNIX) return false;
  // For entries made on Unix, the upper 16 bits hold the file mode. A link's 0120777 is 0xA1FF and
  // keeps both bits of the mask; a plain 0100755 is 0x81ED, keeps only 0x8000 and does not match.
  const zip_uint32_t mode = attributes >> 16;
  return (mode & 0xA000u) == 0xA000u;
}

Result<void> unpack_zip(const fs::path& archive, const fs::path& destination, const UnpackLimits& limits) {
  auto file = platform::ReadDescriptor::open(archive);
  if (!file) return std::unexpected(system_error(file.error()));
  int code = 0;
  // libzip takes over the descriptor only when this succeeds, so release() must wait until the
  // handle has been checked.
  ZipArchive zip{zip_fdopen(file->get(), 0, &code)};
  if (!zip.handle) {
    return std::unexpected(
        user_error("This ZIP is damaged or incomplete. Try downloading it again.", zip_error_text(code)));
  }
  // libzip has closed or taken the descriptor; closing it again could close
  // a file that another thread has just opened under the same number.
  (void)file->release();
  const zip_int64_t count = zip_get_num_entries(zip.handle, 0);
  // Checked before the destination is opened, so a refused ZIP leaves nothing behind. The sign
  // test comes first because the cast would turn -1 into a huge count.
  if (count < 0 || static_cast<uint64_t>(count) > limits.max_entries) {
    return fail(too_many_entries_text(limits, "This ZIP holds too many files to be a mod."));
  }
  auto writer = platform::TreeWriter::open(destination);
  if (!writer) return std::unexpected(writer.error());
  uint64_t total = 0;
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    // Opening comes before any file is created for the entry, so an encrypted one fails here
    // without leaving an empty file.
    ZipEntry entry{zip_fopen_index(zip.handle, index, 0)};
    if (!entry.handle) {
      return std::unexpected(user_error("This ZIP can't be read. It may be password protected or use an odd format.",
                                        zip_error_strerror(zip_get_error(zip.handle))));
    }
    const char* raw_name = zip_get_name(zip.handle, index, ZIP_FL_ENC_GUESS);
    // A missing name becomes empty, which safe_entry_path refuses.
    const std::string name = raw_name ? raw_name : "";
    const auto relative = safe_entry_path(name);
    if (!relative) return fail("Stopped: this ZIP tries to write outside its own folder (" + name + ").");
    if (is_unix_link(zip.handle, index)) return fail("Stopped: this ZIP holds links, which mods don't need.");
    if (names_folder(name)) {
      if (auto made = writer->make_folder(*relative); !made) return std::unexpected(made.error());
      continue;
    }
    auto target = writer->create_file(*relative);
    if (!target) return std::unexpected(target.error());
    const ReadChunk read = [&entry](char* buffer, size_t size) -> Result<size_t> {
      const zip_int64_t n = zip_fread(entry.handle, buffer, size);
      if (n < 0) return fail(zip_error_strerror(zip_file_get_error(entry.handle)));
      return static_cast<size_t>(n);
    };
    // The subtraction cannot wrap: a successful copy returns at most its allowance, so total never
    // exceeds max_bytes.
    auto copied = copy_limited(read, *target, limits.max_bytes - total, 64 * 1024, limits);
    if (!copied) return std::unexpected(copied.error());
    total += *copied;
    if (auto closed = target->close(); !closed) return std::unexpected(closed.error());
  }
  return {};
}

// ---- 7z ----

// libarchive converts entry names to the charset of the current locale; the
// calling thread alone switches to a UTF-8 character type for the call, so
// names come out as UTF-8 while other threads keep theirs.
class ThreadUtf8Ctype {
 public:
  ThreadUtf8Ctype() {
    // Systems differ in which of these names they have, so the first that loads is used. If none
    // does, both members stay zero and the thread keeps its locale.
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      utf8_ = newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0));
      if (utf8_) break;
    }
    if (utf8_) previous_ = uselocale(utf8_);
  }
  ~ThreadUtf8Ctype() {
    if (utf8_) {
      // The old locale goes back first, since a locale must not be freed while a thread uses it.
      uselocale(previous_);
      freelocale(utf8_);
    }
  }
  // A copy would free the same locale twice.
  ThreadUtf8Ctype(const ThreadUtf8Ctype&) = delete;
  ThreadUtf8Ctype& operator=(const ThreadUtf8Ctype&) = delete;

 private:
  locale_t utf8_ = static_cast<locale_t>(0);
  locale_t previous_ = static_cast<locale_t>(0);
};

struct SevenZipReader {
  struct archive* handle = archive_read_new();
  ~SevenZipReader() {
    if (handle) archive_read_free(handle);
  }
};

UserError seven_zip_reader_error(struct archive* reader) {
  const char* text = archive_error_string(reader);
  // The reader names no reason for some cut-off archives.
  return user_error(std::string("This 7z can't be opened: ") + (text && *text ? text : "it is damaged or incomplete"));
}

Result<void> unpack_7z(const fs::path& archive, const fs::path& destination, const UnpackLimits& limits) {
  // The reader holds BCJ2's side streams in memory whole, however large
  // they unpack: an archive whose side streams are far beyond a real one's
  // is refused before it is opened.
  switch (seven_zip_packing(archive)) {
    case SevenZipPacking::whole:
      return fail("This 7z can't be unpacked safely: its BCJ2 filter would have to be held in memory whole. Pack it again without it, or as a ZIP.");
    case SevenZipPacking::odd_header:
      return fail("This 7z can't be unpacked safely: its list of files is packed in an unusual way. Pack it again, or as a ZIP.");
    case SevenZipPacking::streamed:
    // An unreadable file goes on to the reader as well, whose own error then says why it can't be
    // opened.
    case SevenZipPacking::unreadable:
      break;
  }
  // Must outlive the loop below, because names are converted as the headers are read.
  ThreadUtf8Ctype utf8_names;
  SevenZipReader reader;
  if (!reader.handle) return fail("This 7z can't be opened: out of memory");
  // Only this format is enabled, so another kind of archive renamed to ".7z" is refused.
  archive_read_support_format_7zip(reader.handle);
  if (archive_read_open_filename(reader.handle, archive.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return std::unexpected(seven_zip_reader_error(reader.handle));
  }
  // Opened at the first entry with an acceptable name, so an archive that fails before that leaves
  // the destination untouched.
  std::optional<platform::TreeWriter> writer;
  uint64_t count = 0;
  uint64_t total = 0;
  for (;;) {
    struct archive_entry* entry = nullptr;
    const int status = archive_read_next_header(reader.handle, &entry);
    if (status == ARCHIVE_EOF) break;
    // A warning still comes with a usable entry, so only worse results stop the unpack.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return std::unexpected(seven_zip_reader_error(reader.handle));
    // Entries are counted as they arrive: with a limit of 2, the first two are already written
    // when the third is refused.
    if (++count > limits.max_entries)
      return fail(too_many_entries_text(limits, "This 7z holds too many files to be a mod."));
    const char* utf8_name = archive_entry_pathname_utf8(entry);
    const char* local_name = utf8_name ? utf8_name : archive_entry_pathname(entry);
    const std::string name = local_name ? local_name : "";
    const auto relative = safe_entry_path(name);
    if (!relative) return fail("Stopped: this 7z tries to write outside its own folder (" + name + ").");
    if (!writer) {
      auto opened = platform::TreeWriter::open(destination);
      if (!opened) return std::unexpected(opened.error());
      writer.emplace(std::move(*opened));
    }
    if (archive_entry_filetype(entry) == AE_IFDIR) {
      if (auto made = writer->make_folder(*relative); !made) return std::unexpected(made.error());
      continue;
    }
    auto target = writer->create_file(*relative);
    if (!target) return std::unexpected(target.error());
    const ReadChunk read = [&reader](char* buffer, size_t size) -> Result<size_t> {
      const la_ssize_t n = archive_read_data(reader.handle, buffer, size);
      if (n < 0) return std::unexpected(seven_zip_reader_error(reader.handle));
      return static_cast<size_t>(n);
    };
    auto copied = copy_limited(read, *target, limits.max_bytes - total, 8 * 1024, limits);
    if (!copied) return std::unexpected(copied.error());
    total += *copied;
    if (auto closed = target->close(); !closed) return std::unexpected(closed.error());
  }
  return {};
}

}  // namespace

std::optional<fs::path> safe_entry_path(std::string_view name) {
  std::string text(name);
  // Done first, so that "\abs.txt" meets the leading-slash test and "a\..\b" is split into parts.
  std::replace(text.begin(), text.end(), '\\', '/');
  if (!text.empty() && text.front() == '/') return std::nullopt;
  // A colon could name a drive, as in "C:evil.txt", and a NUL would cut the path short in system
  // calls.
  if (text.find(':') != std::string::npos || text.find('\0') != std::string::npos) return std::nullopt;
  fs::path result;
  size_t start = 0;
  // The <= gives a trailing separator one last, empty part: in "folder/" start reaches 7, the
  // size, the part is dropped and the loop ends.
  while (start <= text.size()) {
    size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view part(text.data() + start, end - start);
    // Whole parts are compared, so "..." and "a..b" pass. "a/../b" is refused rather than
    // resolved, although it would stay inside.
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") result /= fs::path(std::string(part));
    start = end + 1;
  }
  if (result.empty()) return std::nullopt;
  return result;
}

Result<void> unpack_archive(const fs::path& archive, const fs::path& destination) {
  return unpack_archive(archive, destination, UnpackLimits{});
}

Result<void> unpack_archive(const fs::path& archive, const fs::path& destination, const UnpackLimits& limits) {
  // extension() keeps the dot, removed below. "mod.tar.gz" gives "gz", and a file named just
  // ".zip" has no extension, so both reach the last refusal.
  std::string extension = archive.extension().native();
  if (!extension.empty()) extension.erase(0, 1);
  extension = ascii_lower(extension);
  if (extension == "zip") return unpack_zip(archive, destination, limits);
  if (extension == "7z") return unpack_7z(archive, destination, limits);
  if (extension == "rar") return fail("RAR files can't be opened here. Extract it first, then drop the folder in.");
  return fail("That isn't a mod download. Use a .zip, a .7z or a mod's folder.");
}

}  // namespace kestrava
