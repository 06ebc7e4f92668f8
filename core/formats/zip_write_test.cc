/*
 * Runs ZipWriter against files in temporary folders and reads the archives back with libzip, so
 * the writer is judged by a different library from the one it writes with. read_back() turns an
 * archive into a list of ReadEntry values, and sample_bytes() supplies repeatable content to
 * compare them with. The tests cover part file naming, full round trips, the ZIP64 form,
 * replacement of the target, and what is left on disk after a failure.
 */
#include "core/formats/zip_write.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/base/fileops.h"
#include "tests/support/test_files.h"

namespace kestrava {
namespace {

using testing_files::read_file;
using testing_files::write_file;

// Needs at + 1 to lie inside bytes. The casts to unsigned char matter where char is signed: a low
// byte of 0x80 would otherwise widen to a negative number and fill the high byte with ones.
uint16_t le16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                               (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

struct ReadEntry {
  std::string name;
  std::string bytes;
  uint16_t method = 0;
  time_t mtime = 0;
};

// Reads the archive back through libzip, by default with its consistency
// checks on.
std::vector<ReadEntry> read_back(const fs::path& zip_path, int flags = ZIP_CHECKCONS) {
  int error = 0;
  zip_t* archive = zip_open(zip_path.c_str(), ZIP_RDONLY | flags, &error);
  // The fatal ASSERT macros only work in functions returning void, so this records the failure and
  // the code below returns early by hand.
  EXPECT_NE(archive, nullptr) << "libzip error " << error;
  std::vector<ReadEntry> entries;
  if (!archive) return entries;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_index(archive, i, 0, &st);
    // The name is copied into a std::string here because st.name points to memory owned by the
    // archive, which is closed before the entries are returned.
    ReadEntry entry{st.name, {}, st.comp_method, st.mtime};
    zip_file_t* file = zip_fopen_index(archive, i, 0);
    EXPECT_NE(file, nullptr);
    char buffer[4096];
    // Signed, because zip_fread returns -1 on error; the loop's > 0 test stops on that as well as
    // on the end of data, so a negative count never reaches append.
    zip_int64_t n;
    while (file && (n = zip_fread(file, buffer, sizeof buffer)) > 0) entry.bytes.append(buffer, n);
    if (file) zip_fclose(file);
    entries.push_back(std::move(entry));
  }
  zip_close(archive);
  return entries;
}

// The same size gives the same bytes on every run. Indexes divisible by 7 take a byte from a
// linear congruential generator, whose unsigned arithmetic wraps; the others cycle through a to m.
// So index 1 is b, 12 is m, 13 is a again and 14 is generated. The content therefore mixes
// repetitive and irregular data for deflate.
std::string sample_bytes(size_t size) {
  std::string bytes;
  bytes.reserve(size);
  uint32_t x = 12345;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    bytes.push_back(static_cast<char>((i % 7 == 0) ? (x >> 16) : 'a' + i % 13));
  }
  return bytes;
}

TEST(ZipPartPath, ReplacesTheExtensionWithoutEverNamingTheTarget) {
  struct Case {
    const char* target;
    const char* part;
  };
  // In out/.zip the leading dot makes the whole name the stem, so there is no extension to replace
  // and .part is added. Of out/tractor.v2.zip only the last extension goes.
  const Case cases[] = {
      {"out/tractor.zip", "out/tractor.part"},
      {"out/tractor", "out/tractor.part"},
      {"out/tractor.v2.zip", "out/tractor.v2.part"},
      {"out/.zip", "out/.zip.part"},
      {"out/tractor.part", "out/tractor.part.part"},
  };
  for (const auto& c : cases) EXPECT_EQ(zip_part_path(c.target), fs::path(c.part)) << c.target;
}

TEST(ZipWriter, EntriesReadBackDeflatedDated1980WithUtf8Names) {
  auto dir = make_temp_dir();
  ASSERT_TRUE(dir);
  // 102417 bytes: twelve full 8192-byte pieces and a last one of 4113, so both the repeated and
  // the short write are exercised.
  const std::string big = sample_bytes(100 * 1024 + 17);  // several pieces
  write_file(dir->path() / "src/big.bin", big);
  write_file(dir->path() / "src/empty.txt", "");
  const fs::path target = dir->path() / "out.zip";

  auto writer = ZipWriter::create(target);
  ASSERT_TRUE(writer) << writer.error().text();
  EXPECT_EQ(writer->part_path(), dir->path() / "out.part");
  ASSERT_TRUE(writer->add_bytes("saves/Überfahrt.txt", "hello"));
  ASSERT_TRUE(writer->add_file("saves/deep/big.bin", dir->path() / "src/big.bin"));
  ASSERT_TRUE(writer->add_file("empty.txt", dir->path() / "src/empty.txt"));
  // Until finish() the entries exist only in out.part; the rename then makes that name disappear.
  EXPECT_FALSE(fs::exists(target));
  ASSERT_TRUE(writer->finish());
  EXPECT_TRUE(fs::exists(target));
  EXPECT_FALSE(fs::exists(dir->path() / "out.part"));

  const auto entries = read_back(target);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "saves/Überfahrt.txt");
  EXPECT_EQ(entries[0].bytes, "hello");
  EXPECT_EQ(entries[1].name, "saves/deep/big.bin");
  EXPECT_EQ(entries[1].bytes, big);
  EXPECT_EQ(entries[2].name, "empty.txt");
  EXPECT_EQ(entries[2].bytes, "");
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.method, ZIP_CM_DEFLATE) << entry.name;
    // libzip converts the DOS date, which has no time zone, through local time, so it must be
    // converted back the same way to give midnight in any zone.
    std::tm local{};
    localtime_r(&entry.mtime, &local);
    EXPECT_EQ(local.tm_year + 1900, 1980) << entry.name;
    EXPECT_EQ(local.tm_mon, 0);
    EXPECT_EQ(local.tm_mday, 1);
    EXPECT_EQ(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec, 0);
  }

  // The first local header: UTF-8 flag set, DOS time 00:00:00, date 1980-01-01.
  const std::string raw = read_file(target);
  // The first entry starts at byte 0 of the archive, so the header offsets below count from the
  // start of the file.
  ASSERT_EQ(raw.substr(0, 4), std::string("PK\3\4", 4));
  EXPECT_TRUE(le16(raw, 6) & (1u << 11));
  EXPECT_EQ(le16(raw, 10), 0);
  // A DOS date packs years since 1980 from bit 9, the month from bit 5 and the day from bit 0: 0 +
  // 32 + 1 = 33.
  EXPECT_EQ(le16(raw, 12), (0 << 9) | (1 << 5) | 1);
}

