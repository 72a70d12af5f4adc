#include "wav_file.h"

#include "progress.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <vector>

namespace pcmchange {

namespace {

namespace fileio = vexa::fileio;

std::string errno_text(int err) { return std::strerror(err); }

// libsndfile's messages end with a full stop and may hold line breaks; the
// tool reports every error on one line.
std::string tidy(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
    return text;
}

// A major or sub format for the user: our own words for the encodings WAV
// files commonly hold, libsndfile's name for the rest.
std::string format_name(int format) {
    switch (format) {
        case SF_FORMAT_PCM_S8: return "8-bit signed PCM";
        case SF_FORMAT_PCM_24: return "24-bit PCM";
        case SF_FORMAT_PCM_32: return "32-bit PCM";
        case SF_FORMAT_FLOAT: return "32-bit float";
        case SF_FORMAT_DOUBLE: return "64-bit float";
        case SF_FORMAT_ULAW: return "u-law";
        case SF_FORMAT_ALAW: return "A-law";
        default: break;
    }
    SF_FORMAT_INFO info{};
    info.format = format;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || info.name == nullptr)
        return "format " + std::to_string(format);
    return info.name;
}

// The largest data a WAV file can describe: its RIFF size field counts the
// file less 8 bytes in 32 bits, and the header before the data takes at
// most this much (libsndfile writes 44 bytes for PCM, 80 for EXTENSIBLE).
constexpr int64_t kWavSizeLimit = 0xffffffffLL + 8;
constexpr int64_t kWavHeaderAllowance = 1024;
constexpr int64_t kWavDataLimit = kWavSizeLimit - kWavHeaderAllowance;

extern "C" void remove_temporaries_and_die(int sig) {
    fileio::remove_registered_temporaries();
    // SA_RESETHAND restored the default action; the raised signal is
    // delivered once this handler returns and ends the process.
    ::raise(sig);
}

// ---------------------------------------------------------------- header facts

// What a WAV header says, read straight from the file, for the cases where
// libsndfile either refuses the file with a message that explains nothing
// or hides a value the user needs (the data length the header declares).
// Values are those of the file on disk (they persist in every WAV file).
struct HeaderFacts {
    int format_tag = 0;  // 1 PCM, 3 float, ...; for WAVE_FORMAT_EXTENSIBLE its sub-format
    int channels = 0;
    int rate = 0;
    int bits = 0;
    std::optional<int64_t> data_bytes;  // as declared; none when unknown (0 or 0xffffffff)
};

constexpr int kFormatFloat = 3;
constexpr int kFormatExtensible = 0xfffe;

uint32_t le32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Reads the RIFF (or RF64) chunks up to the data chunk from the first 64 KiB
// of a regular file, without moving the descriptor's offset. Nothing for
// anything else (a pipe cannot be read twice) or a header it cannot follow.
std::optional<HeaderFacts> read_header_facts(int fd) {
    std::vector<unsigned char> head(64 * 1024);
    const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
    if (got < 12) return std::nullopt;
    const auto size = static_cast<std::size_t>(got);
    const bool rf64 = std::memcmp(head.data(), "RF64", 4) == 0;
    if ((!rf64 && std::memcmp(head.data(), "RIFF", 4) != 0) || std::memcmp(head.data() + 8, "WAVE", 4) != 0)
        return std::nullopt;
    HeaderFacts facts;
    bool have_format = false;
    std::optional<int64_t> ds64_data;
    for (std::size_t at = 12; at + 8 <= size;) {
        const unsigned char* chunk = head.data() + at;
        const uint32_t length = le32(chunk + 4);
        const unsigned char* body = chunk + 8;
        const std::size_t available = size - at - 8;
        if (std::memcmp(chunk, "ds64", 4) == 0 && available >= 16) {
            ds64_data = static_cast<int64_t>(le32(body + 8) | static_cast<uint64_t>(le32(body + 12)) << 32);
        } else if (std::memcmp(chunk, "fmt ", 4) == 0 && available >= 16 && length >= 16) {
            facts.format_tag = le16(body);
            facts.channels = le16(body + 2);
            facts.rate = static_cast<int>(std::min<uint32_t>(le32(body + 4), INT_MAX));
            facts.bits = le16(body + 14);
            if (facts.format_tag == kFormatExtensible && length >= 40 && available >= 40)
                facts.format_tag = le16(body + 24);  // the sub-format GUID starts with the tag
            have_format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (rf64 && length == 0xffffffffu) {
                facts.data_bytes = ds64_data;
            } else if (length != 0 && length != 0xffffffffu) {
                facts.data_bytes = length;
            }
            break;
        }
        at += 8 + static_cast<std::size_t>(length) + (length & 1);
    }
    if (!have_format) return std::nullopt;
    return facts;
}

// Why libsndfile refused a file, in the user's terms, from the header's own
// values where they explain it.
std::string refusal_reason(int sf_code, const std::optional<HeaderFacts>& facts) {
    if (facts) {
        if (facts->rate == 0) return "not a valid WAV file: its header gives a sample rate of 0 Hz";
        if (facts->channels == 0) return "not a valid WAV file: its header gives 0 channels";
        if (facts->format_tag == kFormatFloat)
            return "unsupported sample format: " + std::to_string(facts->bits) +
                   "-bit float; only 8-bit unsigned or 16-bit PCM is supported";
    }
    if (sf_code == SF_ERR_UNRECOGNISED_FORMAT) return "not a WAV file";
    if (sf_code == SF_ERR_UNSUPPORTED_ENCODING)
        return "unsupported sample format; only 8-bit unsigned or 16-bit PCM is supported";
    // libsndfile's other codes are its own internals ("Unspecified internal
    // error", "SF_INFO struct incomplete"): say what they mean for the user.
    return "not a valid WAV file: its header is damaged or describes data this tool cannot read"
           " (8-bit unsigned or 16-bit PCM)";
}

}  // namespace

