// display_cpu_bench [--seconds N] [--hidden]: records N seconds (default 60)
// through the main window, offscreen, at 44100 Hz 16-bit stereo from the
// monitor of a private sound server's null sink while a 1 kHz tone plays
// into it, and prints what the whole program cost: CPU time (user + system,
// all its threads) over the recording as a share of one core, the buffers
// captured, the frames the live display drew and the buffers it had no
// ring slot for. With --hidden the window goes to the notification area
// right after Record, so the display draws nothing; the difference between
// the two runs is what the live display costs.
//
// The sound server runs in its own process and is not counted.
#include "controls.h"
#include "input_mixer.h"
#include "recorder_dlg.h"
#include "resources.h"
#include "session.h"
#include "test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QTabBar>
#include <QTabWidget>
#include <QSystemTrayIcon>
#include <QtTest>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using vexa::app::CRecorderDlg;
using vexa::ui::find_control;
namespace capture = vexa::capture;
namespace stest = vexa::sound::test;

double cpu_seconds() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

bool fail(const char* what) {
    std::fprintf(stderr, "display_cpu_bench: %s\n", what);
    return false;
}

bool choose_monitor(CRecorderDlg& window) {
    auto* list = find_control<QComboBox>(&window, 1021);
    int wanted = -1;
    for (const auto& record : capture::g_sources) {
        if (record.entry.server_name == "spk.monitor") wanted = list->findText(QString::fromStdString(record.name));
    }
    if (wanted < 0) return fail("no spk.monitor source");
    list->setFocus();
    for (int guard = 0; list->currentIndex() != wanted && guard < 20; ++guard)
        QTest::keyClick(list, list->currentIndex() < wanted ? Qt::Key_Down : Qt::Key_Up);
    return list->currentIndex() == wanted || fail("could not choose spk.monitor");
}

// The audio EXE tab at its default 128 kbit/s records 44100 Hz 16-bit,
// stereo from a stereo source.
bool choose_format(CRecorderDlg& window) {
    auto* tabs = find_control<QTabWidget>(&window, 1034);
    if (tabs == nullptr) return fail("no tabs");
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(1).center());
    return tabs->currentIndex() == 1 || fail("audio EXE tab not chosen");
}

int run(int seconds, bool hidden) {
    if (hidden) qputenv("VEXA_ASSUME_TRAY", "1");
    CRecorderDlg window;
    if (!window.start_up()) return 1;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) return 1;
    if (!choose_monitor(window) || !choose_format(window)) return 1;

    const std::string tone = QDir::tempPath().toStdString() + "/display-cpu-tone.wav";
    stest::write_tone_wav(tone, 44100, 1000.0, seconds + 10.0, 0.5);
    QProcess player;
    player.start(QStringLiteral("paplay"), {QStringLiteral("--device=spk"), QString::fromStdString(tone)});
    if (!player.waitForStarted(5000)) return fail("paplay did not start"), 1;
    QTest::qWait(500);
    if (player.state() != QProcess::Running) {
        std::fprintf(stderr, "%s", player.readAllStandardError().constData());
        return fail("paplay ended"), 1;
    }

    QTest::mouseClick(find_control<QAbstractButton>(&window, 1008), Qt::LeftButton);
    if (!QTest::qWaitFor([] { return capture::g_recording.load(); }, 5000)) return fail("recording did not start"), 1;
    if (hidden) {
        QTest::mouseClick(find_control<QAbstractButton>(&window, 1019), Qt::LeftButton);
        if (window.isVisible()) return fail("the window did not hide"), 1;
    }
    const double cpu_start = cpu_seconds();
    const auto wall_start = std::chrono::steady_clock::now();
    QTest::qWait(seconds * 1000);
    const double cpu = cpu_seconds() - cpu_start;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    const uint64_t captured = capture::g_capturedBytes.load();
    const uint64_t skipped = capture::g_ringSkipped.load();
    const uint64_t drawn = window.live_display().frames_drawn();
    const int32_t buffer = capture::g_bufferSize;
    const bool played_throughout = player.state() == QProcess::Running;

    if (hidden) emit window.tray_icon()->activated(QSystemTrayIcon::DoubleClick);
    QTest::mouseClick(find_control<QAbstractButton>(&window, 1010), Qt::LeftButton);
    (void)QTest::qWaitFor([&] { return window.review_window() != nullptr; }, 10000);
    player.kill();
    player.waitForFinished(2000);
    std::remove(tone.c_str());

    std::printf("format %d Hz %d-bit %d channels; tone %s\n", capture::g_sampleRate, capture::g_bitsPerSample,
                capture::g_channels, played_throughout ? "playing throughout" : "stopped early");
    std::printf("display %s: %.1f s recorded, cpu %.2f s = %.2f%% of one core; buffers %llu of %d bytes, "
                "frames drawn %llu, ring slots lost %llu\n",
                hidden ? "hidden" : "shown", wall, cpu, 100.0 * cpu / wall,
                static_cast<unsigned long long>(captured / static_cast<uint64_t>(buffer)), buffer,
                static_cast<unsigned long long>(drawn), static_cast<unsigned long long>(skipped));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 60;
    bool hidden = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--hidden") == 0) {
            hidden = true;
        } else {
            std::fprintf(stderr, "usage: display_cpu_bench [--seconds N] [--hidden]\n");
            return 2;
        }
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    stest::PrivateWorld world;
    if (const std::string failure = world.start("display-cpu-bench"); !failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 2;
    }
    int status = 0;
    {
        QApplication app(argc, argv);
        vexa::res::init_resources();
        vexa::ui::apply_application_look();
        status = run(seconds, hidden);
    }
    return status;
}
