#include "app/modMain.h"

#include <QApplication>

namespace modMain {

int Main(int argc, char **argv)
{
    QApplication app(argc, argv);
    SetApplicationInfo();
    return 0; // the main window is loaded here once it exists
}

} // namespace modMain