void SndfileCloser::operator()(SNDFILE* file) const { sf_close(file); }

// ---------------------------------------------------------------- reading

WavReader::WavReader(const std::string& path) : path_(path) {
    fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd_) throw FileError(path + ": cannot open: " + errno_text(errno));
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0) throw FileError(path + ": cannot open: " + errno_text(errno));
    if (S_ISDIR(st.st_mode)) throw FileError(path + ": is a directory, not a WAV file");
    id_ = {st.st_dev, st.st_ino};

    const bool regular = S_ISREG(st.st_mode);
    const std::optional<HeaderFacts> facts = regular ? read_header_facts(fd_.get()) : std::nullopt;

    SF_INFO info{};
    file_.reset(sf_open_fd(fd_.get(), SFM_READ, &info, SF_FALSE));
    if (!file_) throw FileError(path + ": " + refusal_reason(sf_error(nullptr), facts));

    const int container = info.format & SF_FORMAT_TYPEMASK;
    if (container != SF_FORMAT_WAV && container != SF_FORMAT_WAVEX && container != SF_FORMAT_RF64)
        throw FileError(path + ": unsupported sample format: the file is " + format_name(container) +
                        ", not WAV");
    const int encoding = info.format & SF_FORMAT_SUBMASK;
    const bool big_endian = (info.format & SF_FORMAT_ENDMASK) == SF_ENDIAN_BIG;
    int bits = 0;
    if (encoding == SF_FORMAT_PCM_U8) bits = 8;
    if (encoding == SF_FORMAT_PCM_16 && !big_endian) bits = 16;
    if (bits == 0)
        throw FileError(path + ": unsupported sample format: " + format_name(encoding) +
                        (big_endian ? ", big-endian" : "") +
                        "; only 8-bit unsigned or 16-bit PCM is supported");
    if (info.channels < 1 || info.samplerate < 1 || info.frames < 0)
        throw FileError(path + ": not a valid WAV file: bad header values");

    format_ = {info.samplerate, info.channels, bits, container};
    frames_ = info.frames;
    // libsndfile gives a file's frames as far as its data really goes; the
    // header may have declared more (a copy or a recording cut short). A
    // pipe shows that only when it ends (see read).
    if (facts && facts->data_bytes) {
        const int64_t declared = *facts->data_bytes / format_.frame_bytes();
        if (declared > frames_) warn_short(declared, frames_);
    }
}

void WavReader::warn_short(int64_t declared, int64_t found) const {
    print_warning(path_ + ": warning: the header declares " + std::to_string(declared) +
                  " frames, the data holds " + std::to_string(found) + "; processing those " +
                  std::to_string(found));
}

