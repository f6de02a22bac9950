/*
 * Puts a question to the user and turns the button pressed into an Answer. Each call first builds
 * a request with its title already settled, then either hands it to the hook or opens a modal box
 * that blocks until it is answered. The title and the hook are shared by all callers without a
 * lock.
 */
#include "app/toolkit/msgbox.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace tk {

namespace {
// A static inside a function is built on first use, so it is ready even for code that runs during
// static initialisation.
QString &titleStorage()
{
    static QString title;
    return title;
}
MsgBoxHook &hookStorage()
{
    static MsgBoxHook hook;
    return hook;
}
} // namespace

void setApplicationTitle(const QString &title)
{
    titleStorage() = title;
}

QString applicationTitle()
{
    return titleStorage();
}

void setMsgBoxHook(MsgBoxHook hook)
{
    hookStorage() = std::move(hook);
}

Answer defaultAnswer(const MsgBoxRequest &request)
{
    const bool second = request.defaultButton == DefaultButton::Second;
    switch (request.buttons) {
    case Buttons::OK:
        return Answer::OK;
    case Buttons::YesNo:
    case Buttons::YesNoCancel:
        // Cancel can't be the default: with three buttons, Second still means No.
        return second ? Answer::No : Answer::Yes;
    }
    return Answer::OK;
}

Answer MsgBox(QWidget *parent, const QString &text, Buttons buttons, Icon icon,
              const QString &title, DefaultButton defaultButton)
{
    MsgBoxRequest request{text, title.isEmpty() ? applicationTitle() : title, buttons, icon,
                          defaultButton};
    // The hook sees the title after the fallback, and no widget is created on this path.
    if (hookStorage())
        return hookStorage()(request);

    QMessageBox box(parent);
    box.setText(request.text);
    box.setWindowTitle(request.title);
    // Read as an alert: its title, then its text.
    box.setAccessibleName(request.title);
    box.setAccessibleDescription(request.text);
    switch (icon) {
    case Icon::None:
        box.setIcon(QMessageBox::NoIcon);
        break;
    case Icon::Critical:
        box.setIcon(QMessageBox::Critical);
        break;
    case Icon::Question:
        box.setIcon(QMessageBox::Question);
        break;
    }
    // The picture and the row of buttons are named too, so that nothing in the box is silent.
    auto *picture = box.findChild<QLabel *>(QStringLiteral("qt_msgboxex_icon_label"));
    // The label is looked up by Qt's internal object name, so it may not be found; the box then
    // works without the picture's name.
    if (picture && icon != Icon::None)
        picture->setAccessibleName(icon == Icon::Critical ? QStringLiteral("Error")
                                                          : QStringLiteral("Question"));
    if (auto *row = box.findChild<QDialogButtonBox *>())
        row->setAccessibleName(QStringLiteral("Answers"));
    // Kept in the order of adding, since the escape and default choices below pick by index: Yes
    // 0, No 1, Cancel 2.
    QList<QPair<QAbstractButton *, Answer>> answers;
    auto add = [&](QMessageBox::StandardButton b, Answer a) {
        answers.append({box.addButton(b), a});
    };
    switch (buttons) {
    case Buttons::OK:
        add(QMessageBox::Ok, Answer::OK);
        box.setEscapeButton(answers[0].first);
        break;
    case Buttons::YesNo:
        add(QMessageBox::Yes, Answer::Yes);
        add(QMessageBox::No, Answer::No);
        box.setEscapeButton(answers[1].first);
        break;
    case Buttons::YesNoCancel:
        add(QMessageBox::Yes, Answer::Yes);
        add(QMessageBox::No, Answer::No);
        add(QMessageBox::Cancel, Answer::Cancel);
        // Escape or closing the window counts as this button, the last one added in each case.
        box.setEscapeButton(answers[2].first);
        break;
    }
    // Second with Yes and No gives index 1, No; with OK alone the size check keeps it at 0, in
    // step with defaultAnswer.
    const int def = defaultButton == DefaultButton::Second && answers.size() > 1 ? 1 : 0;
    box.setDefaultButton(qobject_cast<QPushButton *>(answers[def].first));
    box.exec();
    for (const auto &[button, answer] : answers) {
        if (box.clickedButton() == button)
            return answer;
    }
    return answers.back().second;
}

} // namespace tk
