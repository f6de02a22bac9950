#include "app/modMain.h"

#include "app/toolkit/msgbox.h"
#include "common/vocabulary.h"

namespace modMain {

QString AppName;
QString AppDate;
QString AppVersion;

void SetApplicationInfo()
{
    AppName = QStringLiteral("Zorvek Phone Book");
    AppDate = QStringLiteral("2003/10/30 - 1382/08/07");
    AppVersion = QString::fromLatin1(vocab::AppVersion);
    tk::setApplicationTitle(AppName);
}

} // namespace modMain
