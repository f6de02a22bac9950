#pragma once

#include "store/connection.h"
#include "store/error.h"

#include <QString>
#include <QVariant>

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace store {

inline constexpr int adAffectCurrent = 1;
inline constexpr int adSearchForward = 1;
inline constexpr int adBookmarkFirst = 1;

// Names one record of a Recordset; stays valid across Filter and Sort. Opaque to callers.
struct RecordBookmark {
    std::uint32_t row = UINT32_MAX;
    bool isEmpty() const { return row == UINT32_MAX; }
    friend bool operator==(RecordBookmark, RecordBookmark) = default;
};

// A client-side, static, optimistic record set over TBL_PERSON. Open reads the whole table
// into memory; moves, positions, counts, bookmarks, Filter, Sort and Find work on that copy.
// AddNew/Update/Delete write through at once, each change its own durable transaction, and
// memory changes only after the write has committed.
//
// BOF and EOF are spelled Bof() and Eof(): EOF is a macro of the C library.
class Recordset {
public:
    Recordset();
    ~Recordset();
    Recordset(const Recordset &) = delete;
    Recordset &operator=(const Recordset &) = delete;

    Connection *ActiveConnection = nullptr;
    QString Source;

    // Reads every row of Source (which must select TBL_PERSON) through ActiveConnection.
    // A read that fails part-way fails whole: the set stays closed. The arguments are
    // accepted and ignored: every set is client-side, static and optimistic.
    void Open(int cursorType = -1, int lockType = -1, int options = -1);
    int State() const;
    void Close();

    // Both true exactly when the visible set is empty; BOF alone after stepping back off the
    // first record, EOF alone after stepping past the last. Both false while an AddNew is
    // pending and right after Delete (the cursor stands on the deleted record's place).
    bool Bof() const;
    bool Eof() const;
    // Moves never write: a pending AddNew or edit is dropped (as CancelUpdate). On an empty
    // set every move is a harmless no-op; MoveNext at EOF and MovePrevious at BOF stay there.
    // After Delete, MoveNext reaches the record after the deleted one (EOF if it was the
    // last) and MovePrevious the one before it (BOF if it was the first).
    void MoveFirst();
    void MoveLast();
    void MoveNext();
    void MovePrevious();
    // 1-based; -2 at BOF (and on an empty set), -3 at EOF, -1 while an AddNew is pending or
    // right after Delete.
    int AbsolutePosition() const;
    int RecordCount() const; // visible records (a pending AddNew not counted)

    // An empty bookmark when there is no current record (BOF, EOF, pending AddNew, deleted).
    RecordBookmark Bookmark() const;
    // Raises errc::BadArgument for an empty or foreign bookmark, errc::NoCurrentRecord for a
    // deleted record or one hidden by the filter.
    void SetBookmark(RecordBookmark mark);

    // Only "TXTi LIKE '%text%'" with every quote of the text doubled is accepted (raises
    // store::Error otherwise); the text is matched ignoring case (Unicode case folding) and
    // with every character taken literally. The first visible record becomes current.
    void SetFilter(const QString &criterion);
    void ClearFilter(); // Filter = 0
    QString Filter() const;

    // "TXT0" (ascending by full name, the locale's collation, ignoring case; Null and empty
    // first; equal names in order of entry) or "" (order of entry).
    void SetSort(const QString &sort);
    QString Sort() const;

    // Only "TBL_PERSON_ID = n". Searches the visible set; EOF when not found.
    void Find(const QString &criteria, int skipRecords = 0, int searchDirection = adSearchForward,
              int start = adBookmarkFirst);

    // "TBL_PERSON_ID" gives an int, "TXT0".."TXT4" a QString or a null QVariant (Null).
    // An unknown name raises store::Error.
    QVariant Value(const QString &field) const;
    // Text columns only; a null QVariant writes Null. Goes to the edit buffer until Update.
    void SetValue(const QString &field, const QVariant &value);

    // AddNew: a new empty record becomes current (no key yet: Value("TBL_PERSON_ID") is Null).
    // Update: writes the new or edited record in its own transaction; a new record gets its
    // key from the store, goes to the end of the current order (and of a filtered set) and
    // stays current; an edited one keeps its place. Update without a pending change does
    // nothing. A failed Update raises store::Error and leaves the set exactly as before the
    // AddNew or edit (the change is dropped; the record current before AddNew is current).
    // An update or delete of a row that another program removed raises errc::RowGone.
    void AddNew();
    void Update();
    void CancelUpdate();
    void Delete(int affectRecords = adAffectCurrent);

    // Fast read access for list models and tools: the visible records in visible order, and
    // the stored texts of one record without conversion (nullopt for Null).
    std::vector<RecordBookmark> VisibleBookmarks() const;
    std::int32_t KeyOf(RecordBookmark mark) const;
    std::optional<std::string_view> Utf8Of(RecordBookmark mark, int column) const;
    QString TextOf(RecordBookmark mark, int column) const; // "" for Null

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace store
