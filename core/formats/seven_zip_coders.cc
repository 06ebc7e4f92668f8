/*
 * Judges from a 7z archive's header alone whether unpacking it would make the reader hold too much
 * in memory, which BCJ2 folders can. Both public functions wrap their source, bytes or a file, in
 * a ReadAt and pass it to judge. That reads the fixed start header, follows it to the real header,
 * unpacks that if it is packed itself, and walks its stream descriptions with a Cursor. Parse
 * steps answer false on the first thing they cannot read, and judge turns this into "unreadable".
 * The archived files' own data is not unpacked.
 */
#include "core/formats/seven_zip_coders.h"

#include <lzma.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/platform.h"

namespace kestrava {
namespace {

// Property ids of the 7z header.
constexpr uint8_t kEnd = 0x00;
constexpr uint8_t kHeader = 0x01;
constexpr uint8_t kArchiveProperties = 0x02;
constexpr uint8_t kAdditionalStreamsInfo = 0x03;
constexpr uint8_t kMainStreamsInfo = 0x04;
constexpr uint8_t kPackInfo = 0x06;
constexpr uint8_t kUnpackInfo = 0x07;
constexpr uint8_t kSubStreamsInfo = 0x08;
constexpr uint8_t kSize = 0x09;
constexpr uint8_t kCrc = 0x0A;
constexpr uint8_t kFolder = 0x0B;
constexpr uint8_t kCodersUnpackSize = 0x0C;
// Stands where kHeader would when the header is itself packed; what follows then describes the
// folder to unpack it from.
constexpr uint8_t kEncodedHeader = 0x17;

constexpr std::string_view kCopy = "\x00";
constexpr std::string_view kLzma = "\x03\x01\x01";
constexpr std::string_view kLzma2 = "\x21";
constexpr std::string_view kBcj2 = "\x03\x03\x01\x1B";
constexpr std::string_view kAes = "\x06\xF1\x07\x01";
constexpr size_t kStartHeaderBytes = 32;
// Also caps the in and out streams of one coder, so a folder's totals stay within 64 * 64 = 4096
// and their sums cannot overflow.
constexpr uint64_t kMostCoders = 64;
// Caps counts read from the archive before vectors are sized by them, and keeps the digest
// arithmetic far from overflow.
constexpr uint64_t kMostItems = 1u << 20;

// Reads at most size bytes from offset; nullopt when they are not all there.
using ReadAt = std::function<std::optional<std::string>(uint64_t offset, uint64_t size)>;

struct Coder {
  std::string id;
  std::string properties;
  // One stream each way unless the coder's flags say that counts follow.
  uint64_t in_streams = 1;
  uint64_t out_streams = 1;
};

// Streams are numbered across the whole folder: the first coder's come first, then the second's,
// and so on, separately for inputs and outputs. Bind pairs and unpack_sizes use these numbers, so
// the coders' order must be kept.
struct Folder {
  std::vector<Coder> coders;
  uint64_t out_streams = 0;
  std::vector<std::pair<uint64_t, uint64_t>> bind_pairs;  // (in stream, out stream)
  std::vector<uint64_t> unpack_sizes;                      // per out stream
};

struct StreamsInfo {
  // Counted from the end of the 32-byte start header, not from the start of the archive.
  uint64_t pack_position = 0;
  std::vector<uint64_t> pack_sizes;
  std::vector<Folder> folders;
};

// The header's bytes, read front to back; any read past the end fails the
// whole parse (the reader then judges the archive itself).
class Cursor {
 public:
  // Keeps a view, so the header string must outlive the cursor; judge makes a new cursor each time
  // it replaces the header.
  explicit Cursor(std::string_view bytes) : bytes_(bytes) {}

