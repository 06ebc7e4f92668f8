// Streaming ZIP writer: entries are deflated at the default level, dated
// 1 January 1980 00:00:00 and flagged as UTF-8 names. The archive is written
// to the target's "part" sibling and only renamed onto the target by
// finish(), so an earlier file at the target survives a failed write; the
// part file is left where it is after a failure.
//
// One ZipWriter belongs to one thread at a time; distinct writers are
// independent. Errors are short lower-case phrases over the system's text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "core/base/user_error.h"

namespace kestrava {

namespace fs = std::filesystem;

// Where a ZIP for target is written first: the extension replaced by "part"
// (tractor.zip -> tractor.part), or ".part" added when there is none. A
// target that is itself named "*.part" gets ".part" appended instead, so the
// write never lands on the target.
fs::path zip_part_path(const fs::path& target);

struct ZipEntryOptions {
  // Writes the ZIP64 form from the start. Entries whose size is known to
  // approach 4 GiB get it regardless.
  bool zip64 = false;
};

class ZipWriter {
 public:
  // Creates (or empties) the part file of target and starts an archive on it.
  static Result<ZipWriter> create(const fs::path& target);

  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;
  ~ZipWriter();

  const fs::path& target() const;
  const fs::path& part_path() const;

  // One entry holding bytes.
  Result<void> add_bytes(std::string_view name, std::string_view bytes, ZipEntryOptions options = {});
  // One entry holding the contents of a file, streamed in 8 KiB pieces.
  Result<void> add_file(std::string_view name, const fs::path& source, ZipEntryOptions options = {});
  // Writes the central directory, closes the part file and renames it onto
  // the target (replacing a file there). The writer is spent afterwards.
  Result<void> finish();

 private:
  struct State;
  explicit ZipWriter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kestrava
