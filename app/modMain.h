#pragma once

#include <QString>

class QWidget;

// The start-up module: the application texts and two procedures the About window uses. Its
// entry point, Main, is the executable's own (app/startup.h).
namespace modMain {

// Set once by SetApplicationInfo before the main window loads; read-only afterwards.
extern QString AppName;
extern QString AppDate;
extern QString AppVersion;

void SetApplicationInfo();

// The window that PaintGradient paints.
extern QWidget *GradientTarget;
void PaintGradient();

// Starts a move of `window` that follows the mouse until release, for a plain left press
// (button 1, shift 0); does nothing otherwise.
void DragWindow(QWidget *window, int button, int shift);

} // namespace modMain
