#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace tk {

// The kind name of a control ("CommandButton", "TextBox", "ComboBox", "Frame", "Label",
// "ListView", "CheckBox", …). Controls made by the toolkit carry one; others report "".
void setKindName(QWidget *control, const QString &kind);
QString kindName(const QWidget *control);

// Calls `visit` for every control of `window`, the contents of frames included (the window
// itself is not visited). Only controls that carry a kind name are visited.
void forEachControl(QWidget *window, const std::function<void(QWidget *)> &visit);

} // namespace tk
