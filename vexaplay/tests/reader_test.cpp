// The stub's reader in-process: where the stub ends, what each kind of
// damage to a file is reported as, the MP3 decoding, and fuzzing of all of
// it with cut and bit-flipped files (run under ASan/UBSan in the sanitizer
// build: every variant must end in a clean failure or a clean decode).
#include "audio_exe_reader.h"
#include "elf_extent.h"
#include "exe_builder.h"
#include "exe_crc.h"

#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <random>

namespace vexa::play {
namespace {

using test::Bytes;

// Opens only the first `length` bytes through a span, so cut files are tested without copying
// them.
OpenResult open_bytes(const Bytes& file, size_t length) {
    return open_audio_exe(MemorySource(std::span<const uint8_t>(file.data(), length)));
}
OpenResult open_bytes(const Bytes& file) { return open_bytes(file, file.size()); }

// Runs elf_image_end with a reader callback over the whole buffer. On refusal, `why` receives the
// reason.
std::optional<uint64_t> image_end(const Bytes& file, std::string* why = nullptr) {
    MemorySource source(file);
    return elf_image_end([&](uint64_t at, void* out, size_t n) { return source.read_at(at, out, n); },
                         file.size(), why);
}

// A short tone keeps the thousands of fuzzed decodes quick.
const test::ToneMp3 kShortTone{0.3, 1000.0, 44100, 2, 128};

TEST(StubExtent, TheBuiltStubEndsExactlyAtItsLastByte) {
    const Bytes stub = test::stub_bytes();
    ASSERT_GT(stub.size(), 0u);
    EXPECT_LE(stub.size(), 7u * 82020u);
    std::string why;
    // The image end worked out from the ELF headers must equal the byte count, since that is where
    // the recording's header begins.
    EXPECT_EQ(image_end(stub, &why), stub.size()) << why;
    // Whatever follows the image does not move its end.
    Bytes longer = stub;
    // 5000 bytes of 0xAB appended after the image.
    longer.resize(stub.size() + 5000, 0xAB);
    EXPECT_EQ(image_end(longer), stub.size());
}

// Each case damages one field of the stub's ELF header. The refusal must also come with a
// non-empty reason.
TEST(StubExtent, ImpossibleElfHeadersAreRefused) {
    const Bytes stub = test::stub_bytes();
    struct Case {
        const char* name;
        std::function<void(Elf64_Ehdr&)> damage;
    };
    const Case cases[] = {
        {"magic", [](Elf64_Ehdr& e) { e.e_ident[1] = 'X'; }},
        {"32-bit class", [](Elf64_Ehdr& e) { e.e_ident[EI_CLASS] = ELFCLASS32; }},
        {"big-endian", [](Elf64_Ehdr& e) { e.e_ident[EI_DATA] = ELFDATA2MSB; }},
        {"header size", [](Elf64_Ehdr& e) { e.e_ehsize = 10; }},
        {"program table past the end", [](Elf64_Ehdr& e) { e.e_phoff = ~uint64_t{0} - 8; }},
        {"program entry size", [](Elf64_Ehdr& e) { e.e_phentsize = 12; }},
        {"program count PN_XNUM", [](Elf64_Ehdr& e) { e.e_phnum = PN_XNUM; }},
        {"section table past the end", [](Elf64_Ehdr& e) { e.e_shoff = uint64_t{1} << 62; }},
        {"section entry size", [](Elf64_Ehdr& e) { e.e_shentsize = 65; }},
        {"extended section numbering", [](Elf64_Ehdr& e) { e.e_shnum = 0; }},
        {"too many sections", [](Elf64_Ehdr& e) { e.e_shnum = 60000; }},
    };
    for (const Case& c : cases) {
        Bytes damaged = stub;
        Elf64_Ehdr header;
        // The header is copied out, edited and copied back with memcpy, so the byte vector is
        // never accessed through an Elf64_Ehdr pointer.
        std::memcpy(&header, damaged.data(), sizeof header);
        c.damage(header);
        std::memcpy(damaged.data(), &header, sizeof header);
        std::string why;
        EXPECT_FALSE(image_end(damaged, &why).has_value()) << c.name;
        EXPECT_FALSE(why.empty()) << c.name;
    }
    // A segment or a section whose bytes lie past the end of the file.
    Elf64_Ehdr header;
    std::memcpy(&header, stub.data(), sizeof header);
    {
        Bytes damaged = stub;
        Elf64_Phdr ph;
        std::memcpy(&ph, damaged.data() + header.e_phoff, sizeof ph);
        ph.p_filesz = ~uint64_t{0};
        std::memcpy(damaged.data() + header.e_phoff, &ph, sizeof ph);
        EXPECT_FALSE(image_end(damaged).has_value()) << "segment size";
    }
    {
        Bytes damaged = stub;
        // Section 1 becomes a PROGBITS section that starts 4 bytes before the end and is 8 bytes
        // long, so it ends 4 bytes past the file.
        const size_t at = header.e_shoff + sizeof(Elf64_Shdr);  // section 1
        Elf64_Shdr sh;
        std::memcpy(&sh, damaged.data() + at, sizeof sh);
        sh.sh_type = SHT_PROGBITS;
        sh.sh_offset = damaged.size() - 4;
        sh.sh_size = 8;
        std::memcpy(damaged.data() + at, &sh, sizeof sh);
        EXPECT_FALSE(image_end(damaged).has_value()) << "section past the end";
    }
}

// A round trip: stub_size equals the stub's length, mp3 equals the unscrambled original, and the
// header equals the one deciphered directly from the file.
TEST(AudioExeReader, AWellMadeFileOpensWithItsHeaderAndDescrambledAudio) {
    const Bytes stub = test::stub_bytes();
    const Bytes& mp3 = test::tone_mp3();
    test::ExeSettings settings;
    settings.password_on = true;
    settings.password_utf8 = "密码ab";
    settings.variable_speed = true;
    const Bytes file = test::build_audio_exe(stub, mp3, settings);
    const OpenResult opened = open_bytes(file);
    ASSERT_TRUE(opened.exe.has_value()) << static_cast<int>(opened.failure.problem) << opened.failure.detail;
    EXPECT_EQ(opened.exe->stub_size, stub.size());
    EXPECT_EQ(opened.exe->mp3, mp3);
    EXPECT_EQ(opened.exe->header, test::get_header(file, stub.size()));
    // A prefix of the password and the empty string must both fail to match.
    EXPECT_TRUE(password_matches(opened.exe->header, "密码ab"));
    EXPECT_FALSE(password_matches(opened.exe->header, "密码a"));
    EXPECT_FALSE(password_matches(opened.exe->header, ""));

    // Bytes after the audio are ignored.
    Bytes longer = file;
    // Stretched by 100 bytes of 0x55 past the audio.
    longer.resize(file.size() + 100, 0x55);
    EXPECT_TRUE(open_bytes(longer).exe.has_value());
}

// Each damage must map to exactly its own Problem. By length, a file ending before the stub is
// damaged_player, one ending exactly at it is alone, and one short of header or audio is
// truncated.
TEST(AudioExeReader, EachKindOfDamageIsReportedAsItself) {
    const Bytes stub = test::stub_bytes();
    const size_t s = stub.size();
    const Bytes file = test::build_audio_exe(stub, test::tone_mp3());
    const exe::ExeHeader header = test::get_header(file, s);
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        Problem expected;
    };
    const Case cases[] = {
        {"the stub alone", [&] { return stub; }, Problem::alone},
        {"cut inside the header", [&] { return Bytes(file.begin(), file.begin() + s + 100); }, Problem::truncated},
        {"cut inside the audio", [&] { return Bytes(file.begin(), file.end() - 1); }, Problem::truncated},
        {"cut inside the stub", [&] { return Bytes(file.begin(), file.begin() + s - 1); }, Problem::damaged_player},
        {"a flipped byte in the audio",
         [&] {
             Bytes b = file;
             // A byte 700 from the end, inside the audio, which the audio checksum catches.
             b[b.size() - 700] ^= 0x10;
             return b;
         },
         Problem::audio_checksum},
        {"a flipped byte in the stub's code",
         [&] {
             Bytes b = file;
             // A flip in the middle of the stub must give stub_checksum, not damaged_player.
             b[s / 2] ^= 0x01;
             return b;
         },
         Problem::stub_checksum},
        {"a flipped byte in the header's marker block",
         [&] {
             Bytes b = file;
             // The high bit of the header's first stored byte, flipped while the header is still
             // enciphered.
             b[s] ^= 0x80;
             return b;
         },
         Problem::damaged_header},
        {"an audio length beyond the file",
         [&] {
             Bytes b = file;
             exe::ExeHeader h = header;
             // A length one byte more than the file holds must be reported as truncated, not as a
             // checksum failure.
             h.audio_length += 1;
             test::put_header(b, s, h);
             return b;
         },
         Problem::truncated},
        {"an audio length of 4 GiB - 1",
         [&] {
             Bytes b = file;
             exe::ExeHeader h = header;
             // The largest 32-bit length must still come out as truncated when added to the stub
             // and header sizes.
             h.audio_length = 0xFFFFFFFFu;
             test::put_header(b, s, h);
             return b;
         },
         Problem::truncated},
        {"a provisional audio checksum",
         [&] {
             Bytes b = file;
             // The header is replaced with exe::make_provisional's version of the same header; the
             // audio, still intact, must fail its checksum check.
             test::put_header(b, s, exe::make_provisional(header));
             return b;
         },
         Problem::audio_checksum},
        {"a stub checksum of another stub",
         [&] {
             Bytes b = file;
             exe::ExeHeader h = header;
             // The stub bytes are intact, but the header names another checksum.
             h.stub_checksum ^= 1;
             test::put_header(b, s, h);
             return b;
         },
         Problem::stub_checksum},
    };
    for (const Case& c : cases) {
        const Bytes damaged = c.make();
        const OpenResult opened = open_bytes(damaged);
        EXPECT_FALSE(opened.exe.has_value()) << c.name;
        EXPECT_EQ(opened.failure.problem, c.expected) << c.name << ": " << opened.failure.detail;
    }
}

// The decoded format must be the tone's rate and channels. The sink must receive the same format,
// be finished and count as many frames as the result reports.
TEST(Mp3Decoding, TheToneDecodesAtItsOwnRateAndChannels) {
    struct Case {
        test::ToneMp3 tone;
    };
    const Case cases[] = {
        {{1.0, 1000.0, 44100, 2, 128}},
        {{1.0, 1000.0, 22050, 1, 64}},
        {{1.0, 1000.0, 48000, 2, 192}},
    };
    for (const Case& c : cases) {
        CountingSink sink(true);
        const DecodeResult decoded = decode_mp3(test::tone_mp3(c.tone), sink);
        SCOPED_TRACE(c.tone.rate);
        EXPECT_FALSE(decoded.failure) << decoded.failure.detail;
        EXPECT_EQ(decoded.format, (PcmFormat{static_cast<uint32_t>(c.tone.rate), c.tone.channels}));
        EXPECT_EQ(sink.format, decoded.format);
        EXPECT_TRUE(sink.finished);
        EXPECT_EQ(sink.frames, decoded.frames);
        // Gapless: LAME's delay and padding are removed again.
        EXPECT_NEAR(static_cast<double>(decoded.frames), c.tone.seconds * c.tone.rate, 0.01 * c.tone.rate);
    }
}

TEST(Mp3Decoding, DataWithoutAudioIsNoAudioAndTheSinkNeverBegins) {
    // A fixed seed, so the noise is the same on every run.
    std::mt19937 random(7);
    Bytes noise(20000);
    for (auto& b : noise) {
        b = static_cast<uint8_t>(random());
    }
    // Empty data, zeros, a run of 0xFF and three lone bytes that begin a frame header: none
    // decodes. The sink's rate stays 0 and it is never finished.
    const Bytes cases[] = {Bytes{}, Bytes(10000, 0), Bytes(5000, 0xFF), Bytes{0xFF, 0xFB, 0x90}};
    for (const Bytes& data : cases) {
        CountingSink sink;
        const DecodeResult decoded = decode_mp3(data, sink);
        EXPECT_EQ(decoded.failure.problem, Problem::no_audio) << data.size();
        EXPECT_EQ(sink.format.rate, 0u);
        EXPECT_FALSE(sink.finished);
    }
    // Random bytes may hold things that look like frames: any clean end.
    CountingSink sink;
    const DecodeResult decoded = decode_mp3(noise, sink);
    EXPECT_TRUE(!decoded.failure || decoded.failure.problem == Problem::no_audio);
}

// Zeroes 400 bytes from offset 2000 inside the default tone. Decoding must skip past them and
// still deliver more than half the intact stream's frames.
TEST(Mp3Decoding, DamageInsideTheStreamIsSkipped) {
    Bytes mp3 = test::tone_mp3();
    CountingSink whole;
    decode_mp3(mp3, whole);
    for (size_t at = 2000; at < 2400; ++at) {
        mp3[at] = 0;
    }
    CountingSink damaged;
    const DecodeResult decoded = decode_mp3(mp3, damaged);
    EXPECT_FALSE(decoded.failure);
    EXPECT_GT(damaged.frames, whole.frames / 2);
}

// Every cut of a file is reported as what it is.
TEST(AudioExeFuzz, EveryCutOfAFileIsACleanFailure) {
    const Bytes stub = test::stub_bytes();
    const size_t s = stub.size();
    const Bytes file = test::build_audio_exe(stub, test::tone_mp3(kShortTone));
    int wrong = 0;
    // Every length from 0 up to one byte short of the whole file. Reporting stops after 11 wrong
    // results to keep the output short.
    for (size_t length = 0; length < file.size(); ++length) {
        const OpenResult opened = open_bytes(file, length);
        const Problem expected = length < s ? Problem::damaged_player : length == s ? Problem::alone : Problem::truncated;
        if (opened.exe.has_value() || opened.failure.problem != expected) {
            ADD_FAILURE() << "cut at " << length << " gave " << static_cast<int>(opened.failure.problem);
            if (++wrong > 10) {
                return;
            }
        }
    }
}

// Random bit flips in the stub, the header and the audio as they are in the
// file: each is caught by a check, or (a flip the checks cannot see, such as
// in the description) the file opens and decodes cleanly.
TEST(AudioExeFuzz, RandomBitFlipsEndCleanly) {
    const Bytes stub = test::stub_bytes();
    const size_t s = stub.size();
    const Bytes file = test::build_audio_exe(stub, test::tone_mp3(kShortTone));
    // A fixed seed makes the flipped variants the same on every run.
    std::mt19937_64 random(20261213);
    struct Region {
        const char* name;
        size_t begin, end;
    };
    // The region covering the first 4096 bytes puts more flips on the stub's ELF headers than the
    // whole-stub region alone would.
    const Region regions[] = {{"stub", 0, s},
                              {"stub's headers", 0, 4096},
                              {"header", s, s + exe::kHeaderSize},
                              {"audio", s + exe::kHeaderSize, file.size()}};
    int opened_count = 0;
    for (const Region& region : regions) {
        for (int variant = 0; variant < 1000; ++variant) {
            Bytes damaged = file;
            // One to four flips, each of a random bit at a random byte in the region; two flips of
            // the same bit cancel out.
            const int flips = 1 + static_cast<int>(random() % 4);
            for (int f = 0; f < flips; ++f) {
                const size_t at = region.begin + random() % (region.end - region.begin);
                damaged[at] ^= static_cast<uint8_t>(1u << (random() % 8));
            }
            const OpenResult opened = open_bytes(damaged);
            // exe must be present exactly when failure is empty.
            ASSERT_EQ(opened.exe.has_value(), !opened.failure) << region.name;
            if (opened.exe) {
                ++opened_count;
                CountingSink sink;
                const DecodeResult decoded = decode_mp3(opened.exe->mp3, sink);
                EXPECT_TRUE(!decoded.failure || decoded.failure.problem == Problem::no_audio) << region.name;
            }
        }
    }
    // The number of damaged variants that still opened is written to the test report.
    RecordProperty("opened", opened_count);
}

// Damaged audio whose checksum was made to match (as a writer with a fault
// would): the decoder meets the damage and must still end cleanly.
TEST(AudioExeFuzz, DamagedAudioWithAMatchingChecksumDecodesCleanly) {
    // Each variant's audio checksum is recomputed and the header rewritten, so every check passes
    // and only the decoder meets the damage.
    const Bytes stub = test::stub_bytes();
    const size_t s = stub.size();
    const Bytes file = test::build_audio_exe(stub, test::tone_mp3(kShortTone));
    const exe::ExeHeader header = test::get_header(file, s);
    const size_t audio_at = s + exe::kHeaderSize;
    std::mt19937_64 random(99);
    for (int variant = 0; variant < 1500; ++variant) {
        Bytes damaged = file;
        exe::ExeHeader h = header;
        // The three kinds take turns by variant number, 500 of each.
        const int kind = variant % 3;
        if (kind == 0) {  // bit flips
            const int flips = 1 + static_cast<int>(random() % 64);
            for (int f = 0; f < flips; ++f) {
                damaged[audio_at + random() % h.audio_length] ^= static_cast<uint8_t>(1u << (random() % 8));
            }
        } else if (kind == 1) {  // a shorter audio length, cut mid-frame
            // Any length from 0 to one below the original, with the file cut to match. A length of
            // 0 leaves no audio at all.
            h.audio_length = static_cast<uint32_t>(random() % header.audio_length);
            damaged.resize(audio_at + h.audio_length);
        } else {  // a run of random bytes
            const size_t at = audio_at + random() % h.audio_length;
            // A run of 1 to 600 bytes, clipped at the end of the file.
            const size_t n = std::min<size_t>(1 + random() % 600, damaged.size() - at);
            for (size_t i = 0; i < n; ++i) {
                damaged[at + i] = static_cast<uint8_t>(random());
            }
        }
        exe::Crc32Mpeg2 crc;
        // The CRC covers the h.audio_length bytes as they are after the damage.
        crc.update(damaged.data() + audio_at, h.audio_length);
        h.audio_checksum = crc.value();
        test::put_header(damaged, s, h);
        const OpenResult opened = open_bytes(damaged);
        // With both checksums right, every variant must open.
        ASSERT_TRUE(opened.exe.has_value()) << variant << ": " << opened.failure.detail;
        CountingSink sink;
        const DecodeResult decoded = decode_mp3(opened.exe->mp3, sink);
        EXPECT_TRUE(!decoded.failure || decoded.failure.problem == Problem::no_audio) << variant;
        // Never more audio than the undamaged stream could hold, with room
        // for resynced frames.
        EXPECT_LT(decoded.frames, 44100u * 2) << variant;
    }
}

}  // namespace
}  // namespace vexa::play
