#include "take_info.h"

#include "fileio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string_view>

namespace vexa::capture {

namespace {

using fileio::UniqueFd;

// The first line of the file (persists on disk).
constexpr std::string_view kMagic = "vexarecord-take 1";
constexpr size_t kMaxInfoBytes = 4096;

// The folder part of `path` ("." for a bare name).
std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A whole decimal number, optionally negative; nothing else on the line.
template <typename T>
bool parse_number(std::string_view text, T& value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

}  // namespace

bool is_valid(const TakeInfo& info) {
    return info.rate >= 300 && info.rate <= 48000 && (info.channels == 1 || info.channels == 2) &&
           (info.bits == 8 || info.bits == 16) && (info.mode == 0 || info.mode == 1);
}

bool write_take_info(const std::string& path, const TakeInfo& info) {
    if (!is_valid(info)) {
        errno = EINVAL;
        return false;
    }
    std::string text(kMagic);
    text.append("\nrate=").append(std::to_string(info.rate));
    text.append("\nchannels=").append(std::to_string(info.channels));
    text.append("\nbits=").append(std::to_string(info.bits));
    text.append("\nmode=").append(std::to_string(info.mode));
    text.append("\nstarted=").append(std::to_string(info.started));
    text.append("\n");

    // A fixed temporary name: the take folder is private and used by one
    // recorder at a time, and one left by a crash is simply replaced.
    // O_EXCL after the unlink: never written through a link put there.
    const std::string temp = path + ".new";
    ::unlink(temp.c_str());
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return false;
    auto fail = [&] {
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return false;
    };
    // 0600 whatever the umask: the description is the user's alone, like the take.
    if (::fchmod(fd.get(), 0600) != 0 || !fileio::write_all(fd.get(), text.data(), text.size()) ||
        ::fsync(fd.get()) != 0 || !fd.close() || ::rename(temp.c_str(), path.c_str()) != 0)
        return fail();
    // The rename itself reaches the disk with the folder.
    UniqueFd folder(::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) ::fsync(folder.get());
    return true;
}

std::optional<TakeInfo> read_take_info(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > kMaxInfoBytes)
        return std::nullopt;
    // One byte more than allowed tells a file that grew since fstat.
    std::string text(kMaxInfoBytes + 1, '\0');
    size_t have = 0;
    while (have < text.size()) {
        const ssize_t got = ::read(fd.get(), text.data() + have, text.size() - have);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        have += static_cast<size_t>(got);
    }
    if (have > kMaxInfoBytes) return std::nullopt;
    text.resize(have);

    // Every line ends with a newline: a file cut short is refused, not read
    // as a smaller number.
    std::string_view rest(text);
    auto next_line = [&rest](std::string_view& line) {
        const size_t end = rest.find('\n');
        if (end == std::string_view::npos) return false;
        line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        return true;
    };
    std::string_view line;
    if (!next_line(line) || line != kMagic) return std::nullopt;

    TakeInfo info;
    enum Seen : unsigned { kRate = 1, kChannels = 2, kBits = 4, kMode = 8, kStarted = 16, kAll = 31 };
    unsigned seen = 0;
    while (!rest.empty()) {
        if (!next_line(line)) return std::nullopt;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        auto field = [&](Seen bit, auto& target) {
            if ((seen & bit) != 0 || !parse_number(value, target)) return false;
            seen |= bit;
            return true;
        };
        bool good = true;
        if (key == "rate") {
            good = field(kRate, info.rate);
        } else if (key == "channels") {
            good = field(kChannels, info.channels);
        } else if (key == "bits") {
            good = field(kBits, info.bits);
        } else if (key == "mode") {
            good = field(kMode, info.mode);
        } else if (key == "started") {
            good = field(kStarted, info.started);
        }
        if (!good) return std::nullopt;
    }
    if (seen != kAll || !is_valid(info)) return std::nullopt;
    return info;
}

std::string info_path_for(const std::string& take_path) {
    constexpr std::string_view kTakeSuffix = ".dat";
    if (take_path.ends_with(kTakeSuffix)) return take_path.substr(0, take_path.size() - kTakeSuffix.size()) + ".inf";
    return take_path + ".inf";
}

}  // namespace vexa::capture
