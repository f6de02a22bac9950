// The writing half of Recordset: the edit buffer, AddNew, Update, CancelUpdate and Delete.
// Each change is its own transaction, and memory changes only after COMMIT succeeded.

#include "store/recordset.h"

#include "store/recordset_impl.h"

#include <limits>

namespace store {

using namespace detail;

namespace {

const QString &saveOp()
{
    static const QString op = QStringLiteral("save the record in");
    return op;
}

const QString &deleteOp()
{
    static const QString op = QStringLiteral("delete the record from");
    return op;
}

// Makes room for one more element, so that the push_back after the commit cannot allocate. Growing
// by half plus 16 spreads the cost of copying over many additions: a full vector of 100 gets room
// for 166, an empty one for 16.
template <class V> void growOne(V &v)
{
    if (v.size() == v.capacity())
        v.reserve(v.size() + v.size() / 2 + 16);
}

// SQLITE_STATIC makes SQLite keep the pointer and not copy the text, so the buffer must stay
// unchanged until the statement's bindings are cleared. No value binds NULL, while an empty string
// stays an empty text.
void bindText(sqlite3 *db, sqlite3_stmt *st, int index, const std::optional<std::string> &v,
              const QString &path)
{
    const int rc = v ? sqlite3_bind_text(st, index, v->data(), int(v->size()), SQLITE_STATIC)
                     : sqlite3_bind_null(st, index);
    check(db, rc, saveOp(), path);
}

// Resets and clears a statement when it goes out of scope.
struct StatementUse {
    sqlite3_stmt *st;
    ~StatementUse()
    {
        sqlite3_reset(st);
        // A reset keeps the bindings, which would still point at buffer texts that are about to
        // go.
        sqlite3_clear_bindings(st);
    }
};

} // namespace

// Update calls this before both an insert and an edit. Only the lists in use grow: in order of
// entry without a filter, neither order nor posOf holds anything.
void Recordset::Impl::reserveForOneMore(std::size_t textBytes)
{
    // Everything that can fail to allocate does so before the write, not after its commit.
    if (t.text.size() + textBytes > std::numeric_limits<std::uint32_t>::max())
        throw Error(errc::TooLarge, describe(saveOp(), path,
                                             QStringLiteral("the table would hold more than "
                                                            "4 GiB of text")));
    t.text.reserve(t.text.size() + textBytes + (t.text.size() >> 3) + 4096);
    t.reserveOneMore();
    if (!entryOrder)
        growOne(order);
    if (hasFilter)
        growOne(filtered);
    if (!positionsImplicit())
        growOne(posOf);
}

// The first call on a record copies all its texts into the buffer and starts the edit; later calls
// change that copy. During an AddNew the buffer is already in use and starts out as all Null.
void Recordset::SetValue(const QString &field, const QVariant &value)
{
    const int c = d->fieldIndex(field);
    d->requireOpen("change the field");
    if (c < 0)
        throw d->error(errc::BadArgument,
                       QStringLiteral("Cannot change the field TBL_PERSON_ID: the key is given by "
                                      "the store and cannot be written."));
    if (!value.isNull() && !value.canConvert<QString>())
        throw d->error(
            errc::BadArgument,
            QStringLiteral("Cannot change the field %1: the value is not a text.").arg(field));
    if (d->edit == Impl::Edit::None) {
        d->requireCurrent("change the field");
        d->edit = Impl::Edit::Editing;
        d->editRow = d->currentRow();
        d->changed = 0;
        // The untouched columns are copied too, since Value reads from the buffer during an edit
        // and saveEdit rebuilds the whole row from it.
        for (int i = 0; i < Columns; ++i) {
            const auto v = d->t.value(d->editRow, i);
            d->buffer[std::size_t(i)] =
                v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
        }
    }
    if (value.isNull())
        d->buffer[std::size_t(c)].reset();
    else
        d->buffer[std::size_t(c)] = value.toString().toUtf8().toStdString();
    // One bit for each column that was set: TXT0 and TXT3 give 1 + 8 = 9. A column set to its old
    // value counts as changed.
    d->changed |= std::uint8_t(1u << c);
}

// Writes nothing yet. The cursor is saved after an earlier pending change is dropped, so two
// AddNew calls in a row still return to the real record.
void Recordset::AddNew()
{
    d->requireOpen("add a record");
    d->dropPending();
    d->savedPos = d->pos;
    d->savedOnDeleted = d->onDeleted;
    d->edit = Impl::Edit::Adding;
    d->changed = 0;
}

void Recordset::CancelUpdate()
{
    d->requireOpen("cancel the change");
    d->dropPending();
}

// The pending new record, written in its own transaction; returns its key.
std::int32_t Recordset::Impl::insertPending()
{
    sqlite3 *db = session->db;
    Transaction tx(db, saveOp(), path);
    sqlite3_stmt *st = insertStmt.get();
    // Declared after the transaction and so destroyed before it: on a throw the statement is reset
    // first.
    StatementUse use{st};
    for (int c = 0; c < Columns; ++c)
        bindText(db, st, c + 1, buffer[std::size_t(c)], path);
    check(db, sqlite3_step(st), saveOp(), path);
    const sqlite3_int64 id = sqlite3_last_insert_rowid(db);
    // Checked before the commit, since keys are held in 32 bits in memory and a larger one could
    // not be represented there.
    if (id < 1 || id > std::numeric_limits<std::int32_t>::max())
        throw Error(errc::KeyOutOfRange,
                    describe(saveOp(), path,
                             QStringLiteral("the new key %1 lies outside the 32-bit "
                                            "range that the program uses")
                                 .arg(id)));
    tx.commit();
    return std::int32_t(id);
}

// The committed new record joins memory (nothing here allocates beyond the reserve).
void Recordset::Impl::appendSaved(std::int32_t key)
{
    Fields f;
    for (int c = 0; c < Columns; ++c)
        if (buffer[std::size_t(c)])
            f[c] = std::string_view(*buffer[std::size_t(c)]);
    // Taken before the append, when the row count is the number that the new row will get.
    const std::uint32_t row = t.rows();
    t.appendRow(key, f);
    if (!entryOrder)
        order.push_back(row);
    if (hasFilter)
        filtered.push_back(row);
    // posOf has one entry for each row, so this lands at the index of the new row. It comes after
    // the pushes above because count must already include the record.
    if (!positionsImplicit())
        posOf.push_back(std::int32_t(count() - 1));
    for (auto &fc : folded)
        if (fc)
            fc->update(t, row);
    edit = Edit::None;
    changed = 0;
    for (auto &b : buffer)
        b.reset();
    // The new record is last in the current order, whatever the sort, and is shown even if it does
    // not match the filter.
    pos = count() - 1;
    onDeleted = false;
}

// "UPDATE TBL_PERSON SET" the columns in `mask`, prepared once per mask.
sqlite3_stmt *Recordset::Impl::updateStatement(std::uint8_t mask)
{
    // The mask is the index, so each combination of columns has its own slot.
    auto &stmt = updateStmt[mask];
    if (!stmt) {
        std::string sql = "UPDATE TBL_PERSON SET ";
        bool first = true;
        for (int c = 0; c < Columns; ++c) {
            if (!(mask & (1u << c)))
                continue;
            if (!first)
                sql += ", ";
            first = false;
            // A parameter's number follows its column, not its place in the list: mask 9 sets
            // columns 0 and 3 from ?1 and ?4. The five columns take at most ?5, which leaves ?6
            // for the key in every statement.
            sql += vocab::textColumnName(c).toStdString() + " = ?" + std::to_string(c + 1);
        }
        sql += " WHERE TBL_PERSON_ID = ?6";
        stmt = prepare(session->db, sql.c_str(), saveOp(), path);
    }
    return stmt.get();
}

// Editing an existing record: only the fields that were set are written, then memory follows.
void Recordset::Impl::saveEdit()
{
    const std::uint8_t mask = changed;
    const std::uint32_t row = editRow;
    // No field was set, so there is nothing to write, and a SET list without columns would not be
    // valid SQL.
    if (mask == 0) {
        dropPending();
        return;
    }
    sqlite3 *db = session->db;
    sqlite3_stmt *st = updateStatement(mask);
    {
        Transaction tx(db, saveOp(), path);
        StatementUse use{st};
        for (int c = 0; c < Columns; ++c)
            if (mask & (1u << c))
                bindText(db, st, c + 1, buffer[std::size_t(c)], path);
        check(db, sqlite3_bind_int64(st, 6, t.key[row]), saveOp(), path);
        check(db, sqlite3_step(st), saveOp(), path);
        // An UPDATE that matches no row is no error to SQLite, so the count of changed rows is
        // what shows that the record has gone from the file.
        if (sqlite3_changes(db) == 0)
            throw Error(errc::RowGone,
                        describe(saveOp(), path,
                                 QStringLiteral("the record with key %1 is no longer in the "
                                                "file; another program removed it")
                                     .arg(t.key[row])));
        tx.commit();
    }
    // The views point into the buffer, so dropPending has to wait until the row has been replaced.
    Fields f;
    for (int c = 0; c < Columns; ++c)
        if (buffer[std::size_t(c)])
            f[c] = std::string_view(*buffer[std::size_t(c)]);
    t.replaceRow(row, f);
    // Only the folded columns that exist and whose text was set need refreshing. The filtered list
    // is left alone, so the record keeps its place even if it no longer matches.
    for (int c = 0; c < Columns; ++c)
        if ((mask & (1u << c)) && folded[std::size_t(c)])
            folded[std::size_t(c)]->update(t, row);
    dropPending();
}

void Recordset::Update()
{
    d->requireOpen("save the record");
    if (d->edit == Impl::Edit::None)
        return;
    Impl &m = *d;
    try {
        m.requireWritable(saveOp());
        std::size_t bytes = 0;
        for (const auto &b : m.buffer)
            bytes += b ? b->size() : 0;
        // Has to come before the insert or edit: an allocation that failed after the commit would
        // leave memory behind the file.
        m.reserveForOneMore(bytes);
        if (m.edit == Impl::Edit::Adding)
            m.appendSaved(m.insertPending());
        else
            m.saveEdit();
    } catch (...) {
        // As before the AddNew or the edit: the caller may start again.
        m.dropPending();
        throw;
    }
}

void Recordset::Delete(int affectRecords)
{
    d->requireOpen("delete the record");
    if (affectRecords != adAffectCurrent)
        throw d->error(
            errc::BadArgument,
            QStringLiteral("Cannot delete: only the current record (1) can be deleted."));
    Impl &m = *d;
    if (m.edit == Impl::Edit::Adding) {
        m.dropPending(); // the new record was never written
        return;
    }
    // Unsaved edits of the record are dropped first; the deletion applies to the record under the
    // cursor.
    m.dropPending();
    m.requireCurrent("delete the record");
    m.requireWritable(deleteOp());
    sqlite3 *db = m.session->db;
    const std::uint32_t row = m.currentRow();
    // If the deletion then fails, the set still shows the same records in the same order, only
    // with the order stored.
    m.spellOutOrder(); // before the write: nothing after its commit may fail
    {
        Transaction tx(db, deleteOp(), m.path);
        sqlite3_stmt *st = m.deleteStmt.get();
        StatementUse use{st};
        check(db, sqlite3_bind_int64(st, 1, m.t.key[row]), deleteOp(), m.path);
        check(db, sqlite3_step(st), deleteOp(), m.path);
        if (sqlite3_changes(db) == 0)
            throw Error(errc::RowGone,
                        describe(deleteOp(), m.path,
                                 QStringLiteral("the record with key %1 is no longer in the "
                                                "file; another program removed it")
                                     .arg(m.t.key[row])));
        tx.commit();
    }
    // The row keeps its slot, so the numbers of the other rows, and the bookmarks that hold them,
    // do not shift. deletedRows stops SetSort from going back to the implied order.
    m.t.flags[row] |= DeletedFlag;
    ++m.deletedRows;
    // The cursor indexes this list, so its entry can be removed by position. With a filter the
    // row's place in the full order is not recorded and has to be searched for.
    auto &vis = m.hasFilter ? m.filtered : m.order;
    vis.erase(vis.begin() + m.pos);
    if (m.hasFilter) {
        const auto it = std::find(m.order.begin(), m.order.end(), row);
        if (it != m.order.end())
            m.order.erase(it);
    }
    m.posOf[row] = -1;
    // Only the rows behind the gap move up. With rows 4, 7 and 9 visible, deleting position 1
    // leaves 4 and 9, so posOf[9] goes from 2 to 1 and posOf[7] is -1.
    for (std::size_t i = std::size_t(m.pos); i < vis.size(); ++i)
        m.posOf[vis[i]] = std::int32_t(i);
    for (auto &fc : m.folded)
        if (fc)
            fc->erase(row);
    // pos stays where it was and now names the next record; the flag keeps that record from
    // passing for the current one until a move.
    m.onDeleted = true;
}

} // namespace store
