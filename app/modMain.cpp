#include "app/modMain.h"

#include "app/toolkit/msgbox.h"

namespace modMain {

QString AppName;
QString AppDate;
QString AppVersion;
QWidget *GradientTarget = nullptr;

void SetApplicationInfo()
{
    AppName = QStringLiteral("Zorvek Phone Book");
    AppDate = QStringLiteral("2003/10/30 - 1382/08/07");
    AppVersion = QStringLiteral("1.0.7");
    tk::setApplicationTitle(AppName);
}

void PaintGradient()
{
    // Filled in with the About window.
}

void DragWindow(QWidget *, int, int)
{
    // Filled in with the About window.
}

} // namespace modMain
