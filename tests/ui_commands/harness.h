#pragma once

#include "app/toolkit/msgbox.h"
#include "tests/common/book.h"
#include "tests/common/held.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QTemporaryDir>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class frm1;

// Phone book files, a second program working on them, and the main window loaded on one.
namespace harness {

using testbook::describe;
using testbook::people;
using testbook::Row;
using testbook::Texts;
// The rows of the file in key order, read with a fresh connection of our own.
inline std::vector<Row> readFile(const QString &path)
{
    return testbook::readBook(path);
}

using testbook::OtherProgram;

// Answers the message boxes that the window opens: records each request and answers from
// `answers` in turn, then with the default button (what Enter gives).
struct Boxes {
    QList<tk::MsgBoxRequest> seen;
    QList<tk::Answer> answers;
    std::function<void(const tk::MsgBoxRequest &)> onBox; // runs while the box is "open"
    tk::Answer answer(const tk::MsgBoxRequest &request);
};

// The main window, loaded and shown on a copy of the given rows, activated (browse mode, the
// first record shown, the focus on "Add New"). Ends of the program are recorded, not done.
class Window {
public:
    explicit Window(const std::vector<Row> &rows);
    ~Window();
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

    frm1 *operator->() const { return m_form.get(); }
    frm1 *form() const { return m_form.get(); }
    QString path() const { return m_path; }
    Boxes &boxes() { return m_boxes; }
    bool ended() const;
    int endCount() const { return m_ends; }

    // Clicks a command button as the user does (through the window's own connection).
    void click(int index);
    // The five boxes' texts.
    QStringList texts() const;
    void setTexts(const QStringList &texts);
    // The key of the current record, -1 when there is none.
    int currentKey() const;
    // The record set in memory, all records in key order.
    std::vector<Row> memory() const;
    // Whether the record set in memory holds exactly the rows of the file.
    bool memoryEqualsFile(QString *why = nullptr) const;

private:
    QTemporaryDir m_dir;
    QString m_path;
    testheld::Held<frm1> m_form;
    Boxes m_boxes;
    int m_ends = 0;
};

// The report of a failed command: "(" number ") - " description.
bool isFailureReport(const tk::MsgBoxRequest &request);

} // namespace harness
