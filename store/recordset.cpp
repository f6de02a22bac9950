/*
 * Answers reads from a copy of the table held in memory; once Open has loaded it, nothing here
 * asks the database again. Rows are named by their number in that copy, and a deletion only flags
 * a row, so bookmarks outlast filtering and sorting. SetFilter, ClearFilter and SetSort go through
 * applyFilter, which picks the visible rows out of the current order, and rebuildPositions, which
 * maps each row back to its place. The cursor is an index into the visible rows, so it must be set
 * anew after each such rebuild. Moves, filter and sort first drop a pending change.
 */
#include "store/recordset.h"

#include "common/vocabulary.h"
#include "store/criteria.h"
#include "store/recordset_impl.h"

#include <algorithm>
#include <malloc.h>
#include <numeric>

namespace store {

using namespace detail;

// The operation is a verb phrase and the cause a clause, so that they read together as "Cannot
// read the field: the record set is not open."
void Recordset::Impl::raise(std::int32_t number, const char *operation, const QString &cause) const
{
    throw error(number, QStringLiteral("Cannot %1: %2.").arg(QLatin1String(operation), cause));
}

// The key column comes back as -1, so callers test for a negative result before they index with
// it. "txt3" gives 3, since case is ignored; "TXT7" fails on its digit and "TXT10" on its length,
// and both reach the throw.
int Recordset::Impl::fieldIndex(const QString &field) const
{
    if (field.compare(QLatin1String(vocab::KeyColumn), Qt::CaseInsensitive) == 0)
        return -1;
    if (field.size() == 4 && field.startsWith(QLatin1String("TXT"), Qt::CaseInsensitive)) {
        const char16_t c = field[3].unicode();
        if (c >= u'0' && c < u'0' + vocab::TextColumnCount)
            return c - u'0';
    }
    throw error(errc::ItemNotFound,
                QStringLiteral("Cannot find the field \"%1\": the table TBL_PERSON has only the "
                               "fields TBL_PERSON_ID and TXT0 to TXT4.")
                    .arg(field));
}

void Recordset::Impl::requireOpen(const char *operation) const
{
    if (!open)
        raise(errc::NotOpen, operation, QStringLiteral("the record set is not open"));
}

void Recordset::Impl::requireCurrent(const char *operation) const
{
    requireOpen(operation);
    // hasCurrent is also false on the place of a deleted record, so onDeleted picks the message
    // that tells this case from BOF and EOF.
    if (!hasCurrent())
        raise(errc::NoCurrentRecord, operation,
              onDeleted ? QStringLiteral("the current record has been deleted")
                        : QStringLiteral("there is no current record (BOF or EOF)"));
}

// Asked only before a write: reading goes on from memory after the connection has closed.
void Recordset::Impl::requireWritable(const QString &operation) const
{
    if (!session || !session->isOpen())
        throw Error(errc::NotOpen,
                    describe(operation, path, QStringLiteral("the connection is closed")));
}

// Ends an AddNew or edit without saving it. Callers run it before they read or set the cursor,
// because for an AddNew it puts back the position that AddNew saved.
void Recordset::Impl::dropPending()
{
    if (edit == Edit::Adding) {
        pos = savedPos;
        onDeleted = savedOnDeleted;
    }
    edit = Edit::None;
    changed = 0;
    for (auto &b : buffer)
        b.reset();
}

// Rebuilds the map from row to visible position, the inverse of visibleAt. In order of entry
// without a filter the two numbers are equal, so the map is freed and positionOf returns the row
// itself. Otherwise hidden and deleted rows keep -1: with rows 2 and 5 visible, posOf[5] is 1 and
// posOf[3] is -1.
void Recordset::Impl::rebuildPositions()
{
    if (positionsImplicit()) {
        posOf.clear();
        posOf.shrink_to_fit();
        return;
    }
    posOf.assign(t.rows(), -1);
    const std::size_t n = std::size_t(count());
    for (std::size_t i = 0; i < n; ++i)
        posOf[visibleAt(i)] = std::int32_t(i);
}

// Turns the implied order 0 to rows - 1 into a stored one. entryOrder holds only while no row is
// deleted, so every row belongs in the list. With a filter in force posOf is already filled and
// stays as it is.
void Recordset::Impl::spellOutOrder()
{
    if (!entryOrder)
        return;
    std::vector<std::uint32_t> all(t.rows());
    std::iota(all.begin(), all.end(), 0u);
    std::vector<std::int32_t> positions;
    if (!hasFilter) {
        positions.resize(t.rows());
        std::iota(positions.begin(), positions.end(), 0);
    }
    // Both lists are complete before the first member changes, so a failed allocation above leaves
    // the set as it was.
    order = std::move(all);
    if (!hasFilter)
        posOf = std::move(positions);
    entryOrder = false;
}

// Built on first use and kept for later filters on the same column; Update and Delete must
// therefore keep each existing one in step with the table.
FoldedColumn &Recordset::Impl::foldedColumn(int column)
{
    if (!folded[column])
        folded[column] = std::make_unique<FoldedColumn>(t, column);
    return *folded[column];
}

// Recomputes the visible rows from the current order, filter column and needle. It leaves the
// cursor alone, so the caller has to place it afterwards.
void Recordset::Impl::applyFilter()
{
    if (!hasFilter) {
        filtered.clear();
        filtered.shrink_to_fit();
        rebuildPositions();
        return;
    }
    std::vector<std::uint8_t> match(t.rows(), 0);
    // An empty needle, as from LIKE '%%', matches every text, the empty one included, but not
    // Null.
    if (needle.empty()) {
        for (std::uint32_t r = 0; r < t.rows(); ++r)
            match[r] = !t.deleted(r) && !t.isNull(r, filterColumn);
    } else {
        foldedColumn(filterColumn).search(needle, match);
    }
    filtered.clear();
    const std::size_t n = orderSize();
    // Matches are marked by row but collected by walking the order, so the filtered list keeps the
    // current sort. Deleted rows are missing from the order and so cannot come back here.
    for (std::size_t i = 0; i < n; ++i)
        if (const std::uint32_t r = orderAt(i); match[r])
            filtered.push_back(r);
    filtered.shrink_to_fit();
    rebuildPositions();
}

// An empty bookmark needs no test of its own: its row is UINT32_MAX, which the range check
// refuses. A record hidden by the filter passes, unlike in SetBookmark.
void Recordset::Impl::validate(RecordBookmark mark) const
{
    if (!open || mark.row >= t.rows() || t.deleted(mark.row))
        throw error(errc::BadArgument,
                    QStringLiteral("Cannot use the bookmark: it names no record of the open "
                                   "record set."));
}

Recordset::Recordset() : d(std::make_unique<Impl>()) {}

Recordset::~Recordset()
{
    Close();
}

void Recordset::Open(int, int, int)
{
    if (d->open)
        d->raise(errc::AlreadyOpen, "open the record set", QStringLiteral("it is already open"));
    if (!ActiveConnection || ActiveConnection->State() != adStateOpen)
        d->raise(errc::NotOpen, "open the record set",
                 QStringLiteral("the connection is not open"));
    if (!isTableSource(Source))
        throw Error(errc::BadArgument,
                    describe(QStringLiteral("open the record set on"),
                             ActiveConnection->DataSource(),
                             QStringLiteral("the source \"%1\" is not supported; only "
                                            "\"SELECT * FROM TBL_PERSON\" is")
                                 .arg(Source)));
    auto session = ActiveConnection->session();
    sqlite3 *db = session->db;
    const QString &path = session->path;

    // Everything is built in a separate state and moved into place at the end, so a throw on the
    // way leaves this set closed.
    auto fresh = std::make_unique<Impl>();
    fresh->session = session;
    fresh->path = path;
    try {
        fresh->t = loadTable(db, path);
    } catch (const Error &e) {
        throw withCreateAdvice(e, path);
    }
    const QString op = QStringLiteral("open the phone book");
    fresh->insertStmt = prepare(db,
                                "INSERT INTO TBL_PERSON(TXT0, TXT1, TXT2, TXT3, TXT4) "
                                "VALUES(?1, ?2, ?3, ?4, ?5)",
                                op, path);
    fresh->deleteStmt = prepare(db, "DELETE FROM TBL_PERSON WHERE TBL_PERSON_ID = ?1", op, path);

    // A freshly loaded table is in order of entry with nothing deleted, so neither order nor posOf
    // needs storage.
    fresh->entryOrder = true;
    fresh->rebuildPositions();
    fresh->pos = 0;
    fresh->open = true;
    d = std::move(fresh);
}

int Recordset::State() const
{
    return d->open ? adStateOpen : adStateClosed;
}

void Recordset::Close()
{
    // Statements are finalized with the old state, before its session reference goes.
    d = std::make_unique<Impl>();
}

// An empty set reports true even right after its last record was deleted, because the count is
// tested before onDeleted.
bool Recordset::Bof() const
{
    d->requireOpen("read BOF");
    if (d->edit == Impl::Edit::Adding)
        return false;
    if (d->count() == 0)
        return true;
    return !d->onDeleted && d->pos < 0;
}

bool Recordset::Eof() const
{
    d->requireOpen("read EOF");
    if (d->edit == Impl::Edit::Adding)
        return false;
    if (d->count() == 0)
        return true;
    // After the last of several records is deleted, pos equals count, yet this stays false until
    // MoveNext clears onDeleted.
    return !d->onDeleted && d->pos >= d->count();
}

void Recordset::MoveFirst()
{
    d->requireOpen("move to the first record");
    d->dropPending();
    d->pos = 0;
    d->onDeleted = false;
}

void Recordset::MoveLast()
{
    d->requireOpen("move to the last record");
    d->dropPending();
    d->pos = d->count() == 0 ? 0 : d->count() - 1;
    d->onDeleted = false;
}

// Deleting position 2 of five records leaves pos at 2, which now names the former fourth record.
// The first MoveNext therefore only clears the flag; stepping as well would skip that record.
void Recordset::MoveNext()
{
    d->requireOpen("move to the next record");
    d->dropPending();
    if (d->onDeleted)
        d->onDeleted = false; // pos already names the record after the deleted one
    else if (d->pos < d->count())
        ++d->pos;
}

// After a deletion at position 2 the record before it is at 1, so here the index does step back.
// From position 0 it reaches -1, which is BOF.
void Recordset::MovePrevious()
{
    d->requireOpen("move to the previous record");
    d->dropPending();
    if (d->onDeleted) {
        d->onDeleted = false;
        --d->pos;
    } else if (d->pos >= 0) {
        --d->pos;
    }
    // An empty set keeps pos at 0, the value that MoveFirst and MoveLast give it too.
    if (d->count() == 0)
        d->pos = 0;
}

int Recordset::AbsolutePosition() const
{
    d->requireOpen("read the position");
    // Tested before Bof, so a set emptied by Delete gives -1 until the next move and -2 after it.
    if (d->edit == Impl::Edit::Adding || d->onDeleted)
        return -1; // unknown
    if (Bof())
        return -2;
    if (Eof())
        return -3;
    return int(d->pos + 1);
}

int Recordset::RecordCount() const
{
    d->requireOpen("count the records");
    return int(d->count());
}

RecordBookmark Recordset::Bookmark() const
{
    d->requireOpen("read the bookmark");
    if (!d->hasCurrent())
        return {};
    return {d->currentRow()};
}

void Recordset::SetBookmark(RecordBookmark mark)
{
    d->requireOpen("go to the bookmark");
    if (mark.isEmpty() || mark.row >= d->t.rows())
        d->raise(errc::BadArgument, "go to the bookmark",
                 QStringLiteral("it names no record of this record set"));
    if (d->t.deleted(mark.row))
        d->raise(errc::NoCurrentRecord, "go to the bookmark",
                 QStringLiteral("its record has been deleted"));
    // The checks and this lookup come before dropPending, so a refused bookmark leaves a pending
    // change and the cursor untouched.
    const std::int32_t at = d->positionOf(mark.row);
    if (at < 0)
        d->raise(errc::NoCurrentRecord, "go to the bookmark",
                 QStringLiteral("its record is hidden by the filter"));
    d->dropPending();
    d->pos = at;
    d->onDeleted = false;
}

void Recordset::SetFilter(const QString &criterion)
{
    d->requireOpen("set the filter");
    if (criterion.trimmed().isEmpty()) {
        ClearFilter();
        return;
    }
    // Parsed before anything is dropped, so a criterion that is not understood keeps the old
    // filter and any pending edit.
    const auto parsed = parseFilter(criterion);
    if (!parsed)
        throw d->error(errc::BadArgument,
                       QStringLiteral("Cannot set the filter \"%1\": only a criterion of the form "
                                      "TXTi LIKE '%text%' (quotes doubled) is supported.")
                           .arg(criterion));
    d->dropPending();
    d->filterText = criterion;
    d->filterColumn = parsed->column;
    // The needle is folded to match the folded column it is searched in; unfolded, a capital
    // letter in it could miss its match.
    d->needle = foldUtf8(parsed->text.toUtf8().toStdString());
    d->hasFilter = true;
    d->applyFilter();
    d->pos = 0;
    d->onDeleted = false;
}

void Recordset::ClearFilter()
{
    d->requireOpen("clear the filter");
    d->dropPending();
    d->hasFilter = false;
    d->filterText.clear();
    d->filterColumn = -1;
    d->needle.clear();
    d->applyFilter();
    d->pos = 0;
    d->onDeleted = false;
}

QString Recordset::Filter() const
{
    return d->filterText;
}

void Recordset::SetSort(const QString &sort)
{
    d->requireOpen("sort the records");
    const auto kind = parseSort(sort);
    if (!kind)
        throw d->error(errc::BadArgument,
                       QStringLiteral("Cannot sort by \"%1\": only \"TXT0\" (full name) and \"\" "
                                      "(order of entry) are supported.")
                           .arg(sort));
    // Must precede Bookmark: while an AddNew is pending there is no current record, and dropping
    // it brings back the one to return to.
    d->dropPending();
    const RecordBookmark current = Bookmark();
    // Once a row has been deleted, 0 to rows - 1 would include it, so the order of entry is then
    // written out as a list of the live rows.
    if (*kind == 0 && d->deletedRows == 0) {
        // Back to the order of entry with every row still there: nothing to spell out.
        d->order.clear();
        d->order.shrink_to_fit();
        d->entryOrder = true;
    } else {
        std::vector<std::uint32_t> order;
        order.reserve(d->t.rows() - d->deletedRows);
        for (std::uint32_t r = 0; r < d->t.rows(); ++r)
            if (!d->t.deleted(r))
                order.push_back(r);
        if (*kind == 1)
            sortByCollation(d->t, 0, order);
        d->order = std::move(order);
        d->entryOrder = false;
    }
    d->sortText = *kind == 1 ? QStringLiteral("TXT0") : QString();
    // Tests every text against the filter again, so a record that was added or edited to something
    // that does not match stays visible only until here.
    d->applyFilter();
    // The sort's keys and buffers go back to the system.
    malloc_trim(0);
    d->onDeleted = false;
    // The cursor follows its record to the new place, or goes to the first record if there was
    // none or the filter now hides it.
    const std::int32_t at = current.isEmpty() ? -1 : d->positionOf(current.row);
    d->pos = at >= 0 ? at : 0;
}

QString Recordset::Sort() const
{
    return d->sortText;
}

void Recordset::Find(const QString &criteria, int skipRecords, int searchDirection, int start)
{
    d->requireOpen("find the record");
    const auto key = parseFind(criteria);
    if (!key || skipRecords != 0 || searchDirection != adSearchForward || start != adBookmarkFirst)
        throw d->error(errc::BadArgument,
                       QStringLiteral("Cannot find \"%1\": only \"TBL_PERSON_ID = n\", searched "
                                      "forward from the first record, is supported.")
                           .arg(criteria));
    d->dropPending();
    // Looks the key up in the table instead of walking the records, so deleted and hidden rows
    // have to be ruled out below.
    const std::int64_t row = d->t.key.find(*key);
    d->onDeleted = false;
    if (row >= 0 && !d->t.deleted(std::uint32_t(row)) && d->positionOf(std::uint32_t(row)) >= 0)
        d->pos = d->positionOf(std::uint32_t(row));
    else
        d->pos = d->count();
}

QVariant Recordset::Value(const QString &field) const
{
    const int c = d->fieldIndex(field);
    d->requireOpen("read the field");
    // While a change is pending the buffer answers, so callers see their unsaved values. An edit
    // reads the key from its own row; a new record has none yet.
    if (d->edit != Impl::Edit::None) {
        if (c < 0)
            return d->edit == Impl::Edit::Adding ? QVariant() : QVariant(d->t.key[d->editRow]);
        const auto &b = d->buffer[std::size_t(c)];
        return b ? QVariant(QString::fromUtf8(b->data(), qsizetype(b->size()))) : QVariant();
    }
    d->requireCurrent("read the field");
    const std::uint32_t row = d->currentRow();
    if (c < 0)
        return QVariant(int(d->t.key[row]));
    const auto v = d->t.value(row, c);
    return v ? QVariant(QString::fromUtf8(v->data(), qsizetype(v->size()))) : QVariant();
}

std::vector<RecordBookmark> Recordset::VisibleBookmarks() const
{
    std::vector<RecordBookmark> out(std::size_t(d->count()));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i].row = d->visibleAt(i);
    return out;
}

std::int32_t Recordset::KeyOf(RecordBookmark mark) const
{
    d->validate(mark);
    return d->t.key[mark.row];
}

// Hands out a view, not a copy. Copy the text if it must last beyond the next Update or Close,
// which can replace the storage behind it.
std::optional<std::string_view> Recordset::Utf8Of(RecordBookmark mark, int column) const
{
    d->validate(mark);
    if (column < 0 || column >= Columns)
        throw d->error(
            errc::ItemNotFound,
            QStringLiteral("Cannot read column %1: the text columns are 0 to 4.").arg(column));
    return d->t.value(mark.row, column);
}

QString Recordset::TextOf(RecordBookmark mark, int column) const
{
    const auto v = Utf8Of(mark, column);
    // Null and an empty text both give an empty string here; Utf8Of tells them apart.
    return v ? QString::fromUtf8(v->data(), qsizetype(v->size())) : QString();
}

} // namespace store
