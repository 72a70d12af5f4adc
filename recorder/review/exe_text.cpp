#include "exe_text.h"

#include <iconv.h>

#include <cerrno>

namespace vexa::exe {
namespace {

// The names glibc's iconv knows the encodings by.
constexpr const char* kGbkName = "CP936";
constexpr const char* kUtf8Name = "UTF-8";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// One iconv conversion descriptor, closed on destruction. A system without
// the GBK tables (a stripped or static C library) gives an invalid one.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (valid())
            iconv_close(cd_);
    }
    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // iconv(3) as it is, with the pointer types it wants.
    size_t convert(const char*& in, size_t& in_left, char*& out, size_t& out_left) {
        return iconv(cd_, const_cast<char**>(&in), &in_left, &out, &out_left);
    }

private:
    iconv_t cd_;
};

// Length of the UTF-8 sequence its lead byte announces; 0 for a byte that
// cannot start one.
size_t utf8_length(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// Converts character by character, so the character boundaries of the GBK
// bytes are known without decoding them again. Calls `take(bytes, count)`
// with the GBK form of each character; false when a character is not valid
// UTF-8 or has no GBK form.
template <typename Take>
bool each_gbk_character(std::string_view utf8, Take take) {
    Converter converter(kGbkName, kUtf8Name);
    if (!converter.valid())
        return false;
    size_t i = 0;
    while (i < utf8.size()) {
        const size_t length = utf8_length(static_cast<unsigned char>(utf8[i]));
        if (length == 0 || length > utf8.size() - i)
            return false;
        if (utf8[i] == '\0')
            return false;
        const char* in = utf8.data() + i;
        size_t in_left = length;
        char buffer[8];
        char* out = buffer;
        size_t out_left = sizeof buffer;
        // A nonzero count means a lossy substitute was written: refuse it too.
        if (converter.convert(in, in_left, out, out_left) != 0 || in_left != 0)
            return false;
        take(buffer, sizeof buffer - out_left);
        i += length;
    }
    return true;
}

}  // namespace

std::optional<std::string> to_gbk(std::string_view utf8, size_t max_bytes) {
    std::string gbk;
    bool full = false;
    const bool ok = each_gbk_character(utf8, [&](const char* bytes, size_t count) {
        if (full || gbk.size() + count > max_bytes) {
            full = true;  // keep checking the rest, but add nothing more
            return;
        }
        gbk.append(bytes, count);
    });
    if (!ok)
        return std::nullopt;
    return gbk;
}

std::optional<std::string> password_to_gbk(std::string_view utf8, std::string* why) {
    std::string gbk;
    size_t characters = 0;
    const bool ok = each_gbk_character(utf8, [&](const char* bytes, size_t count) {
        ++characters;
        gbk.append(bytes, count);
    });
    if (!ok) {
        if (why)
            *why = "password has a character that cannot be stored";
        return std::nullopt;
    }
    if (characters > kPasswordMaxChars) {
        if (why)
            *why = "password longer than 8 characters";
        return std::nullopt;
    }
    return gbk;
}

std::string from_gbk(std::string_view gbk) {
    Converter converter(kUtf8Name, kGbkName);
    std::string utf8;
    if (!converter.valid()) {
        // Without the tables, keep what is plainly ASCII.
        for (const char c : gbk)
            if (static_cast<unsigned char>(c) < 0x80)
                utf8 += c;
            else
                utf8.append(kReplacement);
        return utf8;
    }
    const char* in = gbk.data();
    size_t in_left = gbk.size();
    char buffer[256];
    while (in_left > 0) {
        char* out = buffer;
        size_t out_left = sizeof buffer;
        const size_t result = converter.convert(in, in_left, out, out_left);
        utf8.append(buffer, sizeof buffer - out_left);
        if (result != static_cast<size_t>(-1))
            continue;
        if (errno == E2BIG)
            continue;
        // EILSEQ (a byte that starts no character) or EINVAL (a character
        // cut off by the end): replace one byte and go on after it.
        utf8.append(kReplacement);
        ++in;
        --in_left;
    }
    return utf8;
}

}  // namespace vexa::exe