  bool byte(uint8_t* out) {
    if (at_ >= bytes_.size()) return false;
    *out = static_cast<uint8_t>(bytes_[at_++]);
    return true;
  }
  // The format's variable-length number: the first byte's leading one bits
  // count the bytes that follow.
  bool number(uint64_t* out) {
    // For the bytes 0x81 0x23 the top bit is set, so 0x23 is read as the low byte; the next bit is
    // clear, so the remaining low bits of 0x81, the value 1, go above it: 0x123, or 291.
    uint8_t first = 0;
    if (!byte(&first)) return false;
    uint64_t value = 0;
    uint8_t mask = 0x80;
    for (int i = 0; i < 8; ++i) {
      if ((first & mask) == 0) {
        *out = value | (static_cast<uint64_t>(first & (mask - 1)) << (8 * i));
        return true;
      }
      uint8_t next = 0;
      if (!byte(&next)) return false;
      value |= static_cast<uint64_t>(next) << (8 * i);
      mask >>= 1;
    }
    *out = value;
    // Reached when the first byte is 0xFF: all eight following bytes form the value and the first
    // adds nothing.
    return true;
  }
  bool bytes(uint64_t size, std::string* out) {
    // Compares with what is left instead of adding size to at_, since a huge size from the archive
    // could wrap the sum. at_ never passes the end, so the subtraction cannot wrap.
    if (size > bytes_.size() - at_) return false;
    if (out) out->assign(bytes_.substr(at_, size));
    at_ += size;
    return true;
  }
  bool skip_numbers(uint64_t count) {
    uint64_t ignored = 0;
    for (uint64_t i = 0; i < count; ++i) {
      // Stopping at the first failed read keeps a huge count from looping past the end of the
      // header.
      if (!number(&ignored)) return false;
    }
    return true;
  }
  // A digest list: an all-defined byte, else a bit per item; four bytes per
  // defined item.
  bool skip_digests(uint64_t items) {
    // Ten items with a zero first byte have two bytes of bits, highest bit first. Bits 0xC0 0x40
    // mark items 0, 1 and 9, so 3 * 4 = 12 digest bytes are skipped.
    uint8_t all = 0;
    if (!byte(&all)) return false;
    uint64_t defined = items;
    if (all == 0) {
      std::string bits;
      if (!bytes((items + 7) / 8, &bits)) return false;
      defined = 0;
      for (uint64_t i = 0; i < items; ++i) defined += (static_cast<uint8_t>(bits[i / 8]) >> (7 - i % 8)) & 1;
    }
    return bytes(defined * 4, nullptr);
  }

