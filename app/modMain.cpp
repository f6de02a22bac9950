/*
 * Holds the application texts and fills them, then passes the name to the toolkit as the
 * application title.
 */
#include "app/modMain.h"

#include "app/toolkit/msgbox.h"

namespace modMain {

QString AppName;
QString AppDate;
QString AppVersion;

void SetApplicationInfo()
{
    AppName = QStringLiteral("Zorvek Phone Book");
    AppDate = QStringLiteral("2003/10/30 - 1382/08/07");
    AppVersion = QStringLiteral("1.0.7");
    tk::setApplicationTitle(AppName);
}

} // namespace modMain
