#include "app/startup.h"

#include "app/modMain.h"
#include "app/toolkit/program.h"
#include "ui/main/frm1.h"

#include <QApplication>
#include <QPointer>
#include <QStyleFactory>

namespace modMain {

int Main(int argc, char **argv)
{
    // Another copy of this program, for this user and this folder, is running: end silently,
    // before anything is loaded.
    const tk::SingleInstance instance;
    if (!instance.isFirst())
        return 0;
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    SetApplicationInfo();

    QPointer<frm1> form = new frm1;
    form->Load();
    if (tk::programEnded())
        return 0;
    form->show();
    const int status = QApplication::exec();
    delete form.data();
    return status;
}

} // namespace modMain
