#pragma once

// RAII for SQLite handles, file descriptors and transactions, for the store and for the tool
// that reads and writes the same files.

#include <QString>

#include <sqlite3.h>

#include <memory>

#include <unistd.h>

namespace store {

struct StmtDeleter {
    void operator()(sqlite3_stmt *s) const noexcept { sqlite3_finalize(s); }
};
using StmtPtr = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

struct DbDeleter {
    void operator()(sqlite3 *db) const noexcept { sqlite3_close_v2(db); }
};
using DbPtr = std::unique_ptr<sqlite3, DbDeleter>;

// A file descriptor, closed when it goes.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    FileDescriptor(FileDescriptor &&other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
    FileDescriptor &operator=(FileDescriptor &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = other.m_fd;
            other.m_fd = -1;
        }
        return *this;
    }
    int get() const { return m_fd; }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

// A transaction, rolled back unless commit() succeeded. A write transaction (BEGIN
// IMMEDIATE) takes the write lock at once; a read transaction (BEGIN) sees one state of the
// file until it ends. Failures raise store::Error naming `operation` and `path`.
class Transaction {
public:
    enum Kind { Write, Read };
    Transaction(sqlite3 *db, QString operation, QString path, Kind kind = Write);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    void commit();

private:
    sqlite3 *m_db;
    QString m_operation;
    QString m_path;
    bool m_done = false;
};

} // namespace store
