// The main window's modes: the control states of each mode, and activation.
#include "ui/main/frm1.h"

#include "app/toolkit/controls.h"
#include "common/vocabulary.h"

#include <QApplication>

namespace Cmd = vocab::Cmd;

namespace {
// Translates the Mode field into control states: which buttons are enabled, which one is the
// default, and which frames and captions show. Callers set Mode first and then call ApplyMode,
// which moves no record. Browse mode undoes what find and sort mode changed, so leaving either
// goes through it. Activate applies browse mode when the window becomes active.
const QColor LightYellow(255, 255, 204);
}

void frm1::ApplyMode()
{
    switch (Mode) {
    case ModeAdd:
    case ModeEdit:
        for (int i = 0; i < cmdCount(); ++i)
            cmd[i]->setEnabled(i == Cmd::Save);
        cmd[Cmd::Save]->SetCancel(true);
        cmd[Cmd::Save]->SetDefault(true);
        for (int i = 0; i < txtCount(); ++i) {
            txt[i]->SetLocked(false);
            tk::setBorderStyle(txt[i]->widget(), 1);
            tk::setBackColor(txt[i]->widget(), LightYellow);
        }
        if (Mode == ModeAdd) {
            fraData->SetCaption(QStringLiteral("Add New Record"));
            ClearRecord();
        } else {
            fraData->SetCaption(QStringLiteral("Edit Current Record"));
        }
        break;
    case ModeSort:
        for (int i = 0; i < cmdCount(); ++i)
            cmd[i]->setEnabled(i == Cmd::Sort);
        cmd[Cmd::Sort]->SetCaption(QStringLiteral("Stop Sort"));
        cmd[Cmd::Sort]->SetCancel(true);
        cmdSort->SetDefault(true);
        fraSort->show();
        fraData->SetCaption(QStringLiteral("Sort Records..."));
        break;
    case ModeFind:
        for (int i = 0; i < cmdCount(); ++i)
            cmd[i]->setEnabled(i == Cmd::Find);
        cmd[Cmd::Find]->SetCaption(QStringLiteral("Stop Find"));
        cmd[Cmd::Find]->SetCancel(true);
        cmdFind->SetDefault(true);
        txtFind->SetText(QString());
        cboFind->SetText(vocab::fieldLabel(0));
        fraFind->show();
        fraData->SetCaption(QStringLiteral("Find Records..."));
        break;
    case ModeBrowse: {
        for (int i = 0; i < cmdCount(); ++i)
            cmd[i]->setEnabled(i != Cmd::Save);
        cmdSort->SetDefault(false);
        cmdFind->SetDefault(false);
        cmd[Cmd::Find]->SetCaption(QStringLiteral("&Find"));
        cmd[Cmd::Sort]->SetCaption(QStringLiteral("S&ort"));
        cmd[Cmd::Save]->SetDefault(false);
        cmd[cmdCount() - 1]->SetCancel(true);
        for (int i = 0; i < txtCount(); ++i)
            txt[i]->SetLocked(true);
        lvwData->setEnabled(false);
        // A hidden frame would pass its focus down the tab order to a record box, whose
        // GotFocus makes Save the default: the frame's own toggle takes it first.
        handFocusOut(fraFind, cmd[Cmd::Find]);
        handFocusOut(fraSort, cmd[Cmd::Sort]);
        fraFind->hide();
        fraSort->hide();
        fraCurrentRecord->hide();
        fraData->SetCaption(QStringLiteral("Show Record"));
        const float compact = CompactHeight();
        if (compact != static_cast<float>(Height()))
            SetHeight(compact);
        break;
    }
    default:
        break;
    }
}

void frm1::handFocusOut(QWidget *container, QWidget *to)
{
    const QWidget *focus = QApplication::focusWidget();
    if (focus && container->isAncestorOf(focus))
        to->setFocus(Qt::OtherFocusReason);
}

void frm1::focusInBrowse(QWidget *control)
{
    control->setFocus(Qt::OtherFocusReason);
    // A multi-line record box that lost the focus has made Save the default again
    // (Validate); browse mode has no default button.
    cmd[Cmd::Save]->SetDefault(false);
}

void frm1::Activate()
{
    if (Mode == ModeBrowse) {
        ApplyMode();
        ShowRecord();
        focusInBrowse(cmd[Cmd::AddNew]);
    } else if (Mode == ModeAbout) {
        Mode = ModeBrowse;
    }
}
