/*
 * Computes where the ELF image inside a longer file ends, as the largest end offset among the ELF
 * header, both header tables, and every segment and section that has bytes in the file. Each table
 * and entry is read through the caller's ReadAt callback. Every range is bounded against file_size
 * before it counts. The first inconsistency returns nullopt, with the reason written through fail.
 */
#include "elf_extent.h"

#include <elf.h>

#include <algorithm>
#include <cstring>

namespace vexa::play {

namespace {

// Largest table the stub accepts; a real program has a dozen or two entries.
constexpr uint64_t kMaxTableEntries = 4096;

// Writes the reason only when the caller asked for one. The bool result would let a caller return
// it directly, but elf_image_end ignores it and returns nullopt itself.
bool fail(std::string* why, const char* reason) {
    if (why) {
        *why = reason;
    }
    return false;
}

// offset + size when that range lies inside the file (no overflow).
std::optional<uint64_t> range_end(uint64_t offset, uint64_t size, uint64_t file_size) {
    // offset is first checked to lie within the file, and only then is size compared with
    // file_size - offset, so offset + size is never computed before it is known to fit. Example:
    // offset 100, size 50, file 120 gives 50 > 20, so nullopt; offset 100, size 20 gives 120, a
    // range ending exactly at the file's end.
    if (offset > file_size || size > file_size - offset) {
        return std::nullopt;
    }
    return offset + size;
}

}  // namespace

std::optional<uint64_t> elf_image_end(const ReadAt& read_at, uint64_t file_size, std::string* why) {
    Elf64_Ehdr eh{};
    if (file_size < sizeof eh || !read_at(0, &eh, sizeof eh)) {
        fail(why, "shorter than an ELF header");
        return std::nullopt;
    }
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0) {
        fail(why, "not an ELF file");
        return std::nullopt;
    }
    if (eh.e_ident[EI_CLASS] != ELFCLASS64 || eh.e_ident[EI_DATA] != ELFDATA2LSB) {
        fail(why, "not a 64-bit little-endian ELF file");
        return std::nullopt;
    }
    if (eh.e_ehsize < sizeof eh) {
        fail(why, "ELF header size too small");
        return std::nullopt;
    }
    // The running maximum starts at the end of the ELF header itself, so a file with no tables
    // ends after e_ehsize bytes.
    uint64_t end = eh.e_ehsize;
    if (end > file_size) {
        fail(why, "ELF header past the end of the file");
        return std::nullopt;
    }

    // PN_XNUM means the real count is kept in section header zero, which this function does not
    // follow.
    if (eh.e_phnum == PN_XNUM) {
        fail(why, "extended program header numbering");
        return std::nullopt;
    }
    if (eh.e_phnum > 0) {
        if (eh.e_phentsize != sizeof(Elf64_Phdr) || eh.e_phnum > kMaxTableEntries) {
            fail(why, "program header table of a foreign shape");
            return std::nullopt;
        }
        // The product cannot overflow, because e_phnum is at most 4096 here and each entry is 56
        // bytes.
        const auto table_end = range_end(eh.e_phoff, uint64_t{eh.e_phnum} * sizeof(Elf64_Phdr), file_size);
        if (!table_end) {
            fail(why, "program header table past the end of the file");
            return std::nullopt;
        }
        end = std::max(end, *table_end);
        for (uint64_t i = 0; i < eh.e_phnum; ++i) {
            Elf64_Phdr ph{};
            // e_phoff + i * 56 stays inside the table range checked above, so this offset cannot
            // overflow either.
            if (!read_at(eh.e_phoff + i * sizeof ph, &ph, sizeof ph)) {
                fail(why, "program header unreadable");
                return std::nullopt;
            }
            const auto segment_end = range_end(ph.p_offset, ph.p_filesz, file_size);
            if (!segment_end) {
                fail(why, "segment past the end of the file");
                return std::nullopt;
            }
            end = std::max(end, *segment_end);
        }
    }

    // A zero count with a nonzero table offset is how extended numbering stores the real count in
    // section zero. That layout is refused rather than followed.
    if (eh.e_shnum == 0 && eh.e_shoff != 0) {
        fail(why, "extended section numbering");
        return std::nullopt;
    }
    if (eh.e_shnum > 0) {
        if (eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum > kMaxTableEntries) {
            fail(why, "section header table of a foreign shape");
            return std::nullopt;
        }
        const auto table_end = range_end(eh.e_shoff, uint64_t{eh.e_shnum} * sizeof(Elf64_Shdr), file_size);
        if (!table_end) {
            fail(why, "section header table past the end of the file");
            return std::nullopt;
        }
        end = std::max(end, *table_end);
        for (uint64_t i = 0; i < eh.e_shnum; ++i) {
            Elf64_Shdr sh{};
            if (!read_at(eh.e_shoff + i * sizeof sh, &sh, sizeof sh)) {
                fail(why, "section header unreadable");
                return std::nullopt;
            }
            // SHT_NOBITS sections take no bytes in the file and SHT_NULL entries describe nothing,
            // so their offset and size are neither checked nor counted.
            if (sh.sh_type == SHT_NOBITS || sh.sh_type == SHT_NULL) {
                continue;
            }
            const auto section_end = range_end(sh.sh_offset, sh.sh_size, file_size);
            if (!section_end) {
                fail(why, "section past the end of the file");
                return std::nullopt;
            }
            end = std::max(end, *section_end);
        }
    }
    return end;
}

}  // namespace vexa::play
