/*
 * Fills a mod folder on disk for checker tests, turns issues into text lines and assembles WAV
 * bytes. The mod folder sits one level below the temporary folder, which the fixture owns. WAV
 * files are put together from wav_header and wav_chunk, which write the sizes they are told, so a
 * test can also declare sizes that don't match.
 */
#include "tests/support/mod_fixture.h"

#include <fstream>
#include <stdexcept>

namespace kestrava::testing {

ModFixture::ModFixture() {
  auto made = make_temp_dir();
  if (!made) throw std::runtime_error(made.error().text());
  temp_ = std::move(*made);
  folder_ = temp_.path() / "mod";
  std::filesystem::create_directories(folder_);
}

void ModFixture::write(std::string_view relative, std::string_view bytes) const {
  const std::filesystem::path path = folder_ / relative;
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state too, so this one check covers both opening
  // and writing.
  if (!out) throw std::runtime_error("could not write fixture file");
}

void ModFixture::make_folder(std::string_view relative) const {
  std::filesystem::create_directories(folder_ / relative);
}

std::string issue_line(const Issue& issue) {
  return std::string(level_word(issue.level)) + " " + issue.file + ": " + issue.text;
}

std::vector<std::string> issue_lines(const std::vector<Issue>& issues) {
  std::vector<std::string> lines;
  for (const Issue& issue : issues) lines.push_back(issue_line(issue));
  return lines;
}

namespace {

void put_u32(std::string& out, uint32_t value) {
  // Lowest byte first, as RIFF wants: 44100 (0xAC44) gives 44 AC 00 00.
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}
void put_u16(std::string& out, uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

}  // namespace

std::string wav_header(uint32_t riff_size) {
  std::string out = "RIFF";
  put_u32(out, riff_size);
  out += "WAVE";
  return out;
}

std::string wav_chunk(std::string_view id, uint32_t declared_size, std::string_view body, bool pad) {
  std::string out(id);
  put_u32(out, declared_size);
  out += body;
  // The pad byte is not counted in declared_size: a 3-byte body takes 4 bytes here.
  if (pad && body.size() % 2 == 1) out += '\0';
  return out;
}

std::string wav_bytes(uint16_t format, uint16_t channels, uint16_t bits, std::string_view before_fmt) {
  std::string fmt;
  put_u16(fmt, format);
  put_u16(fmt, channels);
  put_u32(fmt, 44100);
  // Bytes per second, then bytes per frame: 2 channels at 16 bits give 176400 and 4.
  put_u32(fmt, 44100u * channels * (bits / 8));
  put_u16(fmt, static_cast<uint16_t>(channels * (bits / 8)));
  put_u16(fmt, bits);
  std::string out = wav_header(0);
  out += before_fmt;
  out += wav_chunk("fmt ", 16, fmt);
  out += wav_chunk("data", 4, std::string(4, '\0'));
  return out;
}

}  // namespace kestrava::testing
