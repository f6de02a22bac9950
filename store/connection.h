#pragma once

#include "store/error.h"

#include <QString>

#include <memory>

struct sqlite3;

namespace store {

namespace detail {
struct Session;
}

inline constexpr int adStateClosed = 0;
inline constexpr int adStateOpen = 1;

// A connection to one phone book file. The file is named by the `Data Source` item of the
// connection string; the provider item is kept as text and not interpreted.
class Connection {
public:
    Connection();
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    QString ConnectionString;

    // Opens the file named by the connection string (or by `connectionString` when it is not
    // empty). Never creates, repairs or rewrites the file: a missing, unreadable, foreign or
    // damaged file, or one without a well-formed TBL_PERSON, raises store::Error. The user,
    // password and options are accepted and ignored: the file has no accounts.
    void Open(const QString &connectionString = {}, const QString &userId = {},
              const QString &password = {}, int options = -1);
    int State() const;
    void Close();

    // The file path taken from `Data Source` (valid once set in ConnectionString).
    QString DataSource() const;

    // The SQLite handle while open (null while closed).
    sqlite3 *handle() const;
    // The open database shared with record sets (null while closed).
    std::shared_ptr<detail::Session> session() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The `Data Source` item of an OLE DB style connection string ("" when it has none).
QString dataSourceOf(const QString &connectionString);

// Raises store::Error (errc::NotWritable) unless the user may write both the phone book file
// at `path` and its folder, where SQLite keeps the journal of each change. The description
// says in plain words who may not write what, and how to put it right.
void requireWritable(const QString &path);

} // namespace store
