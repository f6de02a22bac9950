#pragma once

// The names and numbers the whole project shares: the table and its columns, the field labels
// the user sees, the protected record, the connection string, the author's details, the
// indexes of the main window's command buttons and the error numbers raised without a
// subsystem of their own. Header-only; QtCore only.

#include <QString>

#include <array>
#include <cstdint>

namespace vocab {

// --- The table ------------------------------------------------------------------------------
inline constexpr char TableName[] = "TBL_PERSON";
inline constexpr char KeyColumn[] = "TBL_PERSON_ID";
inline constexpr int TextColumnCount = 5;

// The text columns, in column order: TXT0 … TXT4.
enum class TextColumn : int { FullName = 0, Phone = 1, EMail = 2, Address = 3, Description = 4 };

inline constexpr int indexOf(TextColumn c)
{
    return static_cast<int>(c);
}

// Each text column's name in the table and the vCard property that carries it.
inline constexpr std::array<const char *, TextColumnCount> ColumnNames = {"TXT0", "TXT1", "TXT2",
                                                                          "TXT3", "TXT4"};
inline constexpr std::array<const char *, TextColumnCount> VCardProperties = {"FN", "TEL", "EMAIL",
                                                                              "ADR", "NOTE"};
// The property of our own cards that carries a text column exactly: this name and the
// column's digit ("X-ZORVEK-TXT3"), base64 of its UTF-8.
inline constexpr char ExactTextProperty[] = "X-ZORVEK-TXT";

// The phone book's file beside the program and the tool.
inline constexpr char DatabaseFileName[] = "database.mdb";

// "TXT0" … "TXT4": the column that text box `index` shows.
inline QString textColumnName(int index)
{
    return QString::fromLatin1(ColumnNames[std::size_t(index)]);
}

// What the user calls each text column, in column order.
inline constexpr std::array<const char *, TextColumnCount> FieldLabels = {
    "Full Name", "Phone", "EMail", "Address", "Description"};

inline QString fieldLabel(int index)
{
    return QString::fromLatin1(FieldLabels[std::size_t(index)]);
}

// The author's own entry, which no command may change or delete.
inline constexpr std::int32_t ProtectedKey = 1;

// --- The connection string ------------------------------------------------------------------
// The fixed settings with `path` as the data source. A ';' would end the item early and a
// leading quote would start a quoted one: such a path goes in double quotes, a quote in it
// doubled.
inline QString connectionString(QString path)
{
    if (path.contains(u';') || path.startsWith(u'"') || path.startsWith(u'\''))
        path = u'"' + path.replace(u'"', QStringLiteral("\"\"")) + u'"';
    return QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=") + path +
           QStringLiteral(";Persist Security Info=False");
}

// --- The author -----------------------------------------------------------------------------
// The protected record a new database starts with, and what the About window shows.
// Fictional throughout.
namespace author {
inline constexpr char16_t Name[] = u"Varnik Haldoran";
inline constexpr char16_t City[] = u"Miravel";
inline constexpr char16_t Country[] = u"Ostrania";
inline constexpr char16_t Phone[] = u"+1 555 0142";
inline constexpr const char16_t *EMails[4] = {
    u"varnik@example.com",
    u"varnik.haldoran@example.org",
    u"vh@example.net",
    u"phonebook@example.com",
};
inline constexpr char16_t HomePage[] = u"https://www.example.com/~varnik";
inline constexpr char16_t DownloadSite[] = u"https://downloads.example.org";
} // namespace author

// --- The main window's command buttons: the index of each in the `cmd` array --------------
namespace Cmd {
enum : int {
    First = 0,
    Previous = 1,
    Next = 2,
    Last = 3,
    AddNew = 4,
    Edit = 5,
    Save = 6,
    Delete = 7,
    Find = 8,
    Sort = 9,
    About = 10,
    Exit = 11,
    Count = 12,
};
} // namespace Cmd

// --- Error numbers raised outside the store's own list --------------------------------------
namespace errnum {
inline constexpr std::int32_t OutOfMemory = 7;
inline constexpr std::int32_t InvalidPropertyValue = 380;
inline constexpr std::int32_t TextReadOnly = 383;        // a list-only drop-down, unlisted text
inline constexpr std::int32_t NotSupported = 438;        // object lacks the property or method
inline constexpr std::int32_t Unspecified = -2147467259; // any other failure
} // namespace errnum

} // namespace vocab
