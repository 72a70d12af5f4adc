// The window controls' own rules: finding a control by id without
// descending into the pages a window hosts, the page tab control's limit,
// and the blinking label.
#include "controls.h"

#include <QApplication>
#include <QLabel>
#include <QSlider>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace vexa::ui;

class ControlsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "ui_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    static void TearDownTestSuite() { app_.reset(); }
    static std::unique_ptr<QApplication> app_;
};

std::unique_ptr<QApplication> ControlsTest::app_;

// A window and a page on its tab control both have a control 1022: the
// window's is found from the window, the page's only from the page.
TEST_F(ControlsTest, FindControlStaysOutOfHostedPages) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* own = new QSlider(&window);
    auto* tabs = new CPageTab({}, &window);
    layout->addWidget(tabs);
    auto* page = new QWidget;
    page->setProperty("dialogResource", 150);
    set_control_id(page, 150);
    auto* on_page = new QSlider(page);
    set_control_id(on_page, 1022);
    tabs->add_page(QStringLiteral("page"), 150, page);
    layout->addWidget(own);
    set_control_id(own, 1022);  // given after the page's, so order cannot decide

    EXPECT_EQ(find_control<QSlider>(&window, 1022), own);
    EXPECT_EQ(find_control(&window, 150), page);
    EXPECT_EQ(find_control<QSlider>(page, 1022), on_page);
    EXPECT_EQ(find_control<QLabel>(&window, 1022), nullptr);  // wrong type
    EXPECT_EQ(find_control(&window, 4242), nullptr);
}

TEST_F(ControlsTest, PageTabTakesSixteenPages) {
    CPageTab tabs({});
    for (int i = 0; i < CPageTab::kMaxPages; ++i)
        EXPECT_EQ(tabs.add_page(QString::number(i), 150 + i, new QWidget), i + 1);
    QWidget seventeenth;
    EXPECT_EQ(tabs.add_page(QStringLiteral("17"), 999, &seventeenth), 0);
    EXPECT_EQ(tabs.count(), CPageTab::kMaxPages);
    EXPECT_EQ(tabs.resource_id(3), 153);
    EXPECT_EQ(tabs.resource_id(16), 0);
}

// Blinking hides the text and shows it again; stopping shows it for good.
TEST_F(ControlsTest, BlinkingLabelShowsItsTextAgainWhenStopped) {
    ColourLabel label(QStringLiteral("暂停"));
    label.set_colours(Qt::black, Qt::blue);
    label.set_blinking(true);
    EXPECT_TRUE(label.blinking());
    bool hidden_seen = false;
    for (int i = 0; i < 30 && !hidden_seen; ++i) {
        QTest::qWait(50);
        hidden_seen = label.palette().color(QPalette::WindowText) == QColor(Qt::blue);
    }
    EXPECT_TRUE(hidden_seen);
    label.set_blinking(false);
    EXPECT_FALSE(label.blinking());
    EXPECT_EQ(label.palette().color(QPalette::WindowText), QColor(Qt::black));
}

}  // namespace
