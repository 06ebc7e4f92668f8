// What a 7z archive's folders are packed with, read from its header before
// the 7z reader opens it. The reader holds some coders' side streams in
// memory whole (BCJ2's call and jump streams), so a small archive whose
// side streams unpack to hundreds of MB would take that much memory; such
// an archive is refused first. Real ones hold a few percent of their code
// there, far below kMostHeldBytes.
//
// Reads the start header and the header it names, at most kMostHeaderBytes
// of it; a header that 7-Zip packed (LZMA, LZMA2 or stored) is unpacked
// here, to at most the same. No state; safe to call from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace kestrava {

inline constexpr uint64_t kMostHeaderBytes = 64ull << 20;
inline constexpr uint64_t kMostHeldBytes = 64ull << 20;

enum class SevenZipPacking {
  streamed,     // every coder found is one the reader streams
  whole,        // a folder (or the packed header) would hold more than kMostHeldBytes
  odd_header,   // the header is packed with a coder 7-Zip never uses for it
  unreadable,   // not read here (damaged, encrypted, beyond the bound): the reader judges it
};

SevenZipPacking seven_zip_packing(const std::filesystem::path& archive);
// The same over an archive's bytes (tests and fuzzing).
SevenZipPacking seven_zip_packing_of(std::string_view bytes);

}  // namespace kestrava
