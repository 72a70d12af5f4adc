// For window tests: what a test does to a window as a user would, by the
// controls' ids, and the pictures it saves of the states it reaches (under
// the folder the test program's VEXA_SCREENSHOT_DIR names). Window thread
// only; the checks fail the calling Qt test function.
#ifndef VEXA_UI_TESTS_WINDOW_ACTIONS_H
#define VEXA_UI_TESTS_WINDOW_ACTIONS_H

#include "controls.h"

#include <QAbstractButton>
#include <QDir>
#include <QString>
#include <QWidget>
#include <QtTest>

namespace vexa::ui::testing {

inline void save_screenshot(QWidget* window, const QString& name) {
    QDir().mkpath(QStringLiteral(VEXA_SCREENSHOT_DIR));
    const QString path = QStringLiteral(VEXA_SCREENSHOT_DIR "/%1.png").arg(name);
    QVERIFY2(window->grab().save(path), qPrintable(path));
}

inline bool enabled(QWidget* window, int id) { return find_control(window, id)->isEnabled(); }

// A left click on the button with this id.
inline void click(QWidget* window, int id) {
    auto* button = find_control<QAbstractButton>(window, id);
    QVERIFY(button != nullptr);
    QTest::mouseClick(button, Qt::LeftButton);
}

}  // namespace vexa::ui::testing

#endif
