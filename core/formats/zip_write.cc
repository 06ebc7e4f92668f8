/*
 * Streams deflated entries through minizip into a part file beside the target, which takes the
 * target's place only once the archive is closed and synced. create() opens the part file,
 * add_bytes() and add_file() each write one whole entry, and finish() closes, syncs and renames.
 * They share one State, whose failed flag is up while an entry is being written, so an entry cut
 * short blocks later adds and finish().
 */
#include "core/formats/zip_write.h"

#include <minizip/zip.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <string>

#include "core/base/platform.h"
#include "core/base/text.h"

namespace kestrava {
namespace {

// Also bounds the length given to zipWriteInFileInZip, which takes an unsigned, so the casts from
// size_t lose nothing.
constexpr size_t kPieceBytes = 8 * 1024;
// Deflate can grow incompressible data slightly; entries this large get the
// ZIP64 form so neither size field can overflow.
constexpr uint64_t kZip64FromBytes = 0xF0000000ull;
// General purpose bit 11: the entry name is UTF-8.
constexpr unsigned long kUtf8NameFlag = 1ul << 11;

// Relies on errno being set to 0 before the minizip call: if it is still 0 after a failure, the
// system gave no reason and EIO stands in. Without the reset, a stale errno would be reported.
int errno_or_io() { return errno != 0 ? errno : EIO; }

}  // namespace

struct ZipWriter::State {
  fs::path target;
  fs::path part;
  zipFile zip = nullptr;
  bool failed = false;

  UserError write_error() const {
    return user_error("could not write " + display_path(part), system_message(errno_or_io()));
  }
};

fs::path zip_part_path(const fs::path& target) {
  fs::path part = target;
  if (target.extension() == ".part") {
    part += ".part";
  } else {
    part.replace_extension("part");
  }
  return part;
}

ZipWriter::ZipWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here because unique_ptr needs the complete State to delete it. The moved-from writer
// keeps a null state_, which is why the destructor, the adds and finish() test it first.
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;

ZipWriter::~ZipWriter() {
  // An unfinished archive is closed as it stands; the part file stays.
  if (state_ && state_->zip) zipClose(state_->zip, nullptr);
}

// Both references point into State, which keeps its address when the writer is moved.
const fs::path& ZipWriter::target() const { return state_->target; }
const fs::path& ZipWriter::part_path() const { return state_->part; }

Result<ZipWriter> ZipWriter::create(const fs::path& target) {
  auto state = std::make_unique<State>();
  state->target = target;
  state->part = zip_part_path(target);
  // Created here first so a failure carries the system's own reason.
  if (const int err = platform::create_empty_file(state->part); err != 0) return fail(system_error(err));
  errno = 0;
  state->zip = zipOpen64(state->part.c_str(), APPEND_STATUS_CREATE);
  if (!state->zip) return fail(state->write_error());
  return ZipWriter(std::move(state));
}

namespace {

Result<void> open_entry(zipFile zip, std::string_view name, bool zip64) {
  zip_fileinfo info{};
  // minizip accepts the full year and counts months from 0, so this is 1 January; the time fields
  // stay 0 from the braces above.
  info.tmz_date.tm_year = 1980;
  info.tmz_date.tm_mon = 0;
  info.tmz_date.tm_mday = 1;
  info.dosDate = 0;  // take tmz_date
  // minizip wants a NUL-terminated name, which a string_view does not promise.
  const std::string name_text(name);
  errno = 0;
  // Negative window bits make zlib emit raw deflate, without its own header and trailer, as ZIP
  // entries require.
  const int rc = zipOpenNewFileInZip4_64(zip, name_text.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                         Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                         Z_DEFAULT_STRATEGY, nullptr, 0, 0, kUtf8NameFlag, zip64 ? 1 : 0);
  if (rc != ZIP_OK) return fail(user_error("could not start the ZIP entry " + name_text,
                                           system_message(errno_or_io())));
  return {};
}

// A NUL inside the name would end it early at c_str(): a, NUL, b would be stored as just a.
Result<void> check_name(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos)
    return fail("\"" + lossy_utf8(name) + "\" is not a valid ZIP entry name");
  return {};
}

}  // namespace

Result<void> ZipWriter::add_bytes(std::string_view name, std::string_view bytes, ZipEntryOptions options) {
  if (!state_ || !state_->zip || state_->failed) return fail("the ZIP writer has already stopped");
  if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
  state_->failed = true;  // cleared when the entry is complete
  if (auto ok = open_entry(state_->zip, name, options.zip64 || bytes.size() >= kZip64FromBytes); !ok) return std::unexpected(ok.error());
  size_t done = 0;
  // Empty input skips the loop and gives an empty entry; 20000 bytes go out as 8192, 8192 and
  // 3616.
  while (done < bytes.size()) {
    const size_t n = std::min(bytes.size() - done, kPieceBytes);
    errno = 0;
    if (zipWriteInFileInZip(state_->zip, bytes.data() + done, static_cast<unsigned>(n)) != ZIP_OK)
      return fail(state_->write_error());
    done += n;
  }
  errno = 0;
  if (zipCloseFileInZip(state_->zip) != ZIP_OK) return fail(state_->write_error());
  state_->failed = false;
  return {};
}

Result<void> ZipWriter::add_file(std::string_view name, const fs::path& source, ZipEntryOptions options) {
  if (!state_ || !state_->zip || state_->failed) return fail("the ZIP writer has already stopped");
  if (auto ok = check_name(name); !ok) return std::unexpected(ok.error());
  // Opened before failed is raised, so a source that cannot be opened leaves the archive untouched
  // and the writer usable.
  auto file = platform::InputFile::open(source);
  if (!file) return fail(system_error(file.error()));
  // The size is the one seen at opening; for a file that may grow past the limit while it is read,
  // the caller has to set options.zip64.
  const bool zip64 = options.zip64 || file->size_at_open() >= kZip64FromBytes;

  state_->failed = true;  // cleared when the entry is complete
  if (auto ok = open_entry(state_->zip, name, zip64); !ok) return std::unexpected(ok.error());
  std::array<char, kPieceBytes> buffer;
  for (;;) {
    const auto n = file->read(buffer);
    // The entry is incomplete here, so failed stays set and finish() will refuse to put this
    // archive on the target.
    if (!n) return fail(system_error(n.error()));
    if (*n == 0) break;
    errno = 0;
    if (zipWriteInFileInZip(state_->zip, buffer.data(), static_cast<unsigned>(*n)) != ZIP_OK)
      return fail(state_->write_error());
  }
  errno = 0;
  if (zipCloseFileInZip(state_->zip) != ZIP_OK) return fail(state_->write_error());
  state_->failed = false;
  return {};
}

Result<void> ZipWriter::finish() {
  if (!state_ || !state_->zip || state_->failed) return fail("the ZIP writer has already stopped");
  errno = 0;
  const int rc = zipClose(state_->zip, nullptr);
  // zipClose frees the handle even when it reports an error, so the pointer is dropped before rc
  // is examined; otherwise the destructor would close it twice.
  state_->zip = nullptr;
  if (rc != ZIP_OK) {
    state_->failed = true;
    return fail(state_->write_error());
  }
  // On disk before it takes the target's name, as with write_atomic.
  if (const int err = platform::sync_file(state_->part); err != 0) {
    state_->failed = true;
    return fail(system_error(err));
  }
  if (const int err = platform::rename_path(state_->part, state_->target); err != 0) {
    state_->failed = true;
    return fail(system_error(err));
  }
  return {};
}

}  // namespace kestrava
