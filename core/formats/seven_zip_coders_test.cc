#include "core/formats/seven_zip_coders.h"

#include <lzma.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/formats/unpack.h"
#include "tests/support/test_files.h"
#include "core/base/fileops.h"

namespace kestrava {
namespace {

// 7z headers made by hand: the sizes a header declares cost nothing to write,
// so folders claiming gigabytes fit in a few bytes.
std::string number(uint64_t value) {
  if (value < 0x80) return std::string(1, static_cast<char>(value));
  std::string out = "\xFF";
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

std::string le(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

const std::string kLzmaCoder = std::string("\x23\x03\x01\x01\x05\x5D\x00\x00\x10\x00", 10);

// One folder as 7-Zip writes BCJ2: BCJ2 (4 in, 1 out) fed by three LZMA
// coders for its main, call and jump streams; its range stream is packed.
std::string bcj2_folder() {
  std::string f = number(4) + std::string("\x14\x03\x03\x01\x1B", 5) + number(4) + number(1);
  for (int i = 0; i < 3; ++i) f += kLzmaCoder;
  f += number(0) + number(1) + number(1) + number(2) + number(2) + number(3);  // bind pairs (in, out)
  f += number(3) + number(4) + number(5) + number(6);                          // packed in streams
  return f;
}

std::string lzma_folder() { return number(1) + kLzmaCoder; }

// Main streams info: pack info for pack_streams streams, one folder, its
// unpack sizes (one per out stream).
std::string streams_info(const std::string& folder, int pack_streams, const std::vector<uint64_t>& sizes,
                         uint64_t pack_position = 0, uint64_t pack_size = 0) {
  std::string s = "\x06" + number(pack_position) + number(pack_streams) + "\x09";
  for (int i = 0; i < pack_streams; ++i) s += number(pack_size);
  s += std::string(1, '\0');
  s += "\x07\x0B" + number(1) + std::string(1, '\0') + folder + "\x0C";
  for (uint64_t size : sizes) s += number(size);
  s += std::string(1, '\0');
  s += std::string(1, '\0');
  return s;
}

std::string plain_header(const std::string& main_streams) {
  return "\x01\x04" + main_streams + std::string(1, '\0') + std::string(1, '\0');
}

// The archive: start header, packed bytes, then the header they name.
std::string archive(const std::string& packed, const std::string& header) {
  return std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8) + le(0, 4) + le(packed.size(), 8) + le(header.size(), 8) +
         le(0, 4) + packed + header;
}

std::string lzma_packed(const std::string& bytes, std::string* properties) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 1);
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  uint32_t size = 0;
  lzma_properties_size(&size, &filters[0]);
  properties->resize(size);
  lzma_properties_encode(&filters[0], reinterpret_cast<uint8_t*>(properties->data()));
  lzma_stream stream = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_raw_encoder(&stream, filters), LZMA_OK);
  std::string out(bytes.size() + 1024, '\0');
  stream.next_in = reinterpret_cast<const uint8_t*>(bytes.data());
  stream.avail_in = bytes.size();
  stream.next_out = reinterpret_cast<uint8_t*>(out.data());
  stream.avail_out = out.size();
  while (lzma_code(&stream, LZMA_FINISH) == LZMA_OK) {
  }
  out.resize(out.size() - stream.avail_out);
  lzma_end(&stream);
  return out;
}

// The header packed as 7-Zip packs it: one folder of one coder.
std::string encoded(const std::string& header, const std::string& coder_id = "\x03\x01\x01") {
  std::string properties;
  const std::string packed = lzma_packed(header, &properties);
  const std::string coder = std::string(1, static_cast<char>(0x20 | coder_id.size())) + coder_id +
                            number(properties.size()) + properties;
  return archive(packed, "\x17" + streams_info(number(1) + coder, 1, {header.size()}, 0, packed.size()));
}

constexpr uint64_t kBound = kMostHeldBytes;

TEST(SevenZipPacking, BcjSideStreamsAreWeighedAgainstTheBound) {
  struct Case {
    const char* what;
    std::string bytes;
    SevenZipPacking packing;
  };
  const auto bcj2 = [](uint64_t main, uint64_t call, uint64_t jump) {
    return plain_header(streams_info(bcj2_folder(), 4, {main + call + jump, main, call, jump}));
  };
  const Case cases[] = {
      {"side streams at the bound", archive("", bcj2(1000, kBound - 100, 100)), SevenZipPacking::streamed},
      {"one byte past it", archive("", bcj2(1000, kBound - 100, 101)), SevenZipPacking::whole},
      {"600 MiB of calls", archive("", bcj2(100, 600ull << 20, 0)), SevenZipPacking::whole},
      {"a huge main stream streams", archive("", bcj2(10ull << 30, 4096, 4096)), SevenZipPacking::streamed},
      {"plain LZMA of 10 GiB", archive("", plain_header(streams_info(lzma_folder(), 1, {10ull << 30}))),
       SevenZipPacking::streamed},
      {"packed header, past the bound", encoded(bcj2(100, kBound + 1, 0)), SevenZipPacking::whole},
      {"packed header, at the bound", encoded(bcj2(100, kBound, 0)), SevenZipPacking::streamed},
      {"header packed with PPMd", encoded(bcj2(1, 1, 1), "\x03\x04\x01"), SevenZipPacking::odd_header},
      {"encrypted header", encoded(bcj2(1, 1, 1), "\x06\xF1\x07\x01"), SevenZipPacking::unreadable},
      {"header cut short", archive("", bcj2(1, kBound + 1, 1)).substr(0, 50), SevenZipPacking::unreadable},
      // A header declared past the header bound is not read here at all.
      {"header declared past its bound",
       std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8) + le(0, 4) + le(0, 8) + le(kMostHeaderBytes + 1, 8) + le(0, 4) +
           bcj2(1, kBound + 1, 1),
       SevenZipPacking::unreadable},
      {"not a 7z", "7z? not really", SevenZipPacking::unreadable},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(seven_zip_packing_of(c.bytes), c.packing) << c.what;
  }
}

// The refusal comes before the reader opens the archive; other archives go
// on to the reader as before.
TEST(SevenZipPacking, UnpackingRefusesWhatWouldBeHeldWhole) {
  auto box = make_temp_dir();
  ASSERT_TRUE(box);
  const auto run = [&](const std::string& bytes) {
    testing_files::write_file(box->path() / "a.7z", bytes);
    const auto result = unpack_archive(box->path() / "a.7z", box->path() / "out");
    return result ? std::string("ok") : result.error().text();
  };
  const std::string too_much = encoded(plain_header(streams_info(bcj2_folder(), 4, {3, 1, kBound + 1, 1})));
  const std::string odd = encoded(plain_header(streams_info(lzma_folder(), 1, {1})), "\x03\x04\x01");
  const std::string plain = archive("", plain_header(streams_info(lzma_folder(), 1, {1})));
  EXPECT_EQ(run(too_much),
            "This 7z can't be unpacked safely: its BCJ2 filter would have to be held in memory whole. "
            "Pack it again without it, or as a ZIP.");
  EXPECT_EQ(run(odd),
            "This 7z can't be unpacked safely: its list of files is packed in an unusual way. "
            "Pack it again, or as a ZIP.");
  EXPECT_TRUE(run(plain).starts_with("This 7z can't be opened: ")) << run(plain);
}

}  // namespace
}  // namespace kestrava
