// The review and save window driven as a user drives it, offscreen, against
// a private sound server: the level table of a take, the marker choices and
// the slider, saving the stretch as WAV (and what happens when that fails),
// giving the take up, and playing a stretch into the server's null sink,
// recorded back from its monitor. Saves a picture of each state under
// screenshots/.
#include "controls.h"
#include "fileio.h"
#include "myeditview.h"
#include "pulse_capture.h"
#include "record_save_dlg.h"
#include "resources.h"
#include "skin.h"
#include "take_file.h"
#include "take_info.h"
#include "modal_answers.h"
#include "window_actions.h"
#include "test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSlider>
#include <QTimer>
#include <QtTest>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

using vexa::review::CRecordSaveDlg;
using vexa::review::myeditview;
using vexa::review::ReviewTake;
using vexa::ui::find_control;
namespace stest = vexa::sound::test;

namespace {

using vexa::ui::testing::click;
using vexa::ui::testing::enabled;
using vexa::ui::testing::save_screenshot;

constexpr int kPlay = 1008;
constexpr int kPause = 1009;
constexpr int kStop = 1010;
constexpr int kSave = 1011;
constexpr int kReturn = 1012;
constexpr int kEdit = 1023;
constexpr int kStartChoice = 1024;
constexpr int kEndChoice = 1025;
constexpr int kSlider = 1006;
constexpr int kStatus = 1045;
constexpr int kView = 1044;

QString status_of(QWidget* window) { return find_control<QLabel>(window, kStatus)->text(); }

void tick(QWidget* window, int id) {
    auto* box = find_control<QCheckBox>(window, id);
    QVERIFY(box != nullptr);
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

// The modal dialogs the window opens are answered as soon as they open
// (modal_answers.h). Each test takes the texts it expects with
// take_said(); cleanup() fails on the rest.
QStringList& g_said = vexa::ui::testing::modal_answers().said;
QMessageBox::StandardButton& g_answer = vexa::ui::testing::modal_answers().answer;
QStringList& g_save_names = vexa::ui::testing::modal_answers().save_names;

QStringList take_said() {
    QStringList said = g_said;
    g_said.clear();
    return said;
}

std::vector<unsigned char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

uint32_t le32(const std::vector<unsigned char>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// A take of `seconds` of 16-bit stereo 44100 Hz noise (seeded), or of
// whatever `pcm` holds.
std::vector<unsigned char> noise_pcm(double seconds, unsigned seed = 7) {
    std::mt19937 random(seed);
    std::normal_distribution<double> normal(0.0, 6000.0);
    const size_t frames = static_cast<size_t>(seconds * 44100);
    std::vector<unsigned char> pcm(frames * 4);
    for (size_t i = 0; i < frames * 2; ++i) {
        const auto v = static_cast<int16_t>(std::clamp(normal(random), -32000.0, 32000.0));
        std::memcpy(pcm.data() + 2 * i, &v, 2);
    }
    return pcm;
}

class ReviewWindowTest : public QObject {
    Q_OBJECT

    // Puts `pcm` in the take folder as the take and opens the window on it,
    // shown, with its level table read.
    std::unique_ptr<CRecordSaveDlg> open_window(const std::vector<unsigned char>& pcm, int32_t rate = 44100,
                                                int32_t channels = 2, int32_t bits = 16, int32_t mode = 0) {
        std::ofstream(folder_.take_path(), std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(pcm.data()), static_cast<std::streamsize>(pcm.size()));
        ReviewTake take;
        take.path = folder_.take_path();
        take.rate = rate;
        take.channels = channels;
        take.bits = bits;
        take.mode = mode;
        take.bytes = pcm.size();
        auto window = std::make_unique<CRecordSaveDlg>(take, folder_);
        window->set_playback_sink("spk");
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
        if (!QTest::qWaitFor([&] { return !window->scanning(); }, 10000)) return nullptr;
        QTest::qWait(20);
        return window;
    }

    std::string out(const std::string& name) const { return home_ + "/" + name; }

private slots:
    void initTestCase() {
        vexa::res::init_resources();
        QVERIFY(vexa::ui::skin().load());  // as the main window does at start-up
        home_ = QDir::homePath().toStdString();
        QVERIFY(folder_.acquire(QDir::tempPath().toStdString()));
        answerer_.setInterval(20);
        connect(&answerer_, &QTimer::timeout, &vexa::ui::testing::answer_modal_dialogs);
        answerer_.start();
    }

    void init() {
        g_answer = QMessageBox::No;
        g_save_names.clear();
    }

    void cleanup() {
        const QStringList unexpected = take_said();
        QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.join(QStringLiteral(" | "))));
    }

    void showsTheTakeWithTheWholeSelection() {
        auto window = open_window(noise_pcm(3.0));
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("录音文件保存"));
        // 3 s of 44100 Hz 16-bit stereo: 3528-byte columns, 150 of them.
        myeditview* view = find_control<myeditview>(window.get(), kView);
        QVERIFY(view != nullptr);
        QCOMPARE(view->column_count(), 150);
        QCOMPARE(window->start_column(), 0);
        QCOMPARE(window->end_column(), 149);
        QCOMPARE(view->end_marker(), 149);
        QVERIFY(status_of(window.get()).contains(QStringLiteral("3.00秒")));
        // Every button names itself; the marker choices wait for Edit.
        for (int id : {kPlay, kPause, kStop, kSave, kReturn, kEdit})
            QVERIFY2(!find_control(window.get(), id)->accessibleName().isEmpty(), qPrintable(QString::number(id)));
        QCOMPARE(find_control(window.get(), kPlay)->toolTip(), QStringLiteral("播放声海录音机录音内容"));
        QVERIFY(!enabled(window.get(), kStartChoice));
        QVERIFY(!enabled(window.get(), kEndChoice));
        // Tab follows the layout: the buttons left to right, then the view
        // (the marker choices join in edit mode).
        QApplication::setActiveWindow(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        find_control(window.get(), kPlay)->setFocus();
        for (const int next : {kPause, kStop, kSave, kReturn, kEdit, kSlider, kView}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focus = QApplication::focusWidget();
            QVERIFY2(focus == find_control(window.get(), next) || find_control(window.get(), next)->isAncestorOf(focus),
                     qPrintable(QString::number(next)));
        }
        save_screenshot(window.get(), QStringLiteral("review-take"));
        // Escape asks before giving the take up; No keeps everything.
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QCOMPARE(take_said(), QStringList{QStringLiteral("声海录音机录音内容没有保存 是否放弃保存")});
        QVERIFY(window->isVisible());
        QVERIFY(std::filesystem::exists(folder_.take_path()));
    }

    void markerChoicesAndTheSliderMoveOneMarkerAtATime() {
        auto window = open_window(noise_pcm(4.0));  // 200 columns
        QVERIFY(window);
        auto* slider = find_control<QSlider>(window.get(), kSlider);
        auto* start_choice = find_control<QCheckBox>(window.get(), kStartChoice);
        auto* end_choice = find_control<QCheckBox>(window.get(), kEndChoice);
        click(window.get(), kEdit);
        QVERIFY(window->view()->edit_mode());
        QVERIFY(enabled(window.get(), kStartChoice));
        tick(window.get(), kStartChoice);
        QVERIFY(start_choice->isChecked());
        QCOMPARE(slider->minimum(), 0);
        QCOMPARE(slider->maximum(), 199 - 5);
        slider->setFocus();
        for (int i = 0; i < 50; ++i) QTest::keyClick(slider, Qt::Key_Right);
        QCOMPARE(window->start_column(), 50);
        QCOMPARE(window->view()->start_marker(), 50);
        QCOMPARE(status_of(window.get()), QStringLiteral("选择起点1.00秒 终点3.98"));
        // The end choice takes the slider over: within 5 columns of the start.
        tick(window.get(), kEndChoice);
        QVERIFY(!start_choice->isChecked());
        QVERIFY(end_choice->isChecked());
        QCOMPARE(slider->minimum(), 55);
        QCOMPARE(slider->maximum(), 199);
        QCOMPARE(slider->value(), 199);
        slider->setFocus();
        QTest::keyClick(slider, Qt::Key_Home);
        QCOMPARE(window->end_column(), 55);
        QCOMPARE(window->start_column(), 50);
        QCOMPARE(status_of(window.get()), QStringLiteral("选择起点1.00秒 终点1.10"));
        // A drag in the view reports with three decimals.
        myeditview* view = window->view();
        const int y = view->wave_height() / 2;
        const int x = 55 - view->scroll_position();
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, QPoint(x, y));
        QTest::mouseMove(view->viewport(), QPoint(x + 20, y));
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, QPoint(x + 20, y));
        QCOMPARE(window->end_column(), 75);
        QCOMPARE(status_of(window.get()), QStringLiteral("选择起点1.000秒 终点1.500"));
        save_screenshot(window.get(), QStringLiteral("review-edit"));
        // Leaving edit mode unchecks and disables both choices.
        click(window.get(), kEdit);
        QVERIFY(!window->view()->edit_mode());
        QVERIFY(!start_choice->isChecked() && !end_choice->isChecked());
        QVERIFY(!enabled(window.get(), kStartChoice));
    }

    void savesTheSelectedStretchAsWav_data() {
        QTest::addColumn<bool>("whole");
        QTest::newRow("whole take") << true;
        QTest::newRow("a stretch") << false;
    }

    void savesTheSelectedStretchAsWav() {
        QFETCH(bool, whole);
        const std::vector<unsigned char> pcm = noise_pcm(2.0);
        auto window = open_window(pcm);
        QVERIFY(window);
        if (!whole) {
            click(window.get(), kEdit);
            tick(window.get(), kStartChoice);
            auto* slider = find_control<QSlider>(window.get(), kSlider);
            slider->setFocus();
            for (int i = 0; i < 10; ++i) QTest::keyClick(slider, Qt::Key_Right);
            QCOMPARE(window->start_column(), 10);
        }
        // An old file of the chosen name is replaced, not appended to.
        const std::string path = out(whole ? "whole.wav" : "stretch.wav");
        std::ofstream(path) << "an older file";
        g_save_names = {QString::fromStdString(path)};
        g_answer = QMessageBox::Yes;  // replace it
        click(window.get(), kSave);
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 5000);
        const QStringList said = take_said();
        QCOMPARE(said.value(0), QStringLiteral("save dialog: 选择保存的WAVE文件"));
        QCOMPARE(window->outcome(), CRecordSaveDlg::Outcome::kSaved);
        QCOMPARE(window->result_text(), QStringLiteral("WAV录音停止，文件保存在%1").arg(QString::fromStdString(path)));
        // The stretch runs from the start column's offset up to the end
        // column's: columns 0 (or 10) to 99 of 100.
        const size_t start = whole ? 0 : 10 * 3528;
        const size_t end = 99 * 3528;
        const std::vector<unsigned char> wav = read_file(path);
        QCOMPARE(wav.size(), 44 + end - start);
        QCOMPARE(le32(wav, 4), static_cast<uint32_t>(end - start + 36));
        QCOMPARE(le32(wav, 24), 44100u);
        QCOMPARE(le32(wav, 40), static_cast<uint32_t>(end - start));
        QVERIFY(std::equal(wav.begin() + 44, wav.end(), pcm.begin() + static_cast<long>(start)));
        // The take is gone once the file is on disk, and its description
        // with it.
        CRecordSaveDlg::wait_for_saves_on_disk();
        QVERIFY(!std::filesystem::exists(folder_.take_path()));
        QVERIFY(folder_.kept_takes().empty());
        QVERIFY(std::filesystem::exists(path));
    }

    void aCancelledSaveOrAFailedOneKeepsTheTakeAndTheWindow() {
        const std::vector<unsigned char> pcm = noise_pcm(1.0);
        auto window = open_window(pcm);
        QVERIFY(window);
        // Cancelled dialog: nothing written.
        click(window.get(), kSave);
        QTRY_COMPARE_WITH_TIMEOUT(g_said.size(), 1, 3000);
        QCOMPARE(take_said(), QStringList{QStringLiteral("save dialog: 选择保存的WAVE文件")});
        QVERIFY(window->isVisible());
        // A folder that does not exist: "文件打开出错" and the dialog again.
        g_save_names = {QString::fromStdString(out("no-such-folder/a.WAV"))};
        click(window.get(), kSave);
        QTRY_COMPARE_WITH_TIMEOUT(g_said.size(), 3, 5000);
        QCOMPARE(take_said(), (QStringList{QStringLiteral("save dialog: 选择保存的WAVE文件"), QStringLiteral("文件打开出错"),
                                           QStringLiteral("save dialog: 选择保存的WAVE文件")}));
        QVERIFY(window->isVisible());
        QCOMPARE(read_file(folder_.take_path()), pcm);
        // A write that fails (the file-size limit): said, no broken file,
        // the old file of that name and the take survive.
        const std::string path = out("limited.wav");
        std::ofstream(path) << "keep me";
        struct rlimit old_limit {};
        ::getrlimit(RLIMIT_FSIZE, &old_limit);
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old_limit;
        small.rlim_cur = 64 * 1024;
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        g_save_names = {QString::fromStdString(path)};
        g_answer = QMessageBox::Yes;
        click(window.get(), kSave);
        QTRY_VERIFY_WITH_TIMEOUT(g_said.size() >= 3, 5000);  // the dialog, the overwrite question, the failure
        ::setrlimit(RLIMIT_FSIZE, &old_limit);
        const QStringList said = take_said();
        QVERIFY2(said.size() == 3 && said.last() == QStringLiteral("保存WAV文件出错，录音仍然保留，可以重新保存。"), qPrintable(said.join('|')));
        QVERIFY(window->isVisible());
        QCOMPARE(read_file(path), (std::vector<unsigned char>{'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
        QCOMPARE(read_file(folder_.take_path()), pcm);
        for (const auto& e : std::filesystem::directory_iterator(home_))
            QVERIFY2(e.path().filename().string().find("limited.wav.") == std::string::npos, e.path().c_str());
        // Return, Yes: given up.
        g_answer = QMessageBox::Yes;
        click(window.get(), kReturn);
        QCOMPARE(take_said(), QStringList{QStringLiteral("声海录音机录音内容没有保存 是否放弃保存")});
        QVERIFY(!window->isVisible());
        QCOMPARE(window->outcome(), CRecordSaveDlg::Outcome::kDiscarded);
        QCOMPARE(window->result_text(), QStringLiteral("没有保存录音数据 请重新选择录音功能"));
        QVERIFY(!std::filesystem::exists(folder_.take_path()));
    }

    // An audio EXE take is saved as an audio EXE file: its own dialog; when
    // the encoder and player libraries are not loaded (this test binds
    // none) the save fails with a message, writes nothing and keeps the
    // take and the window.
    void anAudioExeTakeWithoutItsLibrariesIsKept() {
        auto window = open_window(noise_pcm(1.0), 44100, 2, 16, 1);
        QVERIFY(window);
        const std::string out = home_ + "/a.EXE";
        g_save_names = {QString::fromStdString(out)};
        click(window.get(), kSave);
        QTRY_VERIFY_WITH_TIMEOUT(g_said.size() >= 2, 5000);
        QCOMPARE(take_said(), (QStringList{QStringLiteral("save dialog: 选择保存的声海音频EXE文件"),
                                           QStringLiteral("保存音频EXE文件出错，录音仍然保留，可以重新保存。")}));
        QVERIFY(window->isVisible());
        QCOMPARE(window->outcome(), CRecordSaveDlg::Outcome::kOpen);
        QVERIFY(std::filesystem::exists(folder_.take_path()));
        QVERIFY(!std::filesystem::exists(out));
        g_answer = QMessageBox::Yes;
        click(window.get(), kReturn);
        QCOMPARE(take_said(), QStringList{QStringLiteral("声海录音机录音内容没有保存 是否放弃保存")});
    }

    void aTakeWithoutTwoColumnsIsNeitherPlayedNorSaved() {
        // Less than one column, then exactly one.
        for (const size_t bytes : {size_t{1000}, size_t{3528}}) {
            auto window = open_window(std::vector<unsigned char>(bytes, 0));
            QVERIFY(window);
            click(window.get(), kPlay);
            QCOMPARE(status_of(window.get()), QStringLiteral("选择的录音内容太短，没有可以播放的内容"));
            click(window.get(), kSave);
            QCOMPARE(status_of(window.get()), QStringLiteral("选择的录音内容太短，没有可以保存的内容"));
            QVERIFY(window->isVisible());
            QVERIFY(!window->scanning());
        }
    }

    void anUnreadableTakeIsSaidAndKept() {
        ReviewTake take;
        take.path = folder_.path() + "/missing.dat";
        take.bytes = 100000;
        CRecordSaveDlg window(take, folder_);
        window.show();
        QTRY_COMPARE_WITH_TIMEOUT(g_said.size(), 1, 5000);
        QCOMPARE(take_said(), QStringList{QStringLiteral("无法读取录音文件，录音仍保留在原处。")});
        QVERIFY(window.isVisible());
        QCOMPARE(window.view()->column_count(), 0);
    }

    // The stretch played into the null sink and recorded back from its
    // monitor is the selected stretch, sample for sample.
    void playsTheSelectedStretch() {
        const std::vector<unsigned char> pcm = noise_pcm(4.0, 11);
        auto window = open_window(pcm);
        QVERIFY(window);
        click(window.get(), kEdit);
        tick(window.get(), kStartChoice);
        auto* slider = find_control<QSlider>(window.get(), kSlider);
        slider->setFocus();
        for (int i = 0; i < 50; ++i) QTest::keyClick(slider, Qt::Key_Right);  // start at 1.00 s
        tick(window.get(), kEndChoice);
        slider->setFocus();
        for (int i = 0; i < 99; ++i) QTest::keyClick(slider, Qt::Key_Left);  // end at column 100: 2.00 s
        QCOMPARE(window->start_column(), 50);
        QCOMPARE(window->end_column(), 100);

        std::mutex mutex;
        std::vector<unsigned char> heard;
        vexa::sound::PulseCapture monitor("spk.monitor");
        auto on_buffer = [](void* context, const unsigned char* data, int bytes) {
            auto* self = static_cast<std::pair<std::mutex*, std::vector<unsigned char>*>*>(context);
            std::lock_guard lock(*self->first);
            self->second->insert(self->second->end(), data, data + bytes);
        };
        std::pair<std::mutex*, std::vector<unsigned char>*> context{&mutex, &heard};
        QCOMPARE(monitor.open({44100, 2, 16}, 4096, on_buffer, &context), vexa::sound::OpenResult::kOk);
        QVERIFY(monitor.start());
        click(window.get(), kPlay);
        QVERIFY(!enabled(window.get(), kSave));
        QVERIFY(!enabled(window.get(), kReturn));
        QVERIFY(!enabled(window.get(), kEdit));
        QTRY_VERIFY_WITH_TIMEOUT(status_of(window.get()).startsWith(QStringLiteral("播放音频录音内容")), 5000);
        save_screenshot(window.get(), QStringLiteral("review-playing"));
        QTRY_COMPARE_WITH_TIMEOUT(status_of(window.get()), QStringLiteral("音频的录音播放完成 从[1.00]到[2.00]秒"), 8000);
        QTRY_VERIFY_WITH_TIMEOUT(enabled(window.get(), kSave), 2000);
        QVERIFY(window->view()->edit_mode());  // put back after playing
        // What the monitor has recorded is handed over by stop(); the sink
        // has played everything once the finished text shows.
        QTest::qWait(300);
        monitor.stop();
        monitor.close();

        // Find where the stretch is in what was heard (left channel). A
        // null sink that was idle may drop the first few tens of
        // milliseconds of a new stream, so the probe is taken 0.25 s in.
        const auto left = [](const std::vector<unsigned char>& bytes, size_t from, size_t frames) {
            std::vector<double> out(frames);
            for (size_t i = 0; i < frames; ++i) {
                int16_t v;
                std::memcpy(&v, bytes.data() + (from + i) * 4, 2);
                out[i] = v;
            }
            return out;
        };
        std::lock_guard lock(mutex);
        const size_t heard_frames = heard.size() / 4;
        const size_t stretch_start = 50 * 882;
        const size_t stretch_frames = 51 * 882;  // columns 50 to 100, the end column too
        const size_t skip = 11025;
        const size_t probe = 1024;
        QVERIFY(heard_frames > 44100);
        const std::vector<double> wanted = left(pcm, stretch_start + skip, probe);
        const std::vector<double> got = left(heard, 0, heard_frames);
        size_t best_lag = 0;
        double best = -1.0;
        for (size_t lag = 0; lag + probe <= heard_frames; ++lag) {
            double dot = 0.0;
            for (size_t i = 0; i < probe; ++i) dot += wanted[i] * got[lag + i];
            if (dot > best) {
                best = dot;
                best_lag = lag;
            }
        }
        // From 0.25 s on, the rest of the stretch is heard as it is in the
        // take, to its last frame, and nothing of the take after it.
        const auto correlation = [&](size_t take_from, size_t heard_from, size_t frames) {
            double dot = 0.0, a = 0.0, b = 0.0;
            for (size_t i = 0; i < frames && heard_from + i < heard_frames; ++i) {
                const double t = left(pcm, take_from + i, 1)[0];
                dot += t * got[heard_from + i];
                a += t * t;
                b += got[heard_from + i] * got[heard_from + i];
            }
            return a > 0 && b > 0 ? dot / std::sqrt(a * b) : 0.0;
        };
        const size_t rest = stretch_frames - skip;
        QVERIFY2(best_lag + rest <= heard_frames, "the end of the stretch was not heard");
        const double within = correlation(stretch_start + skip, best_lag, rest);
        QVERIFY2(within > 0.99, qPrintable(QString::number(within)));
        const double after = correlation(stretch_start + stretch_frames, best_lag + rest, 8820);
        QVERIFY2(std::abs(after) < 0.2, qPrintable(QString::number(after)));
        // Nor what comes before it, where the recording of the monitor
        // reaches back that far.
        if (best_lag >= skip + 4410) {
            const double before = correlation(stretch_start - 4410, best_lag - skip - 4410, 4410);
            QVERIFY2(std::abs(before) < 0.2, qPrintable(QString::number(before)));
        }
    }

    void stopWhilePlayingOrPausedEndsWithTheFinishedText() {
        for (const bool pause_first : {false, true}) {
            auto window = open_window(noise_pcm(10.0));
            QVERIFY(window);
            click(window.get(), kPause);  // not playing: nothing
            QVERIFY(!status_of(window.get()).startsWith(QStringLiteral("暂停")));
            click(window.get(), kPlay);
            QTRY_VERIFY_WITH_TIMEOUT(status_of(window.get()).startsWith(QStringLiteral("播放音频录音内容")), 5000);
            if (pause_first) {
                click(window.get(), kPause);
                QCOMPARE(status_of(window.get()), QStringLiteral("暂停播放选择的录音内容"));
            }
            click(window.get(), kPlay);  // while playing: nothing
            click(window.get(), kStop);
            QTRY_COMPARE_WITH_TIMEOUT(status_of(window.get()), QStringLiteral("音频的录音播放完成 从[0.00]到[9.98]秒"),
                                      4000);
            QTRY_VERIFY_WITH_TIMEOUT(enabled(window.get(), kReturn), 2000);
        }
    }

private:
    vexa::capture::TakeFolder folder_;
    std::string home_;
    QTimer answerer_;
};

}  // namespace

// A private sound server, home and temporary folder for the whole run.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    stest::PrivateWorld world;
    if (const std::string failure = world.start("review-test"); !failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 2;
    }
    int status = 0;
    {
        QApplication app(argc, argv);
        vexa::ui::apply_application_look();
        ReviewWindowTest test;
        status = QTest::qExec(&test, argc, argv);
    }
    return status;
}

#include "record_save_window_test.moc"
