#pragma once

// The main window on a small phone book of fourteen persons, for the find and sort tests:
// loading it, answering its boxes, and reading what it shows.
#include "../ui_main/fixture.h"

#include "app/toolkit/msgbox.h"
#include "ui/main/frm1.h"

#include <QList>

#include <vector>

namespace findsort {

using Row = windowfixture::Row;

// Keys 1..14 in order of entry; see harness.cpp.
std::vector<Row> persons();
constexpr int PersonCount = 14;

// The keys of the result list's rows, from their "KEY_" row keys ({-1} for a malformed key).
QList<int> keysOf(const frm1 &f);
// "position : count" of the position frame, or "hidden".
QString position(const frm1 &f);
// The key of the current record; 0 at BOF or EOF.
int currentKey(const frm1 &f);
// Whether the persons of `keys` come in ascending name order as QCollator sees it, ignoring
// case, equal names in order of entry.
bool inNameOrder(const QList<int> &keys);

// Loads the window on fresh files and collects every box it opens (answered OK or No).
class Harness {
protected:
    void start();        // from initTestCase
    void clearBoxes();   // from init
    void checkNoBoxes(); // from cleanup: a case takes the boxes it expects off the list

    windowfixture::Window shown(const std::vector<Row> &rows) { return m_windows.shown(rows); }
    void enterFind(frm1 &f);
    void search(frm1 &f, const QString &label, const QString &text);
    void clickRow(frm1 &f, int row);
    // The keys met by First, then Next until the last record.
    QList<int> walk(frm1 &f);
    void applySort(frm1 &f, const QString &entry);

    QList<tk::MsgBoxRequest> m_boxes;

private:
    windowfixture::Windows m_windows;
};

} // namespace findsort
