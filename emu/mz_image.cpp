/*
 * Reads a DOS executable into a load module, relocations and starting registers, and builds a
 * minimal one around bare code. parse_mz settles the signature, then the sizes, then the extent of
 * the relocation table before it copies or indexes anything, because word_at checks no bounds. A
 * file that fails any of these tests ends in an exception, so no half-filled image is returned.
 */
#include "emu/mz_image.h"

#include <algorithm>
#include <stdexcept>

namespace emu {

namespace {

constexpr size_t kHeaderBytes = 28;  // the fixed part; a header is at least 32 bytes in use

uint16_t word_at(const std::vector<uint8_t> &file, size_t at) {
  return static_cast<uint16_t>(file[at] | file[at + 1] << 8);
}

}  // namespace

MzImage parse_mz(const std::vector<uint8_t> &file) {
  if (file.size() < kHeaderBytes || word_at(file, 0) != 0x5A4D) {
    throw std::runtime_error("not an MZ executable");
  }
  const uint16_t last_page_bytes = word_at(file, 2);
  const uint16_t pages = word_at(file, 4);
  const uint16_t relocation_count = word_at(file, 6);
  const uint16_t header_paragraphs = word_at(file, 8);
  const uint16_t relocation_table = word_at(file, 0x18);
  if (pages == 0 || last_page_bytes >= 512) throw std::runtime_error("bad MZ page count");
  // The page count includes the last, possibly partial page, and 0 bytes in it means it is full: 3
  // pages with 100 in the last give 1536 - 412 = 1124.
  const size_t file_bytes =
      static_cast<size_t>(pages) * 512 - (last_page_bytes ? 512 - last_page_bytes : 0);
  const size_t header_bytes = static_cast<size_t>(header_paragraphs) * 16;
  // Bytes beyond file_bytes are allowed and left out of the load module; a header as long as
  // file_bytes gives an empty module.
  if (file_bytes > file.size() || header_bytes < kHeaderBytes || header_bytes > file_bytes) {
    throw std::runtime_error("the MZ header's sizes do not fit the file");
  }
  if (relocation_table + static_cast<size_t>(relocation_count) * 4 > header_bytes) {
    throw std::runtime_error("the MZ relocation table lies outside the header");
  }

  MzImage image;
  image.load_module.assign(file.begin() + static_cast<long>(header_bytes),
                           file.begin() + static_cast<long>(file_bytes));
  for (uint16_t i = 0; i < relocation_count; ++i) {
    const size_t at = relocation_table + i * 4u;
    // The file stores the offset before the segment, so the two words are swapped to make the
    // (segment, offset) pair.
    image.relocations.emplace_back(word_at(file, at + 2), word_at(file, at));
  }
  image.min_extra_paragraphs = word_at(file, 0x0A);
  image.max_extra_paragraphs = word_at(file, 0x0C);
  image.ss = word_at(file, 0x0E);
  image.sp = word_at(file, 0x10);
  image.ip = word_at(file, 0x14);
  image.cs = word_at(file, 0x16);
  return image;
}

std::vector<uint8_t> build_mz(const std::vector<uint8_t> &code) {
  constexpr size_t kHeader = 32;
  const size_t size = kHeader + code.size();
  std::vector<uint8_t> file(size, 0);
  std::copy(code.begin(), code.end(), file.begin() + kHeader);
  auto word = [&](size_t at, uint16_t v) {
    file[at] = static_cast<uint8_t>(v);
    file[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  word(0x00, 0x5A4D);
  // A size of 612 is stored as 100 bytes and 2 pages, which parse_mz turns back into 612.
  word(0x02, static_cast<uint16_t>(size % 512));  // bytes in the last 512-byte page
  word(0x04, static_cast<uint16_t>((size + 511) / 512));
  word(0x08, kHeader / 16);  // header paragraphs
  word(0x0A, 0x1000);        // extra paragraphs, minimum and maximum
  word(0x0C, 0x1000);
  word(0x10, 0xFFFE);  // SP
  word(0x18, 0x1C);    // the relocation table's offset
  return file;
}

}  // namespace emu
