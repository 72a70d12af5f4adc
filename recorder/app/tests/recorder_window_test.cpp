// The main recorder window driven as a user drives it: controls found by
// their ids, clicked and typed into, the status line read back. Runs
// offscreen against a private sound server with a 1000 Hz sine source
// ("sine", mono) and a null sink whose monitor is the stereo source
// "spk.monitor". Saves a picture of every state it reaches under
// screenshots/ in the build tree.
#include "about_dlg.h"
#include "controls.h"
#include "format_page.h"
#include "input_mixer.h"
#include "output_page.h"
#include "recorder_dlg.h"
#include "myeditview.h"
#include "record_save_dlg.h"
#include "take_info.h"
#include "resources.h"
#include "session.h"
#include "modal_answers.h"
#include "window_actions.h"
#include "test_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QtTest>

#include <signal.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using vexa::app::CRecorderDlg;
using vexa::ui::find_control;
namespace capture = vexa::capture;
namespace stest = vexa::sound::test;

namespace {

using vexa::ui::testing::click;
using vexa::ui::testing::enabled;
using vexa::ui::testing::save_screenshot;

// Ids of the main window's controls.
constexpr int kRecord = 1008;
constexpr int kPause = 1009;
constexpr int kStop = 1010;
constexpr int kExit = 1016;
constexpr int kSourceList = 1021;
constexpr int kVolume = 1022;
constexpr int kTabs = 1034;
constexpr int kStatus = 1013;
constexpr int kDisplay = 1014;
constexpr int kAbout = 1011;
constexpr int kHide = 1019;
constexpr int kDisplayArea = 1017;
constexpr int kSpectrumBox = 1018;

QString status_of(QWidget* window) { return find_control<QLabel>(window, kStatus)->text(); }

// Clicks a check box or radio on its indicator (a click beside its text,
// in the empty part of a wide box, does nothing, as for a user).
void tick(QAbstractButton* box) {
    QVERIFY(box != nullptr);
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

// Modal dialogs are answered as soon as they open (modal_answers.h). Each
// test takes the texts it expects with take_messages(), and cleanup() fails
// on the rest.
QStringList& g_messages = vexa::ui::testing::modal_answers().said;
QMessageBox::StandardButton& g_answer = vexa::ui::testing::modal_answers().answer;
QStringList& g_save_names = vexa::ui::testing::modal_answers().save_names;

// Runs `action` and returns the texts of the message boxes it opened.
QStringList take_messages(const std::function<void()>& action) {
    g_messages.clear();
    action();
    (void)QTest::qWaitFor([] { return !g_messages.isEmpty(); }, 2000);
    QStringList said = g_messages;
    g_messages.clear();
    return said;
}

uint32_t le32(const std::vector<unsigned char>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

std::string pactl(const std::string& args) { return stest::run("pactl " + args + " 2>&1").output; }

std::string module_index(const std::string& module_name) {
    const std::string list = pactl("list short modules");
    size_t line_start = 0;
    while (line_start < list.size()) {
        const size_t end = list.find('\n', line_start);
        const std::string line = list.substr(line_start, end - line_start);
        if (line.find(module_name) != std::string::npos) return line.substr(0, line.find('\t'));
        if (end == std::string::npos) break;
        line_start = end + 1;
    }
    return {};
}

void unload(const std::string& module_name) {
    const std::string index = module_index(module_name);
    if (!index.empty()) pactl("unload-module " + index);
}

void load_sine() {
    if (module_index("module-sine-source").empty())
        pactl("load-module module-sine-source rate=44100 frequency=1000 source_name=sine");
}
void load_sink() {
    if (module_index("module-null-sink").empty()) pactl("load-module module-null-sink sink_name=spk");
}

// The list position of the source the server calls `server_name`.
int list_position(QWidget* window, const std::string& server_name) {
    auto* list = find_control<QComboBox>(window, kSourceList);
    for (const auto& record : capture::g_sources) {
        if (record.entry.server_name != server_name) continue;
        return list->findText(QString::fromStdString(record.name));
    }
    return -1;
}

// Chooses a source with the keyboard, as a user would.
void choose_source(QWidget* window, const std::string& server_name) {
    auto* list = find_control<QComboBox>(window, kSourceList);
    const int wanted = list_position(window, server_name);
    QVERIFY2(wanted >= 0, server_name.c_str());
    list->setFocus();
    for (int guard = 0; list->currentIndex() != wanted && guard < 20; ++guard)
        QTest::keyClick(list, list->currentIndex() < wanted ? Qt::Key_Down : Qt::Key_Up);
    QCOMPARE(list->currentIndex(), wanted);
}

QWidget* page(QWidget* window, int resource) { return find_control(window, resource); }

void choose_tab(QWidget* window, int index) {
    auto* tabs = find_control<QTabWidget>(window, kTabs);
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(index).center());
    QCOMPARE(tabs->currentIndex(), index);
}

// Types `text` as a user would: ASCII key by key, other text (Chinese) as
// an input method commits it.
void type_into(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    bool ascii = true;
    for (const QChar c : text) ascii = ascii && c.unicode() < 128;
    if (ascii) {
        QTest::keyClicks(edit, text);
        return;
    }
    QInputMethodEvent commit;
    commit.setCommitString(text);
    QApplication::sendEvent(edit, &commit);
}

// Replaces the box's text with `text` by pasting it (Ctrl+A, Ctrl+V).
void paste_into(QLineEdit* edit, const QString& text) {
    QApplication::clipboard()->setText(text);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
}

std::vector<unsigned char> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The path the status line names after "录音保留在 ".
// The take folder of this user under the run's temporary folder.
std::string take_folder_path() {
    return QDir::tempPath().toStdString() + "/vexarecord-" + std::to_string(::getuid());
}

// Chooses the sine source, 16-bit mono at 16000 Hz, and starts recording.
void record_the_tone(QWidget* window) {
    choose_source(window, "sine");
    QWidget* format = page(window, vexa::app::CFormatPage::kResourceId);
    tick(find_control<QRadioButton>(format, 1002));
    type_into(find_control<QLineEdit>(format, 1005), QStringLiteral("16000"));
    click(window, kRecord);
}

// The run's private sound server (set by main).
stest::TestServer* g_server = nullptr;

class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened.append(url); }
};

}  // namespace

class RecorderWindowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<CRecorderDlg> open_window() {
        auto window = std::make_unique<CRecorderDlg>();
        if (!window->start_up()) return nullptr;
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get())) return nullptr;
        return window;
    }

    // Record with the current settings; waits for the status line to count.
    void start_recording(CRecorderDlg* window, const QString& counting) {
        click(window, kRecord);
        QTRY_VERIFY_WITH_TIMEOUT(status_of(window).startsWith(counting), 5000);
    }

    // Stop; waits for the review window to show the take.
    vexa::review::CRecordSaveDlg* stop_recording(CRecorderDlg* window) {
        click(window, kStop);
        if (!QTest::qWaitFor([&] { return window->review_window() != nullptr && window->review_window()->isVisible() &&
                                          !window->review_window()->scanning(); },
                             10000))
            return nullptr;
        return window->review_window();
    }

    // Gives the reviewed take up (Return, Yes); the main window is idle.
    void give_up_review(CRecorderDlg* window) {
        vexa::review::CRecordSaveDlg* review = window->review_window();
        QVERIFY(review != nullptr);
        g_answer = QMessageBox::Yes;
        QCOMPARE(take_messages([&] { click(review, 1012); }),
                 QStringList{QStringLiteral("声海录音机录音内容没有保存 是否放弃保存")});
        g_answer = QMessageBox::No;
        QTRY_VERIFY_WITH_TIMEOUT(enabled(window, kRecord), 3000);
        QVERIFY(status_of(window).endsWith(QStringLiteral("没有保存录音数据 请重新选择录音功能")));
        QVERIFY(!std::filesystem::exists(window->take_folder().take_path()));
    }

    // Stop, and give the take up if there is one (a recording stopped at
    // once may hold nothing, and then no review window opens).
    void stop_and_give_up(CRecorderDlg* window) {
        click(window, kStop);
        QTRY_VERIFY_WITH_TIMEOUT((window->review_window() != nullptr && !window->review_window()->scanning()) ||
                                     enabled(window, kRecord),
                                 10000);
        if (window->review_window() != nullptr) {
            give_up_review(window);
        } else {
            QCOMPARE(status_of(window), QStringLiteral("录音停止，没有录到声音"));
        }
    }