std::size_t WavReader::read(std::span<unsigned char> buffer) {
    const auto frame_bytes = static_cast<std::size_t>(format_.frame_bytes());
    const int64_t frames = std::min<int64_t>(static_cast<int64_t>(buffer.size() / frame_bytes),
                                             frames_ - frames_read_);
    if (frames <= 0) return 0;
    const auto wanted = static_cast<sf_count_t>(frames) * static_cast<sf_count_t>(frame_bytes);
    const sf_count_t got = sf_read_raw(file_.get(), buffer.data(), wanted);
    if (got < 0 || (got != wanted && sf_error(file_.get()) != SF_ERR_NO_ERROR))
        throw FileError(path_ + ": read error: " + tidy(sf_strerror(file_.get())));
    // A stream that ends before its header said: keep the whole frames it
    // gave, and from now on it holds no more.
    const int64_t whole = static_cast<int64_t>(got) / static_cast<int64_t>(frame_bytes);
    frames_read_ += whole;
    if (got != wanted) {
        warn_short(frames_, frames_read_);
        frames_ = frames_read_;
    }
    return static_cast<std::size_t>(whole) * frame_bytes;
}

// ---------------------------------------------------------------- signals

void install_signal_handling() {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = remove_temporaries_and_die;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        sigaction(sig, &action, nullptr);
    }
    // A file-size limit then shows as a write failing with EFBIG, reported
    // like a full disk, instead of killing the process with the temporary
    // file left behind.
    ::signal(SIGXFSZ, SIG_IGN);
}

// ---------------------------------------------------------------- writing

WavWriter::WavWriter(const std::string& path, const WavFormat& format, int64_t expected_frames)
    : path_(path) {
    fileio::OutputTarget target;
    std::string error;
    if (!fileio::resolve_output(path, target, error)) throw FileError(error);
    if (!temp_.create(target, error)) throw FileError(error);

    // An output that may not fit a WAV file is written as RF64, which
    // libsndfile turns back into a WAV file at the end if it does fit after
    // all (a pipe that ended early). Everything else keeps the input's
    // container.
    const int64_t expected_bytes = std::max<int64_t>(expected_frames, 0) * format.frame_bytes();
    const bool large = expected_bytes > kWavDataLimit;
    container_ = large ? SF_FORMAT_RF64 : (format.container == SF_FORMAT_WAVEX ? SF_FORMAT_WAVEX : SF_FORMAT_WAV);
    data_limit_ = large ? std::numeric_limits<int64_t>::max() : kWavDataLimit;

    SF_INFO info{};
    info.samplerate = format.rate;
    info.channels = format.channels;
    info.format = container_ | (format.bits == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16);
    if (!sf_format_check(&info))
        throw FileError(path + ": cannot write this format: " + std::to_string(format.channels) +
                        " channels, " + std::to_string(format.bits) + " bits");
    file_.reset(sf_open_fd(temp_.fd(), SFM_WRITE, &info, SF_FALSE));
    if (!file_) throw FileError(path + ": write failed: " + tidy(sf_strerror(nullptr)));
    if (large) sf_command(file_.get(), SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
}

void WavWriter::write(std::span<const unsigned char> bytes) {
    if (bytes.empty()) return;
    const auto wanted = static_cast<sf_count_t>(bytes.size());
    // Never a header that disagrees with the data: a WAV file that would
    // pass 4 GiB fails here rather than getting sizes that wrapped around.
    if (wanted > data_limit_ - data_written_)
        throw FileError(path_ + ": write failed: the output outgrows the 4 GiB a WAV file can hold");
    errno = 0;
    // sf_write_raw takes a non-const pointer but only reads from it.
    const sf_count_t written = sf_write_raw(file_.get(), const_cast<unsigned char*>(bytes.data()), wanted);
    if (written != wanted) {
        const int err = errno;
        throw FileError(path_ + ": write failed: " +
                        (err != 0 ? errno_text(err) : tidy(sf_strerror(file_.get()))));
    }
    data_written_ += written;
}

void WavWriter::commit() {
    // sf_close writes the final chunk sizes into the header.
    errno = 0;
    const int closed = sf_close(file_.release());
    if (closed != SF_ERR_NO_ERROR) {
        const int err = errno;
        throw FileError(path_ + ": write failed: " + (err != 0 ? errno_text(err) : tidy(sf_error_number(closed))));
    }
    std::string error;
    if (!temp_.commit(error)) throw FileError(error);
}

// ---------------------------------------------------------------- identity

bool names_same_file(const std::string& path, const WavReader& reader) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && FileId{st.st_dev, st.st_ino} == reader.id()) return true;
    std::error_code path_error;
    std::error_code reader_error;
    const auto resolved = std::filesystem::weakly_canonical(path, path_error);
    const auto reader_resolved = std::filesystem::weakly_canonical(reader.path(), reader_error);
    return !path_error && !reader_error && resolved == reader_resolved;
}

}  // namespace pcmchange
