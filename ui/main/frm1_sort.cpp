// Sort mode: the sort toggle and applying an order.
#include "ui/main/frm1.h"

#include "common/vocabulary.h"

void frm1::ToggleSort()
{
    if (Mode == ModeBrowse) {
        if (mrst->Bof() && mrst->Eof()) {
            refuse(QStringLiteral("There is no record to sort!"));
            return;
        }
        Mode = ModeSort;
        ApplyMode();
        SavedBookmark = mrst->Bookmark();
        cboSort->setFocus(Qt::OtherFocusReason);
        return;
    }

    // The order and the current record stay; the position frame stays hidden until the next
    // command shows a record.
    Mode = ModeBrowse;
    ApplyMode();
    focusInBrowse(cmd[vocab::Cmd::Sort]);
}

void frm1::cmdSort_Click()
{
    if (cboSort->Text().isEmpty()) {
        refuse(QStringLiteral("You did not specify field name to sort!"));
        cboSort->setFocus(Qt::OtherFocusReason);
        return;
    }

    const QString field = cboSort->Text();
    if (field == QLatin1String("Data Entry"))
        mrst->SetSort(QString());
    else if (field == vocab::fieldLabel(0))
        mrst->SetSort(vocab::textColumnName(0));
    mrst->SetBookmark(SavedBookmark);
    ShowRecord();
}
