// Find mode: the find toggle, the search, and the result list over the matches.
#include "ui/main/frm1.h"

#include "common/vocabulary.h"
#include "store/error.h"

namespace {

const QString KeyPrefix = QStringLiteral("KEY_");

// The rows of the result list: the matches as they stood at the fill, read from the record
// set only when a row is drawn, so that a million matches cost one vector of bookmarks.
// A row whose record has gone since (deleted after find mode ended) reads as empty.
class ResultRows : public tk::ListSource {
public:
    ResultRows(const std::unique_ptr<store::Recordset> &rs,
               std::vector<store::RecordBookmark> marks)
        : m_rs(rs), m_marks(std::move(marks))
    {
    }

    int count() const override { return static_cast<int>(m_marks.size()); }

    QString key(int row) const override
    {
        try {
            if (m_rs)
                return KeyPrefix + QString::number(m_rs->KeyOf(mark(row)));
        } catch (const store::Error &) {
        }
        return {};
    }

    // Column 0 the full name, 1 the phone, 2 the e-mail; Null as "".
    QString text(int row, int column) const override
    {
        if (column < 0 || column > 2)
            return {};
        return field(row, column);
    }

    // Both sub-items carry the row's full name.
    QString toolTip(int row, int column) const override
    {
        return column == 1 || column == 2 ? field(row, 0) : QString();
    }

private:
    store::RecordBookmark mark(int row) const { return m_marks[static_cast<std::size_t>(row)]; }

    QString field(int row, int column) const
    {
        try {
            if (m_rs)
                return m_rs->TextOf(mark(row), column);
        } catch (const store::Error &) {
        }
        return {};
    }

    const std::unique_ptr<store::Recordset> &m_rs;
    std::vector<store::RecordBookmark> m_marks;
};

// The record set's containment criterion: the text is taken literally, a quote doubled.
QString containsCriterion(int column, const QString &text)
{
    QString quoted = text;
    quoted.replace(u'\'', QStringLiteral("''"));
    return vocab::textColumnName(column) + QStringLiteral(" LIKE '%") + quoted +
           QStringLiteral("%'");
}

} // namespace

void frm1::ToggleFind()
{
    if (Mode == ModeBrowse) {
        if (mrst->Bof() && mrst->Eof()) {
            refuse(QStringLiteral("There is no record to find!"));
            return;
        }
        Mode = ModeFind;
        ApplyMode();
        SavedBookmark = mrst->Bookmark();
        cboFind->setFocus(Qt::OtherFocusReason);
        return;
    }

    Mode = ModeBrowse;
    ApplyMode();
    if (!mrst->Bof() && !mrst->Eof())
        SavedBookmark = mrst->Bookmark();
    mrst->ClearFilter();
    mrst->SetBookmark(SavedBookmark);
    ShowRecord();
    focusInBrowse(cmd[vocab::Cmd::Find]);
}

void frm1::cmdFind_Click()
{
    const QString text = txtFind->Text();
    if (text.isEmpty()) {
        refuse(QStringLiteral("You did not specify criteria!"));
        txtFind->setFocus(Qt::OtherFocusReason);
        return;
    }

    const QString label = cboFind->Text();
    for (int i = 0; i < vocab::TextColumnCount; ++i) {
        if (label == vocab::fieldLabel(i)) {
            mrst->SetFilter(containsCriterion(i, text));
            break;
        }
    }

    ShowRecord();

    if (mrst->Bof() && mrst->Eof()) {
        txtFind->SetSelStart(0);
        txtFind->SetSelLength(static_cast<int>(text.size()));
        lvwData->setEnabled(false);
        SetHeight(CompactHeight());
        refuse(QStringLiteral("There is no record with this criteria!"));
        return;
    }

    lvwData->setEnabled(true);
    SetHeight(ExpandedHeight());
    FillResultList();
    lvwData->setFocus(Qt::OtherFocusReason);
}

void frm1::txtFind_Change()
{
    if (static_cast<float>(Height()) != CompactHeight()) {
        lvwData->setEnabled(false);
        SetHeight(CompactHeight());
    }
}

void frm1::txtFind_GotFocus()
{
    txtFind->SetSelStart(0);
    txtFind->SetSelLength(static_cast<int>(txtFind->Text().size()));
}

void frm1::FillResultList()
{
    lvwData->SetSource(nullptr);
    if (mrst->Bof() && mrst->Eof())
        return;
    // One pass over the visible records, in their order, as the walk from the first record
    // to EOF would read them; the walk's end is kept: the record set stands at EOF.
    auto rows = std::make_shared<ResultRows>(mrst, mrst->VisibleBookmarks());
    mrst->MoveLast();
    mrst->MoveNext();
    lvwData->SetSource(std::move(rows));
}

void frm1::lvwData_ItemClick(int row)
{
    const QString key = lvwData->ItemKey(row);
    mrst->Find(QString::fromLatin1(vocab::KeyColumn) + QStringLiteral(" = ") + key.mid(4), 0,
               store::adSearchForward, store::adBookmarkFirst);
    ShowRecord();
}
