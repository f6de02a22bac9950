#include "ui/about/about_command.h"

#include "app/modMain.h"
#include "ui/about/frm2.h"

#include <QWidget>

namespace about {

frm2 *load(QWidget *mainWindow)
{
    auto *window = new frm2(mainWindow);
    window->setApplicationName(modMain::AppName);
    window->setApplicationDate(modMain::AppDate);
    window->setApplicationVersion(modMain::AppVersion);
    return window;
}

void run(QWidget *mainWindow)
{
    load(mainWindow)->exec();
    // The window it was shown over becomes active again, also where no window manager does it.
    if (mainWindow)
        mainWindow->activateWindow();
}

} // namespace about
