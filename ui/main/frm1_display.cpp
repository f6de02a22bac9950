// Moving a record between the record set and the text boxes, and the boxes' focus events.
#include "ui/main/frm1.h"

#include "common/vocabulary.h"

// Copies values between the record set's current row and the text boxes, matching box i to text
// column i in both directions. ShowRecord falls back to ClearRecord at BOF or EOF, where there is
// no row to read. The focus handlers switch Save's default state off in multi-line boxes and on
// again when one is left.
void frm1::ShowRecord()
{
    if (mrst->Bof() || mrst->Eof()) {
        ClearRecord();
        return;
    }
    lblAbsolutePosition->SetCaption(QString::number(mrst->AbsolutePosition()));
    lblRecordCount->SetCaption(QString::number(mrst->RecordCount()));
    fraCurrentRecord->setAccessibleName(QStringLiteral("Record ") + lblAbsolutePosition->Caption() +
                                        QStringLiteral(" of ") + lblRecordCount->Caption());
    fraCurrentRecord->show();
    for (int i = 0; i < txtCount(); ++i) {
        const QVariant value = mrst->Value(vocab::textColumnName(i));
        txt[i]->SetText(value.isNull() ? QString() : value.toString());
    }
}

void frm1::ClearRecord()
{
    fraCurrentRecord->hide();
    for (int i = 0; i < txtCount(); ++i)
        txt[i]->SetText(QString());
}

void frm1::WriteRecord()
{
    for (int i = 0; i < txtCount(); ++i) {
        const QString text = txt[i]->Text();
        // QString equality treats empty and null alike, so a cleared box is stored as Null, which
        // ShowRecord turns back into empty text. A single space is kept as text.
        mrst->SetValue(vocab::textColumnName(i), text == QString() ? QVariant() : QVariant(text));
    }
}

void frm1::txt_GotFocus(int index)
{
    tk::TextBox *box = txt[index];
    if (!box->MultiLine()) {
        box->SetSelStart(0);
        box->SetSelLength(static_cast<int>(box->Text().size()));
        cmd[vocab::Cmd::Save]->SetDefault(true);
    } else {
        cmd[vocab::Cmd::Save]->SetDefault(false);
    }
}

void frm1::txt_Validate(int index, bool &cancel)
{
    if (txt[index]->MultiLine())
        cmd[vocab::Cmd::Save]->SetDefault(true);
    (void)cancel; // never set: the focus always moves on
}
