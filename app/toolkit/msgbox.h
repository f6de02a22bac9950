#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace tk {

enum class Buttons { OK, YesNo, YesNoCancel };
enum class Icon { None, Critical, Question };
enum class Answer { OK, Yes, No, Cancel };
enum class DefaultButton { First, Second };

struct MsgBoxRequest {
    QString text;
    QString title; // as shown: the application title when none was given
    Buttons buttons = Buttons::OK;
    Icon icon = Icon::None;
    DefaultButton defaultButton = DefaultButton::First;
};

// A modal message box over `parent`. An empty title shows the application title.
Answer MsgBox(QWidget *parent, const QString &text, Buttons buttons = Buttons::OK,
              Icon icon = Icon::None, const QString &title = {},
              DefaultButton defaultButton = DefaultButton::First);

// The answer that Enter gives: the default button.
Answer defaultAnswer(const MsgBoxRequest &request);

// The application title used by boxes without a title of their own.
void setApplicationTitle(const QString &title);
QString applicationTitle();

// Test seam: while a hook is set, MsgBox calls it instead of opening a modal box, and
// returns what it returns. Tests answer boxes through it; nothing else sets it.
using MsgBoxHook = std::function<Answer(const MsgBoxRequest &)>;
void setMsgBoxHook(MsgBoxHook hook);

} // namespace tk