 private:
  std::string_view bytes_;
  size_t at_ = 0;
};

// Adds to folder->out_streams and its coder list, so it expects a freshly made Folder.
bool read_folder(Cursor& in, Folder* folder) {
  uint64_t coders = 0;
  if (!in.number(&coders) || coders == 0 || coders > kMostCoders) return false;
  uint64_t in_streams = 0;
  for (uint64_t i = 0; i < coders; ++i) {
    uint8_t flags = 0;
    if (!in.byte(&flags) || (flags & 0x80) != 0) return false;  // alternative methods: never written
    Coder coder;
    // The low four flag bits give the length of the method id, 15 bytes at most.
    if (!in.bytes(flags & 0x0F, &coder.id)) return false;
    uint64_t& coder_in = coder.in_streams;
    uint64_t& coder_out = coder.out_streams;
    if ((flags & 0x10) != 0 && (!in.number(&coder_in) || !in.number(&coder_out))) return false;
    if (coder_in > kMostCoders || coder_out > kMostCoders) return false;
    if ((flags & 0x20) != 0) {
      uint64_t size = 0;
      if (!in.number(&size) || !in.bytes(size, &coder.properties)) return false;
    }
    in_streams += coder_in;
    folder->out_streams += coder_out;
    folder->coders.push_back(std::move(coder));
  }
  // Both subtractions below depend on this: no outputs would wrap the count of bind pairs, and too
  // few inputs would wrap the count of packed streams.
  if (folder->out_streams == 0 || in_streams < folder->out_streams - 1) return false;
  // Every output but the folder's final one feeds some coder's input.
  const uint64_t bind_pairs = folder->out_streams - 1;
  folder->bind_pairs.resize(bind_pairs);
  for (auto& [in_index, out_index] : folder->bind_pairs) {
    if (!in.number(&in_index) || !in.number(&out_index)) return false;
  }
  const uint64_t packed = in_streams - bind_pairs;
  // Inputs not fed by another coder come straight from packed streams, and their indices are
  // listed when there is more than one. A BCJ2 coder with 4 inputs and three one-input coders make
  // 7 inputs, 4 outputs and 3 pairs, which leaves 4 indices to skip.
  return packed <= 1 || in.skip_numbers(packed);
}

bool read_unpack_info(Cursor& in, StreamsInfo* info) {
  uint8_t id = 0;
  uint64_t folders = 0;
  uint8_t external = 0;
  if (!in.byte(&id) || id != kFolder || !in.number(&folders) || folders > kMostItems) return false;
  // A nonzero byte says the folder descriptions are kept elsewhere, which is not followed.
  if (!in.byte(&external) || external != 0) return false;
  info->folders.resize(folders);
  for (auto& folder : info->folders) {
    if (!read_folder(in, &folder)) return false;
  }
  if (!in.byte(&id) || id != kCodersUnpackSize) return false;
  // The sizes of all folders come after the last folder description, hence a second loop; how many
  // belong to each is known from its out_streams.
  for (auto& folder : info->folders) {
    folder.unpack_sizes.resize(folder.out_streams);
    for (auto& size : folder.unpack_sizes) {
      if (!in.number(&size)) return false;
    }
  }
  for (;;) {
    if (!in.byte(&id)) return false;
    if (id == kEnd) return true;
    if (id != kCrc || !in.skip_digests(folders)) return false;
  }
}

bool read_pack_info(Cursor& in, StreamsInfo* info) {
  uint64_t streams = 0;
  if (!in.number(&info->pack_position) || !in.number(&streams) || streams > kMostItems) return false;
  for (;;) {
    uint8_t id = 0;
    if (!in.byte(&id)) return false;
    if (id == kEnd) return true;
    if (id == kSize) {
      // Without a size entry the list stays empty, which judge rejects for a packed header by
      // asking for exactly one.
      info->pack_sizes.resize(streams);
      for (auto& size : info->pack_sizes) {
        if (!in.number(&size)) return false;
      }
    } else if (id != kCrc || !in.skip_digests(streams)) {
      return false;
    }
  }
}

// Pack and unpack information; the sub-streams that follow (the files'
// sizes) say nothing about coders and are not read.
bool read_streams_info(Cursor& in, StreamsInfo* info) {
  // Expects the cursor just past the id that introduced the streams, and reads sections until the
  // end mark or the sub-streams.
  for (;;) {
    uint8_t id = 0;
    if (!in.byte(&id)) return false;
    if (id == kEnd || id == kSubStreamsInfo) return true;
    if (id == kPackInfo) {
      if (!read_pack_info(in, info)) return false;
    } else if (id == kUnpackInfo) {
      if (!read_unpack_info(in, info)) return false;
    } else {
      return false;
    }
  }
}

// The bytes the reader holds in memory for a BCJ2 coder: every stream the
// folder unpacks but the coder's own output and its main input, which are
// streamed (its call and jump streams and what feeds them).
uint64_t bcj2_held_bytes(const Folder& folder, size_t coder_index) {
  // Turns the coder's place in the list into the folder-wide numbers of its first input, the main
  // one, and its first output.
  uint64_t first_in = 0, first_out = 0;
  for (size_t i = 0; i < coder_index; ++i) {
    first_in += folder.coders[i].in_streams;
    first_out += folder.coders[i].out_streams;
  }
  // Stays empty when the main input comes straight from a packed stream; comparing an output with
  // it is then false, so nothing is left out on its account.
  std::optional<uint64_t> main_out;
  for (const auto& [in_index, out_index] : folder.bind_pairs) {
    if (in_index == first_in) main_out = out_index;
  }
  uint64_t held = 0;
  for (uint64_t out = 0; out < folder.unpack_sizes.size(); ++out) {
    if (out == first_out || out == main_out) continue;
    // Stops at the largest value instead of wrapping, so absurd sizes still land over the limit.
    // With outputs of 107 MB (the coder's own), 100 MB (main), 5 MB and 2 MB, the answer is 7 MB.
    held = folder.unpack_sizes[out] > UINT64_MAX - held ? UINT64_MAX : held + folder.unpack_sizes[out];
  }
  return held;
}

// The limit applies to each BCJ2 coder by itself; amounts are not added up over folders.
bool holds_too_much(const StreamsInfo& info) {
  for (const auto& folder : info.folders) {
    for (size_t i = 0; i < folder.coders.size(); ++i) {
      if (folder.coders[i].id == kBcj2 && bcj2_held_bytes(folder, i) > kMostHeldBytes) return true;
    }
  }
  return false;
}

// The unpacked header of an LZMA or LZMA2 folder, at most kMostHeaderBytes.
std::optional<std::string> lzma_unpack(const Coder& coder, std::string_view packed, uint64_t size) {
  lzma_filter filters[2] = {{coder.id == kLzma ? LZMA_FILTER_LZMA1 : LZMA_FILTER_LZMA2, nullptr},
                            {LZMA_VLI_UNKNOWN, nullptr}};
  // On success liblzma allocates the options, with malloc since no allocator is given, and the
  // caller has to free them.
  if (lzma_properties_decode(&filters[0], nullptr, reinterpret_cast<const uint8_t*>(coder.properties.data()),
                             coder.properties.size()) != LZMA_OK) {
    return std::nullopt;
  }
  // The dictionary never needs to outgrow what is unpacked; a header asking
  // for gigabytes of it gets no more.
  auto* options = static_cast<lzma_options_lzma*>(filters[0].options);
  // A 1 GiB dictionary for a 40 KiB header becomes 40 KiB, and one for a 100-byte header becomes
  // liblzma's minimum. The result fits 32 bits because it starts from a 32-bit value.
  options->dict_size = static_cast<uint32_t>(
      std::max<uint64_t>(LZMA_DICT_SIZE_MIN, std::min<uint64_t>(options->dict_size, size)));
  lzma_stream stream = LZMA_STREAM_INIT;
  const lzma_ret started = lzma_raw_decoder(&stream, filters);
  // Done before the result is looked at, so that a failed start releases the options too.
  std::free(filters[0].options);
  if (started != LZMA_OK) return std::nullopt;
  std::string out(size, '\0');
  stream.next_in = reinterpret_cast<const uint8_t*>(packed.data());
  stream.avail_in = packed.size();
  stream.next_out = reinterpret_cast<uint8_t*>(out.data());
  stream.avail_out = out.size();
  lzma_ret result = LZMA_OK;
  while (result == LZMA_OK && stream.avail_out > 0) {
    const size_t before_in = stream.avail_in, before_out = stream.avail_out;
    result = lzma_code(&stream, stream.avail_in > 0 ? LZMA_RUN : LZMA_FINISH);
    // Stops when a call neither takes input nor gives output, which is how cut-off data shows
    // itself.
    if (result == LZMA_OK && stream.avail_in == before_in && stream.avail_out == before_out) break;
  }
  // Success means the output is full, not that the decoder reported an end: a raw LZMA stream may
  // carry no end marker.
  const bool whole = stream.avail_out == 0;
  lzma_end(&stream);
  if (!whole) return std::nullopt;
  return out;
}

// Answers "whole" as soon as one folder passes the limit, and "streamed" once the main streams or
// the files' list is reached without that.
SevenZipPacking judge(const ReadAt& read_at) {
  const auto start = read_at(0, kStartHeaderBytes);
  if (!start || !start->starts_with(std::string_view("7z\xBC\xAF\x27\x1C", 6))) return SevenZipPacking::unreadable;
  uint64_t next_offset = 0, next_size = 0;
  for (int i = 0; i < 8; ++i) {
    // Two little-endian 64-bit numbers, at bytes 12 and 20: where the header starts, counted from
    // the end of the start header, and how long it is.
    next_offset |= static_cast<uint64_t>(static_cast<uint8_t>((*start)[12 + i])) << (8 * i);
    next_size |= static_cast<uint64_t>(static_cast<uint8_t>((*start)[20 + i])) << (8 * i);
  }
  // The size is bounded before anything is read or allocated for it, and the offset is checked so
  // that the addition below cannot wrap.
  if (next_size == 0 || next_size > kMostHeaderBytes || next_offset > UINT64_MAX - kStartHeaderBytes)
    return SevenZipPacking::unreadable;
  auto header = read_at(kStartHeaderBytes + next_offset, next_size);
  if (!header) return SevenZipPacking::unreadable;
  // A packed header names the folder it was packed with; 7-Zip packs one
  // in one step of LZMA (or LZMA2), or stores it.
  for (int depth = 0; depth < 4; ++depth) {
    // Each round either judges a plain header and returns, or replaces the header with its
    // unpacked form for the next round.
    Cursor in(*header);
    uint8_t id = 0;
    if (!in.byte(&id)) return SevenZipPacking::unreadable;
    if (id == kHeader) {
      for (;;) {
        if (!in.byte(&id)) return SevenZipPacking::unreadable;
        if (id == kArchiveProperties) {
          for (;;) {
            uint8_t property = 0;
            uint64_t size = 0;
            if (!in.byte(&property)) return SevenZipPacking::unreadable;
            if (property == kEnd) break;
            // Archive properties are passed over by their stated size, whatever they hold.
            if (!in.number(&size) || !in.bytes(size, nullptr)) return SevenZipPacking::unreadable;
          }
        } else if (id == kAdditionalStreamsInfo || id == kMainStreamsInfo) {
          StreamsInfo info;
          if (!read_streams_info(in, &info)) return SevenZipPacking::unreadable;
          if (holds_too_much(info)) return SevenZipPacking::whole;
          if (id == kMainStreamsInfo) return SevenZipPacking::streamed;
        } else {
          // The files' list (or the end): no more folders follow.
          return SevenZipPacking::streamed;
        }
      }
    }
    if (id != kEncodedHeader) return SevenZipPacking::unreadable;
    StreamsInfo info;
    if (!read_streams_info(in, &info)) return SevenZipPacking::unreadable;
    // The folder that packs the header is measured too, before any of it is unpacked.
    if (holds_too_much(info)) return SevenZipPacking::whole;
    if (info.folders.size() != 1 || info.pack_sizes.size() != 1) return SevenZipPacking::unreadable;
    const Folder& folder = info.folders.front();
    for (const auto& coder : folder.coders) {
      // Has to come before the coder count below: an encrypted header usually chains two coders
      // and would otherwise be reported as odd_header.
      if (coder.id == kAes) return SevenZipPacking::unreadable;  // the reader names the encryption
    }
    if (folder.coders.size() != 1 || folder.unpack_sizes.size() != 1) return SevenZipPacking::odd_header;
    const Coder& coder = folder.coders.front();
    if (coder.id != kCopy && coder.id != kLzma && coder.id != kLzma2) return SevenZipPacking::odd_header;
    const uint64_t size = folder.unpack_sizes.front();
    const uint64_t packed_size = info.pack_sizes.front();
    // The order matters: packed_size is bounded first, so the subtraction in the last test cannot
    // wrap.
    if (size == 0 || size > kMostHeaderBytes || packed_size > kMostHeaderBytes ||
        info.pack_position > UINT64_MAX - kStartHeaderBytes - packed_size)
      return SevenZipPacking::unreadable;
    const auto packed = read_at(kStartHeaderBytes + info.pack_position, packed_size);
    if (!packed) return SevenZipPacking::unreadable;
    if (coder.id == kCopy) {
      if (packed->size() < size) return SevenZipPacking::unreadable;
      header = packed->substr(0, size);
    } else {
      header = lzma_unpack(coder, *packed, size);
      if (!header) return SevenZipPacking::unreadable;
    }
  }
  // Four rounds passed and the header was still packed; the cap keeps headers nested in one
  // another from being followed without end.
  return SevenZipPacking::unreadable;
}

}  // namespace

SevenZipPacking seven_zip_packing_of(std::string_view bytes) {
  return judge([bytes](uint64_t offset, uint64_t size) -> std::optional<std::string> {
    // The offset is tested first because the subtraction would wrap for an offset past the end.
    if (offset > bytes.size() || size > bytes.size() - offset) return std::nullopt;
    return std::string(bytes.substr(offset, size));
  });
}

SevenZipPacking seven_zip_packing(const std::filesystem::path& archive) {
  auto file = platform::InputFile::open_regular(archive);
  if (!file) return SevenZipPacking::unreadable;
  return judge([&file](uint64_t offset, uint64_t size) -> std::optional<std::string> {
    // Tested before the buffer is made, so a size larger than the file costs no allocation.
    if (size > file->size_at_open()) return std::nullopt;
    std::string out(size, '\0');
    uint64_t got = 0;
    // One read may bring fewer bytes than asked, so reading goes on until all are there; an error
    // or a read of nothing gives up.
    while (got < size) {
      auto n = file->read_at(offset + got, std::span<char>(out.data() + got, size - got));
      if (!n || *n == 0) return std::nullopt;
      got += *n;
    }
    return out;
  });
}

}  // namespace kestrava