private slots:
    void initTestCase() {
        vexa::res::init_resources();
        load_sine();
        load_sink();
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher_, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher_, "open");
        message_answerer_.setInterval(20);
        vexa::ui::testing::modal_answers().screenshot_folder = QStringLiteral(VEXA_SCREENSHOT_DIR);
        vexa::ui::testing::modal_answers().screenshot_prefix = QStringLiteral("main");
        connect(&message_answerer_, &QTimer::timeout, &vexa::ui::testing::answer_modal_dialogs);
        message_answerer_.start();
    }

    void cleanupTestCase() {
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    }

    void cleanup() {
        g_answer = QMessageBox::No;
        g_save_names.clear();
        const QStringList unexpected = g_messages;
        g_messages.clear();
        QVERIFY2(unexpected.isEmpty(), qPrintable(unexpected.join(QStringLiteral(" | "))));
    }

    void startsIdleWithTheSourcesListed() {
        auto window = open_window();
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("声海录音机  V5.00 免费版"));
        auto* list = find_control<QComboBox>(window.get(), kSourceList);
        QCOMPARE(list->count(), 2);
        QVERIFY(list_position(window.get(), "spk.monitor") >= 0);
        QCOMPARE(list->itemText(list_position(window.get(), "spk.monitor")),
                 QStringLiteral("混音录音[播放器播放声音抓起]"));
        // Item colours by position.
        QCOMPARE(list->itemData(0, Qt::BackgroundRole).value<QColor>(), QColor(255, 128, 60));
        QCOMPARE(list->itemData(1, Qt::ForegroundRole).value<QColor>(), QColor(255, 255, 255));
        QVERIFY(enabled(window.get(), kRecord));
        QVERIFY(!enabled(window.get(), kPause));
        QVERIFY(!enabled(window.get(), kStop));
        QVERIFY(enabled(window.get(), kExit));
        QVERIFY(status_of(window.get()).startsWith(QStringLiteral("欢迎使用声海录音机")));
        // The first source is the stereo monitor: the start-up preset is
        // 16-bit stereo, the mono radios are disabled.
        QWidget* format = page(window.get(), vexa::app::CFormatPage::kResourceId);
        QVERIFY(find_control<QRadioButton>(format, 1004)->isChecked());
        QVERIFY(!find_control<QRadioButton>(format, 1001)->isEnabled());
        // The volume slider spans the source's volume range.
        auto* volume = find_control<QSlider>(window.get(), kVolume);
        QCOMPARE(volume->maximum(), 65536);
        save_screenshot(window.get(), QStringLiteral("main-idle"));
        // Escape does not close the recorder.
        QTest::keyClick(window.get(), Qt::Key_Escape);
        QVERIFY(window->isVisible());
        choose_tab(window.get(), 1);
        save_screenshot(window.get(), QStringLiteral("main-exe-tab"));
    }

    // A take left by a run that ended without saving is offered back at
    // start-up, with its format when its description survived and as
    // 16-bit stereo 44100 Hz when not; Yes opens it for review, No deletes it.
    void aTakeLeftByACrashIsOfferedAtStartUp_data() {
        QTest::addColumn<bool>("described");
        QTest::addColumn<bool>("open_it");
        QTest::newRow("described, opened") << true << true;
        QTest::newRow("without description, deleted") << false << false;
    }

    void aTakeLeftByACrashIsOfferedAtStartUp() {
        QFETCH(bool, described);
        QFETCH(bool, open_it);
        const std::string folder = take_folder_path();
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        std::ofstream(folder + "/~temp.dat", std::ios::binary) << std::string(32000, 'x');
        if (described)
            QVERIFY(capture::write_take_info(folder + "/~temp.inf", capture::TakeInfo{8000, 1, 8, 0, 1700000000}));
        g_answer = open_it ? QMessageBox::Yes : QMessageBox::No;
        g_messages.clear();
        auto window = open_window();
        QVERIFY(window);
        QTRY_VERIFY_WITH_TIMEOUT(!g_messages.isEmpty(), 3000);
        const QString question = g_messages.takeFirst();
        g_answer = QMessageBox::No;
        QVERIFY2(question.startsWith(QStringLiteral("发现上次未保存的录音")), qPrintable(question));
        QCOMPARE(question.contains(QStringLiteral("16位立体声44100Hz")), !described);
        if (!open_it) {
            QTRY_COMPARE_WITH_TIMEOUT(status_of(window.get()), QStringLiteral("上次未保存的录音已删除"), 3000);
            QVERIFY(window->take_folder().kept_takes().empty());
            QVERIFY(std::filesystem::is_empty(folder) ||
                    std::filesystem::directory_iterator(folder)->path().filename() == "lock");
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(window->review_window() != nullptr && !window->review_window()->scanning(), 5000);
        // 8000 Hz 8-bit mono: 160-byte columns.
        QCOMPARE(window->review_window()->view()->column_count(), 200);
        save_screenshot(window->review_window(), QStringLiteral("review-recovered"));
        give_up_review(window.get());
        QVERIFY(window->take_folder().kept_takes().empty());
    }

    // A recorder killed while recording: the next start offers the take,
    // and saving it gives a WAV file of what was recorded.
    void aRecorderKilledWhileRecordingLeavesATakeThatCanBeSaved() {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--record-and-wait")});
        QVERIFY(child.waitForStarted());
        const std::string take = take_folder_path() + "/~temp.dat";
        const auto size_of = [&] {
            std::error_code ec;
            const auto size = std::filesystem::file_size(take, ec);
            return ec ? uintmax_t{0} : size;
        };
        QTRY_VERIFY_WITH_TIMEOUT(size_of() >= 32000 * 2, 20000);  // two seconds at 16000 Hz 16-bit mono
        ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        QVERIFY(child.waitForFinished(5000));
        const uintmax_t left = size_of();

        g_answer = QMessageBox::Yes;
        g_messages.clear();
        auto window = open_window();
        QVERIFY(window);
        QTRY_VERIFY_WITH_TIMEOUT(window->review_window() != nullptr && !window->review_window()->scanning(), 5000);
        g_answer = QMessageBox::No;
        QVERIFY(g_messages.takeFirst().startsWith(QStringLiteral("发现上次未保存的录音")));
        vexa::review::CRecordSaveDlg* review = window->review_window();
        QCOMPARE(review->view()->column_count(), static_cast<int>(left / 640));
        const std::string path = QDir::homePath().toStdString() + "/recovered.WAV";
        g_save_names = {QString::fromStdString(path)};
        QCOMPARE(take_messages([&] { click(review, 1011); }),
                 QStringList{QStringLiteral("save dialog: 选择保存的WAVE文件")});
        QTRY_VERIFY_WITH_TIMEOUT(enabled(window.get(), kRecord), 5000);
        const std::vector<unsigned char> wav = read_file(path);
        QVERIFY(wav.size() > 44);
        QCOMPARE(le32(wav, 24), 16000u);
        const std::vector<unsigned char> pcm(wav.begin() + 44, wav.end());
        QCOMPARE(stest::strongest_of(stest::channel_samples(pcm, {16000, 1, 16}, 0), 16000, {250, 500, 1000, 2000, 4000}),
                 1000.0);
        vexa::review::CRecordSaveDlg::wait_for_saves_on_disk();
        QVERIFY(window->take_folder().kept_takes().empty());
    }

    void aSecondRecorderOrNoSoundServerIsRefusedWithAMessage() {
        auto first = open_window();
        QVERIFY(first);
        CRecorderDlg second;
        QCOMPARE(take_messages([&] { QVERIFY(!second.start_up()); }),
                 QStringList{QStringLiteral("声海录音机已经在运行，请使用已打开的窗口。")});
        first.reset();
        const stest::ScopedEnv no_server("PULSE_SERVER", std::string("unix:/nonexistent/socket"));
        CRecorderDlg third;
        const QStringList said = take_messages([&] { QVERIFY(!third.start_up()); });
        QCOMPARE(said.size(), 1);
        QVERIFY2(said.front().startsWith(QStringLiteral("无法连接声音服务器")), qPrintable(said.front()));
    }

    // The slider sets the chosen source's volume at once, and follows a
    // volume changed by another program while the window is idle.
    void theVolumeSliderAndTheSourceVolumeFollowEachOther() {
        auto window = open_window();
        QVERIFY(window);
        choose_source(window.get(), "sine");
        auto* volume = find_control<QSlider>(window.get(), kVolume);
        volume->setFocus();
        QTest::keyClick(volume, Qt::Key_Home);
        QCOMPARE(volume->value(), 0);
        QVERIFY2(pactl("get-source-volume sine").find(" 0%") != std::string::npos, pactl("get-source-volume sine").c_str());
        pactl("set-source-volume sine 50%");
        QTRY_COMPARE_WITH_TIMEOUT(volume->value(), 32768, 3000);
        pactl("set-source-volume sine 100%");
        QTRY_COMPARE_WITH_TIMEOUT(volume->value(), 65536, 3000);
    }

    // The sound server hangs while the window is idle: the first request
    // that goes unanswered gives it up (the volume slider here), the window
    // shows no device instead of freezing, and once the server runs again
    // the window reconnects on its own and lists the sources.
    void aHungSoundServerIsGivenUpOnAndReconnected() {
        auto window = open_window();
        QVERIFY(window);
        auto* list = find_control<QComboBox>(window.get(), kSourceList);
        const int sources = list->count();
        QVERIFY(sources > 0);
        auto* volume = find_control<QSlider>(window.get(), kVolume);
        volume->setFocus();
        QTest::keyClick(volume, Qt::Key_End);
        g_server->freeze();
        QTest::keyClick(volume, Qt::Key_Home);
        QTRY_COMPARE_WITH_TIMEOUT(window->state(), CRecorderDlg::State::kNoDevice, 5000);
        QCOMPARE(list->placeholderText(), QStringLiteral("没有发现录音设备 无法使用"));
        QVERIFY(!enabled(window.get(), kRecord));
        QTest::qWait(3500);  // at least one reconnect attempt against the hung server
        QCOMPARE(window->state(), CRecorderDlg::State::kNoDevice);
        g_server->thaw();
        QTRY_COMPARE_WITH_TIMEOUT(list->count(), sources, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(enabled(window.get(), kRecord), 2000);
        // The new connection follows the server's changes again.
        pactl("set-source-volume sine 50%");
        choose_source(window.get(), "sine");
        QTRY_COMPARE_WITH_TIMEOUT(volume->value(), 32768, 3000);
        pactl("set-source-volume sine 100%");
        QTRY_COMPARE_WITH_TIMEOUT(volume->value(), 65536, 3000);
    }

    void everyButtonHasANameAndTheTabOrderFollowsTheLayout() {
        auto window = open_window();
        QVERIFY(window);
        for (const int id : {1008, 1009, 1010, 1014, 1011, 1016, 1015, 1012, 1019}) {
            auto* button = find_control<QAbstractButton>(window.get(), id);
            QVERIFY2(button != nullptr, qPrintable(QString::number(id)));
            QVERIFY(!button->accessibleName().isEmpty());
            QCOMPARE(button->accessibleName(), button->toolTip());
        }
        QCOMPARE(find_control<QAbstractButton>(window.get(), kRecord)->toolTip(), QStringLiteral("开始WAV/EXE录音"));
        // Tab moves through the controls in the order of the layout.
        QApplication::setActiveWindow(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        find_control(window.get(), kSourceList)->setFocus();
        const std::vector<QWidget*> expected = {find_control(window.get(), kVolume), find_control(window.get(), kTabs)};
        for (QWidget* next : expected) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QVERIFY(QApplication::focusWidget() == next || next->isAncestorOf(QApplication::focusWidget()));
        }
    }

    void noDeviceUntilASourceAppears() {
        unload("module-sine-source");
        unload("module-null-sink");
        auto window = open_window();
        QVERIFY(window);
        auto* list = find_control<QComboBox>(window.get(), kSourceList);
        QCOMPARE(list->count(), 0);
        QCOMPARE(list->placeholderText(), QStringLiteral("没有发现录音设备 无法使用"));
        QVERIFY(!enabled(window.get(), kRecord));
        QVERIFY(enabled(window.get(), kExit));
        save_screenshot(window.get(), QStringLiteral("main-nodevice"));
        // A source plugged in while idle is listed, and Record works again.
        load_sine();
        QTRY_COMPARE_WITH_TIMEOUT(list->count(), 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(enabled(window.get(), kRecord), 2000);
        QWidget* format = page(window.get(), vexa::app::CFormatPage::kResourceId);
        QVERIFY(find_control<QRadioButton>(format, 1001)->isChecked());  // mono preset: 8-bit mono
        load_sink();
        QTRY_COMPARE_WITH_TIMEOUT(list->count(), 2, 5000);
        // The chosen source stays chosen.
        QCOMPARE(list->currentIndex(), list_position(window.get(), "sine"));
    }

    void bufferSizeFollowsTheFormat_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("radio");
        QTest::addColumn<QString>("rate");
        QTest::addColumn<int>("buffer");
        QTest::newRow("8000 Hz 8-bit mono") << "sine" << 1001 << "8000" << 3072;
        QTest::newRow("6000 Hz 8-bit mono") << "sine" << 1001 << "6000" << 2048;
        QTest::newRow("32000 Hz 16-bit stereo") << "spk.monitor" << 1004 << "32000" << 4096;
        QTest::newRow("300 Hz 8-bit mono: the lower clamp") << "sine" << 1001 << "300" << 1024;
    }

    void bufferSizeFollowsTheFormat() {
        QFETCH(QString, source);
        QFETCH(int, radio);
        QFETCH(QString, rate);
        QFETCH(int, buffer);
        auto window = open_window();
        QVERIFY(window);
        choose_source(window.get(), source.toStdString());
        QWidget* format = page(window.get(), vexa::app::CFormatPage::kResourceId);
        QVERIFY(find_control<QRadioButton>(format, radio)->isEnabled());
        tick(find_control<QRadioButton>(format, radio));
        QVERIFY(find_control<QRadioButton>(format, radio)->isChecked());
        type_into(find_control<QLineEdit>(format, 1005), rate);
        start_recording(window.get(), QStringLiteral("正在WAV录音"));
        QCOMPARE(capture::g_bufferSize, buffer);
        QCOMPARE(capture::g_sampleRate, rate.toInt());
        QVERIFY(!enabled(window.get(), kRecord));
        QVERIFY(!enabled(window.get(), kExit));
        QVERIFY(!enabled(window.get(), kSourceList));
        QVERIFY(!find_control(window.get(), kTabs)->isEnabled());
        stop_and_give_up(window.get());
    }

    void audioExeRecordingTakesItsRateFromTheEncodingRate_data() {
        QTest::addColumn<int>("item");
        QTest::addColumn<int>("kbps");
        QTest::addColumn<int>("rate");
        QTest::newRow("低编码速率") << 0 << 96 << 32000;
        QTest::newRow("一般编码速率") << 1 << 128 << 44100;
        QTest::newRow("高编码速率") << 2 << 256 << 44100;
    }

    void audioExeRecordingTakesItsRateFromTheEncodingRate() {
        QFETCH(int, item);
        QFETCH(int, kbps);
        QFETCH(int, rate);
        auto window = open_window();
        QVERIFY(window);
        choose_source(window.get(), "spk.monitor");  // clears the WAV format: no effect on an EXE recording
        choose_tab(window.get(), 1);
        QWidget* output = page(window.get(), vexa::app::COutputPage::kResourceId);
        auto* rates = find_control<QComboBox>(output, 1021);
        rates->setFocus();
        while (rates->currentIndex() != item)
            QTest::keyClick(rates, rates->currentIndex() < item ? Qt::Key_Down : Qt::Key_Up);
        tick(find_control<QCheckBox>(output, 1024));  // variable speed
        type_into(find_control<QLineEdit>(output, 1037), QStringLiteral("会议录音"));
        start_recording(window.get(), QStringLiteral("正在音频EXE文件录音"));
        QCOMPARE(capture::g_mode, 1);
        QCOMPARE(capture::g_sampleRate, rate);
        QCOMPARE(capture::g_bitsPerSample, 16);
        QCOMPARE(capture::g_channels, 2);
        QCOMPARE(capture::g_bufferSize, 4096);
        QCOMPARE(capture::g_encodeRate, kbps);
        QCOMPARE(capture::g_exeSettings.encode_rate, kbps);
        QVERIFY(capture::g_exeSettings.variable_speed);
        QVERIFY(!capture::g_exeSettings.password_on);
        QCOMPARE(QString::fromStdString(capture::g_exeSettings.description), QStringLiteral("会议录音"));
        if (item == 0) save_screenshot(window.get(), QStringLiteral("main-recording-exe"));
        stop_and_give_up(window.get());
    }

    void aSourceChangeClearsTheFormat() {
        auto window = open_window();
        QVERIFY(window);
        // Whichever source start-up chose, change to the other and back.
        choose_source(window.get(), "spk.monitor");
        choose_source(window.get(), "sine");
        QWidget* format = page(window.get(), vexa::app::CFormatPage::kResourceId);
        for (const int id : {1001, 1002, 1003, 1004})
            QVERIFY(!find_control<QRadioButton>(format, id)->isChecked());
        QVERIFY(find_control<QRadioButton>(format, 1002)->isEnabled());
        QVERIFY(!find_control<QRadioButton>(format, 1004)->isEnabled());
        QCOMPARE(take_messages([&] { click(window.get(), kRecord); }),
                 QStringList{QStringLiteral("请选择录音方式 包括通道、采样值")});
        QVERIFY(enabled(window.get(), kRecord));  // still idle
        tick(find_control<QRadioButton>(format, 1002));
        start_recording(window.get(), QStringLiteral("正在WAV录音"));
        QCOMPARE(capture::g_bitsPerSample, 16);
        QCOMPARE(capture::g_channels, 1);
        stop_and_give_up(window.get());
    }

    void rateBoxTakesOnlyRatesInRange() {
        auto window = open_window();
        QVERIFY(window);
        QWidget* format = page(window.get(), vexa::app::CFormatPage::kResourceId);
        auto* edit = find_control<QLineEdit>(format, 1005);
        auto* slider = find_control<QSlider>(format, 1006);
        auto* page_object = static_cast<vexa::app::CFormatPage*>(format);
        struct Case {
            const char* typed;
            int expected;
        };
        // Each number is pasted whole: typed key by key, "32001" would pass
        // through 3200, which the box takes as it goes.
        for (const Case c : {Case{"299", 8000}, Case{"300", 300}, Case{"32001", 300}, Case{"32000", 32000},
                             Case{"0", 32000}, Case{"999999999", 32000}}) {
            paste_into(edit, QString::fromLatin1(c.typed));
            QCOMPARE(edit->text(), QString::fromLatin1(c.typed));
            QCOMPARE(slider->value(), c.expected);
            QCOMPARE(page_object->sample_rate(), c.expected);
        }
        // The slider overwrites the box.
        slider->setFocus();
        QTest::keyClick(slider, Qt::Key_Home);
        QCOMPARE(edit->text(), QStringLiteral("300"));
        // The cut-off sliders show their values and move while the filter is off.
        auto* low = find_control<QSlider>(format, 1022);
        low->setFocus();
        QTest::keyClick(low, Qt::Key_End);
        QCOMPARE(find_control<QLabel>(format, 1000)->text(), QStringLiteral("400"));
        QCOMPARE(page_object->low_cut(), 400);
        QVERIFY(!page_object->noise_filter());
    }

    void passwordBoxRules() {
        auto window = open_window();
        QVERIFY(window);
        choose_tab(window.get(), 1);
        QWidget* output = page(window.get(), vexa::app::COutputPage::kResourceId);
        auto* page_object = static_cast<vexa::app::COutputPage*>(output);
        auto* box = find_control<QCheckBox>(output, 1023);
        auto* edit = find_control<QLineEdit>(output, 1005);
        auto* hint = find_control(output, 1000);
        // Before the box is touched the password is already the default.
        QCOMPARE(page_object->password(), QStringLiteral("642531"));
        QVERIFY(!page_object->password_on());
        QVERIFY(!edit->isEnabled());
        QVERIFY(!hint->isEnabled());
        tick(box);
        QVERIFY(edit->isEnabled());
        QVERIFY(hint->isEnabled());
        QCOMPARE(edit->text(), QStringLiteral("642531"));
        type_into(edit, QStringLiteral("abcdefghij"));  // at most 8 characters
        QCOMPARE(page_object->password(), QStringLiteral("abcdefgh"));
        save_screenshot(window.get(), QStringLiteral("main-exe-password"));
        tick(box);  // off: the password is forgotten
        QCOMPARE(page_object->password(), QString());
        tick(box);  // on again: the default, not the typed one
        QCOMPARE(page_object->password(), QStringLiteral("642531"));
        // A description of 200 characters is kept whole; more are cut.
        auto* description = find_control<QLineEdit>(output, 1037);
        const QString long_text = QString(205, QChar(0x58F0));  // 声 x 205
        type_into(description, long_text);
        QCOMPARE(page_object->description(), long_text.left(200));
    }

    void recordsTwoSecondsOfTheTone() {
        auto window = open_window();
        QVERIFY(window);
        record_the_tone(window.get());
        QTRY_VERIFY_WITH_TIMEOUT(status_of(window.get()).startsWith(QStringLiteral("正在WAV录音")), 5000);
        save_screenshot(window.get(), QStringLiteral("main-recording"));
        QTest::qWait(2000);
        vexa::review::CRecordSaveDlg* review = stop_recording(window.get());
        QVERIFY(review != nullptr);
        const QString stopped = status_of(window.get());
        QVERIFY2(stopped.startsWith(QStringLiteral("WAV录音停止  已录音[")), qPrintable(stopped));
        const double seconds = stopped.section('[', 1).section(']', 0, 0).toDouble();
        // The test server's sine source hands over a couple of seconds it
        // has buffered as soon as a recording starts, so the take may hold
        // more than the wall-clock time.
        QVERIFY2(seconds > 1.7 && seconds < 6.0, qPrintable(QString::number(seconds)));
        // One column per 20 ms; the status shows the seconds rounded to the
        // millisecond, which may round up across a column's end.
        const int columns = review->view()->column_count();
        QVERIFY2(std::abs(columns - seconds * 50) < 1.0, qPrintable(QStringLiteral("%1 columns, %2 s").arg(columns).arg(seconds)));
        save_screenshot(review, QStringLiteral("review-after-stop"));

        // Saved whole: from the first column to the last one's start.
        const std::string path = QDir::homePath().toStdString() + "/tone.WAV";
        g_save_names = {QString::fromStdString(path)};
        QCOMPARE(take_messages([&] { click(review, 1011); }),
                 QStringList{QStringLiteral("save dialog: 选择保存的WAVE文件")});
        QTRY_VERIFY_WITH_TIMEOUT(enabled(window.get(), kRecord), 5000);
        save_screenshot(window.get(), QStringLiteral("main-saved"));
        QCOMPARE(status_of(window.get()), QStringLiteral("WAV录音停止，文件保存在%1").arg(QString::fromStdString(path)));
        const std::vector<unsigned char> wav = read_file(path);
        QVERIFY(wav.size() > 44);
        QCOMPARE(le32(wav, 24), 16000u);
        QCOMPARE(static_cast<int>(wav[22]), 1);
        QCOMPARE(static_cast<int>(wav[34]), 16);
        const uint32_t data = le32(wav, 40);
        QCOMPARE(wav.size(), size_t{44} + data);
        QCOMPARE(data, static_cast<uint32_t>((columns - 1) * 640));
        const std::vector<unsigned char> pcm(wav.begin() + 44, wav.end());
        const auto samples = stest::channel_samples(pcm, {16000, 1, 16}, 0);
        QCOMPARE(stest::strongest_of(samples, 16000, {250, 500, 1000, 2000, 4000}), 1000.0);
        QVERIFY(stest::rms(samples) > 0.1);
        // The take and its description are gone once the file is on disk.
        vexa::review::CRecordSaveDlg::wait_for_saves_on_disk();
        QVERIFY(window->take_folder().kept_takes().empty());
        QVERIFY(!std::filesystem::exists(window->take_folder().take_path()));
        QVERIFY(!std::filesystem::exists(capture::info_path_for(window->take_folder().take_path())));
    }

    void pausedTimeStandsStill() {
        auto window = open_window();
        QVERIFY(window);
        start_recording(window.get(), QStringLiteral("正在WAV录音"));
        QTest::qWait(700);
        click(window.get(), kPause);
        QCOMPARE(status_of(window.get()), QStringLiteral("暂停WAV/exe录音"));
        QVERIFY(find_control<vexa::ui::ColourLabel>(window.get(), kStatus)->blinking());
        QTest::qWait(400);  // buffers in flight when Pause was pressed have arrived
        const uint64_t paused_at = capture::g_capturedBytes.load();
        save_screenshot(window.get(), QStringLiteral("main-paused"));
        QTest::qWait(1000);
        QCOMPARE(capture::g_capturedBytes.load(), paused_at);
        QCOMPARE(status_of(window.get()), QStringLiteral("暂停WAV/exe录音"));
        click(window.get(), kPause);
        QVERIFY(!find_control<vexa::ui::ColourLabel>(window.get(), kStatus)->blinking());
        QTRY_VERIFY_WITH_TIMEOUT(capture::g_capturedBytes.load() > paused_at, 3000);
        QTRY_VERIFY_WITH_TIMEOUT(status_of(window.get()).startsWith(QStringLiteral("正在WAV录音")), 1000);
        stop_and_give_up(window.get());
    }

    // The source vanishes after the list was filled and before Record
    // (no timer tick in between): the device does not open, the window
    // says so and stays idle, and no take is left.
    void aDeviceThatDoesNotOpenIsReported() {
        auto window = open_window();
        QVERIFY(window);
        choose_source(window.get(), "spk.monitor");
        choose_source(window.get(), "sine");
        tick(find_control<QRadioButton>(page(window.get(), vexa::app::CFormatPage::kResourceId), 1001));
        unload("module-sine-source");
        QCOMPARE(take_messages([&] { click(window.get(), kRecord); }), QStringList{QStringLiteral("打开录音设备失败")});
        QVERIFY(enabled(window.get(), kRecord));
        QVERIFY(!enabled(window.get(), kStop));
        QVERIFY(!std::filesystem::exists(window->take_folder().take_path()));
        load_sine();
        QTRY_COMPARE_WITH_TIMEOUT(find_control<QComboBox>(window.get(), kSourceList)->count(), 2, 3000);
    }

    void exitWhileRecordingIsRefused() {
        auto window = open_window();
        QVERIFY(window);
        start_recording(window.get(), QStringLiteral("正在WAV录音"));
        // Exit is disabled while recording; the window's close box is the
        // way left to try, and it is refused with the message.
        QCOMPARE(take_messages([&] { window->close(); }),
                 QStringList{QStringLiteral("现在正在录音，请停止录音后退出应用程序")});
        QVERIFY(window->isVisible());
        QVERIFY(enabled(window.get(), kStop));
        stop_and_give_up(window.get());
    }

    void aRemovedSourceEndsTheRecordingAndKeepsTheTake() {
        // The recorded source first in the list, another after it: when it
        // goes, the one that moves up into its place must not inherit its
        // format.
        unload("module-null-sink");
        load_sink();
        auto window = open_window();
        QVERIFY(window);
        QCOMPARE(list_position(window.get(), "sine"), 0);
        choose_source(window.get(), "spk.monitor");
        choose_source(window.get(), "sine");
        QWidget* format = page(window.get(), vexa::app::CFormatPage::kResourceId);
        tick(find_control<QRadioButton>(format, 1002));
        start_recording(window.get(), QStringLiteral("正在WAV录音"));
        QTest::qWait(1000);
        unload("module-sine-source");
        QTRY_VERIFY_WITH_TIMEOUT(window->review_window() != nullptr && !window->review_window()->scanning(), 5000);
        const QString status = status_of(window.get());
        QVERIFY2(status.contains(QStringLiteral("录音设备已被移除")), qPrintable(status));
        QVERIFY(window->review_window()->view()->column_count() >= 40);
        give_up_review(window.get());
        QVERIFY(status_of(window.get()).startsWith(QStringLiteral("录音已自动停止：录音设备已被移除。")));
        // The list follows once idle: the source is gone from it, and the one
        // left (the stereo monitor) is chosen with its own format.
        QTRY_COMPARE_WITH_TIMEOUT(find_control<QComboBox>(window.get(), kSourceList)->count(), 1, 3000);
        QVERIFY(find_control<QRadioButton>(format, 1004)->isChecked());
        QVERIFY(find_control<QRadioButton>(format, 1004)->isEnabled());
        QVERIFY(!find_control<QRadioButton>(format, 1002)->isEnabled());
        save_screenshot(window.get(), QStringLiteral("main-source-removed"));
        load_sine();
        QTRY_COMPARE_WITH_TIMEOUT(find_control<QComboBox>(window.get(), kSourceList)->count(), 2, 3000);
    }

    void exitOpensTheProductPageOnlyAfterARecording() {
        {
            auto window = open_window();
            QVERIFY(window);
            catcher_.opened.clear();
            click(window.get(), kExit);
            QVERIFY(!window->isVisible());
            QVERIFY(catcher_.opened.isEmpty());
        }
        auto window = open_window();
        QVERIFY(window);
        start_recording(window.get(), QStringLiteral("正在WAV录音"));
        stop_and_give_up(window.get());
        click(window.get(), kExit);
        QVERIFY(!window->isVisible());
        QCOMPARE(catcher_.opened.size(), 1);
        QCOMPARE(catcher_.opened.front().path(), QStringLiteral("/index.asp"));
        QCOMPARE(catcher_.opened.front().query(), QStringLiteral("p_id=302&ver=500"));
    }

    // A minute of recording: run on its own (VEXA_WINDOW_MINUTE_TEST=1, a
    // CTest entry of its own) so that it runs beside the other tests.
    void theFreeNoticeComesOncePerMinuteAndLeavesTheControlsUsable() {
        if (qEnvironmentVariableIsEmpty("VEXA_WINDOW_MINUTE_TEST")) QSKIP("runs as its own CTest entry");
        auto window = open_window();
        QVERIFY(window);
        choose_source(window.get(), "spk.monitor");
        choose_source(window.get(), "sine");
        QWidget* format = page(window.get(), vexa::app::CFormatPage::kResourceId);
        tick(find_control<QRadioButton>(format, 1001));
        start_recording(window.get(), QStringLiteral("正在WAV录音"));
        const auto notices = [&] {
            int open = 0;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == QStringLiteral("freeNotice") && w->isVisible()) ++open;
            return open;
        };
        QTRY_VERIFY_WITH_TIMEOUT(notices() == 1, 75000);
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QVERIFY2(box == nullptr, "the notice must not be modal");
        // Further ticks within the same minute mark add no second box.
        QTest::qWait(900);
        QCOMPARE(notices(), 1);
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QStringLiteral("freeNotice")) {
                QCOMPARE(static_cast<QMessageBox*>(w)->text(), QStringLiteral("这是岚溪声海免费的录音产品，谢谢使用"));
                save_screenshot(w, QStringLiteral("main-free-notice"));
            }
        }
        // Pause and Stop work while it is shown.
        click(window.get(), kPause);
        QCOMPARE(status_of(window.get()), QStringLiteral("暂停WAV/exe录音"));
        QVERIFY(stop_recording(window.get()) != nullptr);
        QVERIFY(status_of(window.get()).startsWith(QStringLiteral("WAV录音停止")));
        give_up_review(window.get());
    }

    // While recording, the display area shows the waveform and the box in
    // the corner the spectrum, in the look of the display style; Display
    // cycles the four styles and their colours, and four presses return to
    // style 1 with its own colours (not the start-up ones).
    void theLiveDisplayDrawsTheRecordingInEachStyle() {
        auto window = open_window();
        QVERIFY(window);
        auto* area = find_control<vexa::ui::PictureLabel>(window.get(), kDisplayArea);
        auto* box = find_control<vexa::ui::PictureLabel>(window.get(), kSpectrumBox);
        QVERIFY(area != nullptr && box != nullptr);
        QCOMPARE(capture::g_displayStyle.load(), 1);
        QCOMPARE(capture::g_displayColour2.load(), 0x0000FFu);
        QCOMPARE(capture::g_displayColour3.load(), 0xFFFF00u);
        record_the_tone(window.get());  // 16000 Hz: a transform of 250, 125 bars
        QTRY_VERIFY_WITH_TIMEOUT(window->live_display().frames_drawn() > 5, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!box->picture().isNull(), 3000);
        QCOMPARE(area->picture().size(), area->contentsRect().size());
        QCOMPARE(box->picture().size(), QSize(125, box->contentsRect().height()));
        QCOMPARE(box->contentsRect().size(), box->picture().size());

        const uint32_t colours[5][3] = {{0x1E78FF, 0x0080C4, 0xFFC33C},
                                        {0xB95F00, 0xA8A800, 0x40FE80},
                                        {0xE16428, 0xC48000, 0xFFFF00},
                                        {0x808080, 0x404040, 0xFFFFFF},
                                        {0x1E78FF, 0x0080C4, 0xFFC33C}};
        // Which look the newest pictures have: the tint of the spectrum box's
        // background (blue, brown, red or grey) and of the display area's
        // edge (dark for 1 and 3, orange or white for 2 and 4).
        const auto drawn_style = [&] {
            const QColor back = box->picture().pixelColor(91, 12);
            const QColor edge = area->picture().pixelColor(5, 3);
            if (back.blue() > back.red() && back.red() == back.green() && edge == Qt::black) return 1;
            if (back.red() > back.green() && back.green() > 0 && back.blue() == 0 && edge == QColor(255, 127, 0)) return 2;
            if (back.red() > back.green() && back.green() == back.blue() && edge == Qt::black) return 3;
            if (back.red() == back.green() && back.green() == back.blue() && edge == Qt::white) return 4;
            return 0;
        };
        for (int press = 0; press <= 4; ++press) {
            const int style = press % 4 + 1;
            if (press > 0) {
                click(window.get(), kDisplay);
                QCOMPARE(capture::g_displayStyle.load(), style);
                QCOMPARE(capture::g_displayColour1.load(), colours[press][0]);
                QCOMPARE(capture::g_displayColour2.load(), colours[press][1]);
                QCOMPARE(capture::g_displayColour3.load(), colours[press][2]);
            }
            // The next frames are drawn in the new look.
            QTRY_COMPARE_WITH_TIMEOUT(drawn_style(), style, 3000);
            if (press < 4) save_screenshot(window.get(), QStringLiteral("main-display-style%1").arg(style));
        }
        stop_and_give_up(window.get());
        // The pictures stay after the recording; the display has ended.
        QVERIFY(!box->picture().isNull());
    }

    // While nothing records the idle banner moves through the display area
    // on the status timer; Hide is refused where there is no notification
    // area, and with one the window goes there and a double click on the
    // icon brings it back (other clicks do nothing). While hidden the
    // banner stands still.
    void theIdleBannerMovesAndHideGoesToTheTray() {
        auto window = open_window();
        QVERIFY(window);
        auto* area = find_control<vexa::ui::PictureLabel>(window.get(), kDisplayArea);
        QTRY_VERIFY_WITH_TIMEOUT(!area->picture().isNull(), 2000);
        const QImage first = area->picture();
        QTRY_VERIFY_WITH_TIMEOUT(area->picture() != first, 2000);
        QTest::qWait(6300);  // the banner has risen to near the top
        save_screenshot(window.get(), QStringLiteral("main-banner"));

        QCOMPARE(take_messages([&] { click(window.get(), kHide); }),
                 QStringList{QStringLiteral("桌面没有通知区域（系统托盘），声海录音机无法隐藏成小图标。")});
        QVERIFY(window->isVisible());
        QVERIFY(capture::g_windowShown.load());

        qputenv("VEXA_ASSUME_TRAY", "1");
        click(window.get(), kHide);
        qunsetenv("VEXA_ASSUME_TRAY");
        QVERIFY(!window->isVisible());
        QVERIFY(!capture::g_windowShown.load());
        QSystemTrayIcon* tray = window->tray_icon();
        QVERIFY(tray != nullptr);
        QCOMPARE(tray->toolTip(), QStringLiteral("声海录音机"));
        const QImage hidden_at = area->picture();
        QTest::qWait(700);
        QCOMPARE(area->picture(), hidden_at);
        emit tray->activated(QSystemTrayIcon::Trigger);
        emit tray->activated(QSystemTrayIcon::Context);
        QVERIFY(!window->isVisible());
        emit tray->activated(QSystemTrayIcon::DoubleClick);
        QVERIFY(window->isVisible());
        QVERIFY(capture::g_windowShown.load());
        QTRY_VERIFY_WITH_TIMEOUT(area->picture() != hidden_at, 2000);
        emit tray->activated(QSystemTrayIcon::DoubleClick);
        QVERIFY(!window->isVisible());
        emit tray->activated(QSystemTrayIcon::DoubleClick);
        QVERIFY(window->isVisible());
    }

    // About opens the info box with the maker's links and "返回"; the
    // window menu (right click or the menu key) has "关于 vexarecord(&A)...",
    // which opens the short About box.
    void theAboutBoxesOpenAndClose() {
        auto window = open_window();
        QVERIFY(window);
        catcher_.opened.clear();
        QStringList links;
        QString info_title;
        QTimer::singleShot(300, [&] {
            auto* info = qobject_cast<vexa::app::CInfoDlg*>(QApplication::activeModalWidget());
            if (info == nullptr) return;
            info_title = info->windowTitle();
            for (int id : {1004, 1005, 1006, 1007, 1008}) {
                auto* link = find_control<QLabel>(info, id);
                links << (link != nullptr ? link->toolTip() : QString());
            }
            save_screenshot(info, QStringLiteral("info-box"));
            click(info, vexa::app::CInfoDlg::kReturnId);
        });
        click(window.get(), kAbout);
        QCOMPARE(info_title, QStringLiteral("关于岚溪声海录音机"));
        QCOMPARE(links.size(), 5);
        QVERIFY(links[0].startsWith(QStringLiteral("mailto:")));
        for (int i = 1; i < 5; ++i) QVERIFY2(links[i].startsWith(QStringLiteral("https://")), qPrintable(links[i]));
        QVERIFY(links[2] != links[1] && links[4] != links[1]);
        QVERIFY(catcher_.opened.isEmpty());

        QString about_text;
        QString menu_item;
        QTimer::singleShot(300, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (menu == nullptr) return;
            menu_item = menu->actions().value(0)->text();
            QTimer::singleShot(300, [&] {
                auto* about = qobject_cast<vexa::app::CAboutDlg*>(QApplication::activeModalWidget());
                if (about == nullptr) return;
                about_text = about->windowTitle();
                for (QLabel* label : about->findChildren<QLabel*>()) about_text += QLatin1Char('|') + label->text();
                save_screenshot(about, QStringLiteral("about-box"));
                click(about, vexa::app::CAboutDlg::kOkId);
            });
            QTest::keyClick(menu, Qt::Key_A);
        });
        QContextMenuEvent menu_key(QContextMenuEvent::Keyboard, QPoint(20, 20), window->mapToGlobal(QPoint(20, 20)));
        QApplication::sendEvent(window.get(), &menu_key);
        QCOMPARE(menu_item, QStringLiteral("关于 vexarecord(&A)..."));
        QTRY_VERIFY_WITH_TIMEOUT(!about_text.isEmpty(), 3000);
        QVERIFY2(about_text.startsWith(QStringLiteral("关于 vexarecord|")), qPrintable(about_text));
        QVERIFY(about_text.contains(QStringLiteral("vexarecord 5.00 版")));
        QVERIFY(window->isVisible());
    }

    // The main window and the review window wear the skin: frameless, the
    // controls below the caption band, and their caption close buttons go
    // through the same questions as Exit and Return. With VEXA_SYSTEM_FRAME=1
    // they keep the system frame and work the same.
    void theWindowsWearTheSkinAndItsCloseButtonsAsk() {
        auto window = open_window();
        QVERIFY(window);
        QVERIFY(window->skinned());
        QVERIFY(window->windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(window->contentsRect().top() >= window->caption_rect().height());
        QVERIFY(!find_control<vexa::ui::PictureLabel>(window.get(), 1000)->picture().isNull());
        QVERIFY(window->close_button() != nullptr);

        record_the_tone(window.get());
        QTRY_VERIFY_WITH_TIMEOUT(capture::g_capturedBytes.load() > 0, 5000);
        QCOMPARE(take_messages([&] { QTest::mouseClick(window->close_button(), Qt::LeftButton); }),
                 QStringList{QStringLiteral("现在正在录音，请停止录音后退出应用程序")});
        QVERIFY(window->isVisible());
        vexa::review::CRecordSaveDlg* review = stop_recording(window.get());
        QVERIFY2(review != nullptr, qPrintable(status_of(window.get())));
        QVERIFY(review->skinned());
        QVERIFY(review->close_button() != nullptr);
        QCOMPARE(take_messages([&] { QTest::mouseClick(review->close_button(), Qt::LeftButton); }),
                 QStringList{QStringLiteral("声海录音机录音内容没有保存 是否放弃保存")});
        QVERIFY(review->isVisible());  // No: the review goes on
        save_screenshot(window.get(), QStringLiteral("main-skinned-under-review"));
        give_up_review(window.get());

        // Right click in the caption: the window menu.
        QString menu_item;
        QTimer::singleShot(300, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                menu_item = menu->actions().value(0)->text();
                menu->close();
            }
        });
        QTest::mouseClick(window.get(), Qt::RightButton, {}, QPoint(window->width() / 2, window->caption_rect().height() / 2));
        QCOMPARE(menu_item, QStringLiteral("关于 vexarecord(&A)..."));
        window.reset();

        qputenv("VEXA_SYSTEM_FRAME", "1");
        auto framed = open_window();
        qunsetenv("VEXA_SYSTEM_FRAME");
        QVERIFY(framed);
        QVERIFY(!framed->skinned());
        QVERIFY(!framed->windowFlags().testFlag(Qt::FramelessWindowHint));
        start_recording(framed.get(), QStringLiteral("正在WAV录音"));
        stop_and_give_up(framed.get());
    }

    // An audio EXE recording of the tone, saved through the review window's
    // dialog, is a program that plays itself: run with --wav it writes the
    // tone back, as long as the take (within the encoder's delay and a
    // frame); with the password set, a wrong one is refused.
    void anAudioExeRecordingIsSavedAndPlaysItself() {
        auto window = open_window();
        QVERIFY(window);
        choose_source(window.get(), "sine");
        choose_tab(window.get(), 1);
        QWidget* output = page(window.get(), vexa::app::COutputPage::kResourceId);
        tick(find_control<QCheckBox>(output, 1023));  // password, "642531"
        type_into(find_control<QLineEdit>(output, 1037), QStringLiteral("会议录音"));
        start_recording(window.get(), QStringLiteral("正在音频EXE文件录音"));
        QTest::qWait(1500);
        vexa::review::CRecordSaveDlg* review = stop_recording(window.get());
        QVERIFY(review != nullptr);
        const std::string stopped = status_of(window.get()).toStdString();
        const double seconds = std::stod(stopped.substr(stopped.find('[') + 1));

        const std::string path = QDir::homePath().toStdString() + "/tone.EXE";
        std::filesystem::remove(path);
        g_save_names = {QString::fromStdString(path)};
        QCOMPARE(take_messages([&] { click(review, 1011); }),
                 QStringList{QStringLiteral("save dialog: 选择保存的声海音频EXE文件")});
        QTRY_VERIFY_WITH_TIMEOUT(enabled(window.get(), kRecord), 10000);
        QCOMPARE(status_of(window.get()), QStringLiteral("EXE录音停止，文件保存在%1").arg(QString::fromStdString(path)));
        QVERIFY(::access(path.c_str(), X_OK) == 0);

        const std::string info = stest::run(path + " --info 2>&1").output;
        QVERIFY2(info.find("会议录音") != std::string::npos, info.c_str());
        const std::string wav = QDir::homePath().toStdString() + "/tone-back.wav";
        QCOMPARE(stest::run("echo 111111 | " + path + " --wav " + wav + " >/dev/null 2>&1").status, 6);
        QCOMPARE(stest::run(path + " --password 642531 --wav " + wav + " 2>&1").status, 0);
        const std::vector<unsigned char> back = read_file(wav);
        QVERIFY(back.size() > 44);
        QCOMPARE(le32(back, 24), 44100u);
        QCOMPARE(static_cast<int>(back[22]), 1);
        const std::vector<unsigned char> pcm(back.begin() + 44, back.end());
        const double back_seconds = static_cast<double>(pcm.size()) / (44100.0 * 2);
        QVERIFY2(back_seconds > seconds && back_seconds < seconds + 0.06,
                 qPrintable(QStringLiteral("%1 s back, %2 s recorded").arg(back_seconds).arg(seconds)));
        const auto samples = stest::channel_samples(pcm, {44100, 1, 16}, 0);
        QCOMPARE(stest::strongest_of(samples, 44100, {250, 500, 1000, 2000, 4000}), 1000.0);
        vexa::review::CRecordSaveDlg::wait_for_saves_on_disk();
        QVERIFY(window->take_folder().kept_takes().empty());
    }

private:
    UrlCatcher catcher_;
    QTimer message_answerer_;
};

// A private sound server and a private temporary folder for the takes, for
// the whole run.
int main(int argc, char** argv) {
    // The recorder that the crash test kills: records the tone on the
    // parent's server, in the parent's folders, until it is killed.
    if (argc > 1 && std::strcmp(argv[1], "--record-and-wait") == 0) {
        QApplication app(argc, argv);
        vexa::res::init_resources();
        CRecorderDlg window;
        if (!window.start_up()) return 3;
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
        record_the_tone(&window);
        return app.exec();
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    stest::PrivateWorld world;
    if (const std::string failure = world.start("window-test"); !failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return 2;
    }
    g_server = &world.server();
    int status = 0;
    {
        QApplication app(argc, argv);
        vexa::ui::apply_application_look();
        RecorderWindowTest test;
        status = QTest::qExec(&test, argc, argv);
    }
    return status;
}

#include "recorder_window_test.moc"
