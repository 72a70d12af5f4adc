// Saving a stretch of the take file as a PCM WAV file: a 44-byte header (the
// fields below persist in every saved file; do not change their layout)
// followed by the take's bytes from `start` up to `end`.
//
//   0 "RIFF" | 4 data size + 36 | 8 "WAVEfmt " | 16 16 | 20 format 1 (PCM)
//   22 channels | 24 rate | 28 byte rate | 32 block align | 34 bits
//   36 "data" | 40 data size | 44 data
//
// All integers little-endian. byte rate = bits * rate * channels / 8, block
// align = bits * channels / 8 (integer arithmetic).
#ifndef VEXA_CAPTURE_WAV_WRITER_H
#define VEXA_CAPTURE_WAV_WRITER_H

#include "fileio.h"
#include "take_sink.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vexa::capture {

struct WavFormat {
    int32_t rate = 8000;
    int32_t channels = 1;
    int32_t bits = 8;
};

std::array<unsigned char, 44> wav_header(const WavFormat& format, uint32_t data_bytes);

struct WavWriteResult {
    bool ok = false;
    bool cancelled = false;   // the progress callback asked to stop
    bool output_unopened = false;  // the output could not be created (no such folder, no permission)
    uint64_t data_bytes = 0;  // bytes of take data in the file
    std::string error;        // one line, when not ok and not cancelled
};

// Told how far a save is: `done` of `total` take bytes copied. Returning
// false cancels the save.
using WavProgress = std::function<bool(uint64_t done, uint64_t total)>;

// Writes `out_path` from take bytes [start, end). The file is written under
// a temporary name next to it, synced, and renamed over `out_path` only when
// complete, so an existing file is replaced, never appended to, and a
// failure or a cancel leaves nothing behind and the old file as it was.
// When the take ends before `end`, the header describes the bytes actually
// copied. Fails with a reason when the take cannot be read, a write fails,
// or the stretch does not fit a WAV file.
//
// With Durability::kLater the file is renamed into place without waiting
// for the disk; the caller makes it durable (fileio::make_durable) before it
// lets go of the take.
//
// `progress`, when given, is called on the calling thread before the copy,
// every few megabytes and once all data is copied (before the final sync),
// with `total` the bytes the take holds of the stretch; returning false
// cancels. Blocks for as long as the copy and sync take: the window calls
// it on a worker thread.
WavWriteResult write_wav(const std::string& out_path, const WavFormat& format, const std::string& take_path,
                         uint64_t start, uint64_t end, const WavProgress& progress = {},
                         fileio::Durability durability = fileio::Durability::kSynced);

// A WAV file filled while recording, so the audio is written once, on the
// output's own disk, and survives the recorder being killed.
//
// create() makes it beside the output under the hidden name
//   <folder>/.<name>.recording-XXXXXX
// with a header whose sizes are still 0, and holds a lock on it for as long
// as this object has it open. Another recording into the same output is
// refused while one runs (the lock says so), so no take is ever replaced by
// a second one behind the user's back. While recording, checkpoint() brings
// the header up to date about once a second after syncing the data, so the
// file on disk is always a valid WAV of all but the last second or so; a
// recording that was killed or lost its power stays there under that name
// (find_unfinished_recordings lists them). finish() cuts the data to
// `data_bytes` (never past what the file holds), writes the final sizes,
// syncs it and renames it over the output.
class WavRecording final : public TakeSink {
public:
    WavRecording() = default;
    ~WavRecording() override;  // unfinished: the temporary file is removed
    WavRecording(const WavRecording&) = delete;
    WavRecording& operator=(const WavRecording&) = delete;

    // Returns false with a one-line reason in `error`: the output may not
    // be written (see fileio::resolve_output), another recording into it
    // is running, or the file cannot be created.
    bool create(const std::string& out_path, const WavFormat& format, std::string& error);
    // Where the audio is until finish() renames it.
    const std::string& temp_path() const { return file_.temp_path(); }
    // The file the recording will replace (a link's target, when the
    // output is a link).
    const std::string& target_path() const { return file_.target().path; }

    // Writer thread: appends PCM; returns the bytes written (fewer, errno
    // set, when a write fails; what was written stays).
    size_t append(const unsigned char* data, size_t bytes) override;
    // Writer thread: rewrites the header to describe `bytes` bytes of data
    // (whole frames), syncing the data to disk first when a second has
    // passed since it last did. Failures are left to the next append or
    // to finish() to report.
    void checkpoint(uint64_t bytes) override;

    // Call only once nothing appends any more. On failure the temporary
    // file is kept (its header describes the audio written) and the error
    // names it, so nothing recorded is lost.
    WavWriteResult finish(uint64_t data_bytes);

private:
    static constexpr std::chrono::milliseconds kSyncInterval{1000};

    fileio::ReplacementFile file_;
    WavFormat format_;
    std::chrono::steady_clock::time_point last_sync_{};  // writer thread
};

// The recordings in `folder` that were never finished (their recorder was
// killed or the machine went down), oldest first; recordings still running
// are left out.
std::vector<std::string> find_unfinished_recordings(const std::string& folder);

}  // namespace vexa::capture

#endif
