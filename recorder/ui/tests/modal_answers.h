// For window tests: answers the modal dialogs that a test's actions open, as
// soon as they open, so that an unexpected one fails its test instead of
// blocking it. Message boxes with an OK button get OK; questions get
// `answer`; a save dialog gets the next of `save_names` (none left: Cancel).
// Everything answered is noted in `said`, in order: a box's text, or
// "save dialog: <title>". Window thread only.
#ifndef VEXA_UI_TESTS_MODAL_ANSWERS_H
#define VEXA_UI_TESTS_MODAL_ANSWERS_H

#include <QMessageBox>
#include <QString>
#include <QStringList>

namespace vexa::ui::testing {

struct ModalAnswers {
    QStringList said;
    QMessageBox::StandardButton answer = QMessageBox::No;
    QStringList save_names;
    // When set, each box is saved as <folder>/<prefix>-message.png (OK
    // boxes) or <prefix>-question.png before it is answered.
    QString screenshot_folder;
    QString screenshot_prefix;
};

ModalAnswers& modal_answers();

// Answers the dialog that is open now, if any. Call it from a timer every
// few tens of milliseconds.
void answer_modal_dialogs();

}  // namespace vexa::ui::testing

#endif