TEST(ZipWriter, ForcedZip64EntriesReadBack) {
  auto dir = make_temp_dir();
  ASSERT_TRUE(dir);
  const std::string big = sample_bytes(40000);
  write_file(dir->path() / "big.bin", big);
  const fs::path target = dir->path() / "out.zip";
  auto writer = ZipWriter::create(target);
  ASSERT_TRUE(writer);
  // 40000 bytes is far below the size that selects ZIP64 by itself, so only the option can bring
  // it about, here and for the small entry.
  ASSERT_TRUE(writer->add_file("big.bin", dir->path() / "big.bin", {.zip64 = true}));
  ASSERT_TRUE(writer->add_bytes("small.txt", "small", {.zip64 = true}));
  ASSERT_TRUE(writer->finish());
  // The ZIP64 local headers need a newer reader version than the central
  // directory states, which libzip's strict check counts as inconsistent.
  const auto entries = read_back(target, 0);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].bytes, big);
  EXPECT_EQ(entries[1].bytes, "small");
}

TEST(ZipWriter, AnArchiveWithoutEntriesIsAValidZip) {
  auto dir = make_temp_dir();
  ASSERT_TRUE(dir);
  const fs::path target = dir->path() / "empty.zip";
  auto writer = ZipWriter::create(target);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->finish());
  // read_back() also returns an empty list when the archive cannot be opened, but its own
  // EXPECT_NE then fails the test.
  EXPECT_TRUE(read_back(target).empty());
}

TEST(ZipWriter, FinishReplacesAnExistingTarget) {
  auto dir = make_temp_dir();
  ASSERT_TRUE(dir);
  const fs::path target = dir->path() / "out.zip";
  write_file(target, "old bytes");
  auto writer = ZipWriter::create(target);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->add_bytes("a.txt", "new"));
  ASSERT_TRUE(writer->finish());
  const auto entries = read_back(target);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].bytes, "new");
}

TEST(ZipWriter, AFailedWriteLeavesTheTargetAndKeepsThePartFile) {
  auto dir = make_temp_dir();
  ASSERT_TRUE(dir);
  const fs::path target = dir->path() / "out.zip";
  write_file(target, "earlier zip");
  {
    // The inner scope destroys the writer without finish(), so the part file is closed before the
    // checks on disk.
    auto writer = ZipWriter::create(target);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->add_bytes("a.txt", "a"));
    auto added = writer->add_file("missing.txt", dir->path() / "missing.txt");
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().text(), "No such file or directory (os error 2)");
  }
  EXPECT_EQ(read_file(target), "earlier zip");
  EXPECT_TRUE(fs::exists(dir->path() / "out.part"));
}

TEST(ZipWriter, ATargetNamedPartIsNotOverwrittenWhileWriting) {
  auto dir = make_temp_dir();
  ASSERT_TRUE(dir);
  const fs::path target = dir->path() / "keep.part";
  write_file(target, "the user's own file");
  auto writer = ZipWriter::create(target);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->add_bytes("a.txt", "a"));
  // Checked while the archive is still open: the entry has gone to keep.part.part, and the target
  // changes only at finish().
  EXPECT_EQ(read_file(target), "the user's own file");
  ASSERT_TRUE(writer->finish());
  EXPECT_EQ(read_back(target).size(), 1u);
  EXPECT_FALSE(fs::exists(dir->path() / "keep.part.part"));
}

TEST(ZipWriter, RefusesEntryNamesThatCannotBeStored) {
  auto dir = make_temp_dir();
  ASSERT_TRUE(dir);
  auto writer = ZipWriter::create(dir->path() / "out.zip");
  ASSERT_TRUE(writer);
  EXPECT_FALSE(writer->add_bytes("", "x"));
  // The explicit length keeps the NUL inside the view; built from the literal alone it would stop
  // at a, a valid name.
  EXPECT_FALSE(writer->add_bytes(std::string_view("a\0b", 3), "x"));
  // A refused name does not spoil the archive.
  ASSERT_TRUE(writer->add_bytes("ok.txt", "x"));
  ASSERT_TRUE(writer->finish());
  EXPECT_EQ(read_back(dir->path() / "out.zip").size(), 1u);
}

TEST(ZipWriter, APartFileThatCannotBeCreatedGivesTheSystemsReason) {
  auto dir = make_temp_dir();
  ASSERT_TRUE(dir);
  // The parent folders do not exist, so create() fails on making the empty part file, before
  // minizip is involved.
  auto writer = ZipWriter::create(dir->path() / "no/such/folder/out.zip");
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().text(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace kestrava
