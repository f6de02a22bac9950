#pragma once

// The inside of a Recordset, shared by its reading and its writing halves.

#include "store/detail.h"
#include "store/recordset.h"
#include "store/table.h"

#include <array>
#include <optional>
#include <string>

namespace store {

struct Recordset::Impl {
    bool open = false;
    std::shared_ptr<detail::Session> session;
    QString path;
    detail::Table t;

    // All live rows in the current order, and the visible ones when a filter is in force.
    // While the order is that of entry and no row was deleted, `order` stays empty (the
    // order is every row, 0 to rows - 1), and so does `posOf` when no filter is in force.
    bool entryOrder = true;
    std::vector<std::uint32_t> order;
    std::vector<std::uint32_t> filtered;
    bool hasFilter = false;
    std::vector<std::int32_t> posOf; // row -> position among the visible rows, or -1
    std::uint32_t deletedRows = 0;

    // The cursor: a position among the visible rows; -1 is BOF, size() is EOF. After Delete
    // it stands on the removed record's place, between pos - 1 and pos.
    std::int64_t pos = 0;
    bool onDeleted = false;

    QString filterText;
    int filterColumn = -1;
    std::string needle; // folded UTF-8
    QString sortText;
    std::array<std::unique_ptr<detail::FoldedColumn>, detail::Columns> folded;

    enum class Edit { None, Adding, Editing };
    Edit edit = Edit::None;
    std::array<std::optional<std::string>, detail::Columns> buffer;
    std::uint8_t changed = 0;
    std::uint32_t editRow = 0;
    std::int64_t savedPos = 0;
    bool savedOnDeleted = false;

    detail::StmtPtr insertStmt;
    detail::StmtPtr deleteStmt;
    std::array<detail::StmtPtr, 1 << detail::Columns> updateStmt;

    bool positionsImplicit() const { return entryOrder && !hasFilter; }
    std::size_t orderSize() const { return entryOrder ? t.rows() : order.size(); }
    std::uint32_t orderAt(std::size_t i) const { return entryOrder ? std::uint32_t(i) : order[i]; }
    std::int64_t count() const { return std::int64_t(hasFilter ? filtered.size() : orderSize()); }
    std::uint32_t visibleAt(std::size_t i) const { return hasFilter ? filtered[i] : orderAt(i); }
    // The row's position among the visible rows, or -1.
    std::int32_t positionOf(std::uint32_t row) const
    {
        return positionsImplicit() ? std::int32_t(row) : posOf[row];
    }
    bool hasCurrent() const
    {
        return edit != Edit::Adding && !onDeleted && pos >= 0 && pos < count();
    }
    std::uint32_t currentRow() const { return visibleAt(std::size_t(pos)); }

    // An error of the record set itself; the text ends with the file it works on.
    Error error(std::int32_t number, QString text) const
    {
        if (!path.isEmpty())
            text += QStringLiteral(" (phone book \"%1\")").arg(path);
        return Error(number, std::move(text));
    }
    [[noreturn]] void raise(std::int32_t number, const char *operation, const QString &cause) const;
    // -1 for TBL_PERSON_ID, 0..4 for TXT0..TXT4; raises ItemNotFound otherwise.
    int fieldIndex(const QString &field) const;
    void requireOpen(const char *operation) const;
    void requireCurrent(const char *operation) const;
    void requireWritable(const QString &operation) const;
    void dropPending();
    void rebuildPositions();
    // Makes `order` (and `posOf`) hold their rows, as a deletion needs.
    void spellOutOrder();
    void applyFilter();
    detail::FoldedColumn &foldedColumn(int column);
    void validate(RecordBookmark mark) const;
    void reserveForOneMore(std::size_t textBytes);
    // The phases of Update.
    std::int32_t insertPending();
    void appendSaved(std::int32_t key);
    sqlite3_stmt *updateStatement(std::uint8_t mask);
    void saveEdit();
};

} // namespace store
