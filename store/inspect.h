#pragma once

// What a phone book file is, looked at with plain system calls before SQLite sees it: one
// diagnosis, in one set of words, for the program's start-up and the tool's commands.

#include "store/error.h"

#include <QString>

#include <cstdint>

#include <unistd.h>

namespace store {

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

// What the first bytes of a file say it is.
enum class FileKind { Missing, NotAFile, Unreadable, Empty, Jet, SQLite, Other };

struct Inspection {
    FileKind kind = FileKind::Other;
    // 0 when the file is an SQLite database that looks whole (SQLite checks the rest);
    // otherwise the store's number for why it is refused, and the cause in plain words.
    std::int32_t number = 0;
    QString cause;
    FileDescriptor fd; // open for a file that is not refused
};

// Nothing is written. A journal left beside the file means SQLite will roll it back first,
// so the size checks are then SQLite's to make.
Inspection inspectFile(const QString &path);

// The start-up report for a file that cannot be a phone book: "Cannot open the phone book
// "<path>": <cause>." and how to make a new one.
Error refusal(const Inspection &inspection, const QString &path);

// inspectFile, throwing the refusal; returns the open descriptor, which then carries the
// shared "in use" lock.
FileDescriptor checkPhoneBookFile(const QString &path);

} // namespace store
