// Shows the main window in one mode for screenshots: showcase DATABASE MODE
// (MODE: browse, add, edit, find, results, sort).
#include "app/modMain.h"
#include "ui/main/frm1.h"

#include <QApplication>
#include <QStyleFactory>
#include <QTimer>

// Points the form at the database named by the first argument, loads and shows it, and after a
// pause switches it to the mode named by the second. Find and results share one path, and results
// then opens and fills the list too. A mode with no branch here, browse included, leaves the
// window as Load left it.
int main(int argc, char **argv)
{
    // QApplication takes the options it knows, such as -platform, out of argc and argv, so the
    // check below counts only what remains.
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (argc < 3)
        return 2;
    modMain::SetApplicationInfo();
    frm1::setDatabasePathForTesting(QString::fromLocal8Bit(argv[1]));
    const QString mode = QString::fromLocal8Bit(argv[2]);
    auto *f = new frm1;
    f->Load();
    f->show();
    QTimer::singleShot(800, f, [f, mode] {
        if (mode == u"add") {
            f->Mode = frm1::ModeAdd;
            f->ApplyMode();
            f->txt[0]->widget()->setFocus();
        } else if (mode == u"edit") {
            f->Mode = frm1::ModeEdit;
            f->ApplyMode();
            f->txt[0]->widget()->setFocus();
        } else if (mode == u"find" || mode == u"results") {
            f->Mode = frm1::ModeFind;
            f->ApplyMode();
            f->cboFind->setFocus();
            if (mode == u"results") {
                f->txtFind->SetText(QStringLiteral("a"));
                f->lvwData->setEnabled(true);
                f->SetHeight(f->ExpandedHeight());
                f->FillResultList();
                f->lvwData->setFocus();
                // Rows count from 0, so this is the third.
                f->lvwData->selectRow(2);
            }
        } else if (mode == u"sort") {
            f->Mode = frm1::ModeSort;
            f->ApplyMode();
            f->cboSort->setFocus();
        }
    });
    return QApplication::exec();
}
