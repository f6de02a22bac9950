#pragma once

class QWidget;
class frm2;

namespace about {

// The About command: a new About window with the application texts, shown modally over
// `mainWindow`; returns once the window has closed (it is deleted then) and `mainWindow` has
// been asked to become active again. The caller sets its mode before and restores it on its
// next activation.
void run(QWidget *mainWindow);

// The first steps of run without the modal wait: a new About window over `mainWindow`, loaded
// and given the three application texts, not yet shown. Show it with exec() or show().
frm2 *load(QWidget *mainWindow);

} // namespace about
