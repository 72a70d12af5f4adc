// Where a 64-bit little-endian ELF program ends inside a longer file: the
// player stub reads its own executable and finds the audio EXE header right
// after its own last byte. Offsets and sizes are bytes from the start of
// the file. Nothing in the ELF headers is trusted: every table and every
// range is checked against the file's size, with overflow checked.
#ifndef VEXAPLAY_STUB_ELF_EXTENT_H
#define VEXAPLAY_STUB_ELF_EXTENT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vexa::play {

// Reads `n` bytes at `offset` into `out`; false when they are not all there.
using ReadAt = std::function<bool(uint64_t offset, void* out, size_t n)>;

// The end of the ELF image in a file of `file_size` bytes: the largest of the
// end of the ELF header, of the program header table, of every segment's
// bytes in the file (p_offset + p_filesz), of the section header table and
// of every section's bytes in the file (not SHT_NOBITS). nullopt, with a
// short English reason in *why, when the file is not a 64-bit
// little-endian ELF file, uses extended numbering (PN_XNUM, e_shnum 0 with
// a table), has tables of a foreign entry size, or names any byte past
// `file_size`. Reads only through `read_at`, at most a few hundred entries.
std::optional<uint64_t> elf_image_end(const ReadAt& read_at, uint64_t file_size, std::string* why = nullptr);

}  // namespace vexa::play

#endif
