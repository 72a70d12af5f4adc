// The second settings page, "音频EXE文件录音": what an audio EXE recording
// stores with its sound: the encoding rate (96, 128 or 256 kbit/s), whether
// playback asks for a password and which (at most 8 characters), whether
// the player offers variable-speed playback, and a description (at most 200
// characters). The page starts nothing; the main window copies its values
// when Record starts an audio EXE recording. Window thread only.
#ifndef VEXA_APP_OUTPUT_PAGE_H
#define VEXA_APP_OUTPUT_PAGE_H

#include <QString>
#include <QWidget>

#include <cstdint>

class QCheckBox;
class QLineEdit;

namespace vexa::ui {
class ColourComboBox;
class ColourLabel;
}  // namespace vexa::ui

namespace vexa::app {

class COutputPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kResourceId = 152;
    static constexpr int kMaxPassword = 8;
    static constexpr int kMaxDescription = 200;
    // The password a newly switched-on password box offers.
    static constexpr const char* kDefaultPassword = "642531";
    static constexpr const char* kDefaultDescription = "岚溪声海录音机 录音制作";

    explicit COutputPage(QWidget* parent = nullptr);

    bool password_on() const { return password_on_; }
    bool variable_speed() const { return variable_speed_; }
    const QString& password() const { return password_; }
    const QString& description() const { return description_; }
    int32_t encode_rate() const { return encode_rate_; }  // kbit/s
    int rate_index() const { return rate_index_; }

    // kbit/s of a rate-list position: 96 for 0, 128 for 1, 256 for any other.
    static int32_t rate_for_index(int index);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void password_switched(bool on);
    void refresh_controls();

    bool password_on_ = false;
    bool variable_speed_ = false;
    QString password_ = QString::fromUtf8(kDefaultPassword);
    QString description_ = QString::fromUtf8(kDefaultDescription);
    int32_t encode_rate_ = 128;
    int rate_index_ = 1;

    ui::ColourComboBox* rate_list_;
    QCheckBox* password_box_;
    QLineEdit* password_edit_;
    ui::ColourLabel* password_hint_;
    QCheckBox* speed_box_;
    QLineEdit* description_edit_;
};

}  // namespace vexa::app

#endif
