/*
 * Fills the three shared application texts in one call and passes the name on to the toolkit as
 * the application title.
 */
#include "app/modMain.h"

#include "app/toolkit/msgbox.h"
#include "common/version.h"

namespace modMain {

QString AppName;
QString AppDate;
QString AppVersion;

void SetApplicationInfo()
{
    AppName = QStringLiteral("Zorvek Phone Book");
    AppDate = QStringLiteral("2003/10/30 - 1382/08/07");
    AppVersion = QString::fromLatin1(common::Version); // "1.0.7", as --version prints it
    tk::setApplicationTitle(AppName);
}

} // namespace modMain
