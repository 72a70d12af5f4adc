#include "modal_answers.h"

#include <QAbstractButton>
#include <QPushButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QtTest>

namespace vexa::ui::testing {

ModalAnswers& modal_answers() {
    static ModalAnswers answers;
    return answers;
}

namespace {

void save_box(QMessageBox* box, const QString& state) {
    const ModalAnswers& a = modal_answers();
    if (a.screenshot_folder.isEmpty()) return;
    QDir().mkpath(a.screenshot_folder);
    box->grab().save(QStringLiteral("%1/%2-%3.png").arg(a.screenshot_folder, a.screenshot_prefix, state));
}

}  // namespace

void answer_modal_dialogs() {
    ModalAnswers& a = modal_answers();
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        a.said.append(box->text());
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
            save_box(box, QStringLiteral("message"));
            ok->click();
        } else {
            save_box(box, QStringLiteral("question"));
            box->button(a.answer)->click();
        }
        return;
    }
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (dialog == nullptr || !dialog->isVisible() || dialog->property("answered").toBool()) return;
    a.said.append(QStringLiteral("save dialog: %1").arg(dialog->windowTitle()));
    if (a.save_names.isEmpty()) {
        dialog->reject();
        return;
    }
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    QVERIFY(name != nullptr && buttons != nullptr);
    // Pasted rather than typed: typing opens the name completion's popup,
    // which takes the next click. The click comes after this timer's turn,
    // so that the overwrite question it may open is answered by the next
    // one (a timer does not fire inside itself).
    dialog->setProperty("answered", true);
    name->setText(a.save_names.takeFirst());
    QPointer<QAbstractButton> save = buttons->button(QDialogButtonBox::Save);
    QTimer::singleShot(0, save, [save] { QTest::mouseClick(save, Qt::LeftButton); });
}

}  // namespace vexa::ui::testing
