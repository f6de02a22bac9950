/*
 * Runs the real main window on a temporary phone book file while the test scripts its message
 * boxes. The Window constructor writes the rows, sets the box and program-end hooks, then creates,
 * loads and shows the form; the destructor drops the form first and the hooks after it. Memory and
 * file are both read back as Row lists, so a test can compare the two directly.
 */
#include "harness.h"

#include "app/modMain.h"
#include "app/toolkit/program.h"
#include "ui/main/frm1.h"

#include <QRegularExpression>
#include <QTest>

#include <algorithm>

namespace harness {

tk::Answer Boxes::answer(const tk::MsgBoxRequest &request)
{
    // Recorded before onBox runs, so the callback finds the open box in `seen`. A box opened from
    // inside onBox takes the next queued answer first.
    seen << request;
    if (onBox)
        onBox(request);
    if (!answers.isEmpty())
        return answers.takeFirst();
    return tk::defaultAnswer(request);
}

Window::Window(const std::vector<Row> &rows)
{
    m_path = m_dir.filePath(QStringLiteral("database.mdb"));
    testbook::makeBook(m_path, rows);
    modMain::SetApplicationInfo();
    tk::resetProgramEnded();
    // Both hooks stand before Load, so boxes and program ends during loading are caught too.
    tk::setEndProgramHook([this](int) { ++m_ends; });
    tk::setMsgBoxHook([this](const tk::MsgBoxRequest &r) { return m_boxes.answer(r); });
    frm1::setDatabasePathForTesting(m_path);
    m_form = testheld::Held<frm1>(new frm1);
    m_form->Load();
    m_form->show();
    if (!QTest::qWaitForWindowActive(m_form.get()))
        qWarning("the main window did not become active");
}

Window::~Window()
{
    m_form = {}; // before the hooks go: closing may still ask
    tk::setMsgBoxHook({});
    tk::setEndProgramHook({});
    tk::resetProgramEnded();
    frm1::setDatabasePathForTesting({});
}

bool Window::ended() const
{
    return tk::programEnded();
}

void Window::click(int index)
{
    m_form->cmd[std::size_t(index)]->click();
}

QStringList Window::texts() const
{
    QStringList out;
    for (auto *box : m_form->txt)
        out << box->Text();
    return out;
}

void Window::setTexts(const QStringList &texts)
{
    // value(i) gives an empty string past the end of the list, so a list of two texts clears the
    // remaining boxes.
    for (int i = 0; i < m_form->txtCount(); ++i)
        m_form->txt[std::size_t(i)]->SetText(texts.value(i));
}

int Window::currentKey() const
{
    if (m_form->mrst->Bof() || m_form->mrst->Eof())
        return -1;
    return m_form->mrst->Value(QStringLiteral("TBL_PERSON_ID")).toInt();
}

std::vector<Row> Window::memory() const
{
    std::vector<Row> rows;
    const store::Recordset &rs = *m_form->mrst;
    for (const store::RecordBookmark mark : rs.VisibleBookmarks()) {
        Row row;
        row.key = rs.KeyOf(mark);
        for (int i = 0; i < vocab::TextColumnCount; ++i) {
            // A column without a value stays unset in the row.
            if (const auto v = rs.Utf8Of(mark, i))
                row.setText(i, QString::fromUtf8(v->data(), qsizetype(v->size())));
        }
        rows.push_back(row);
    }
    // readFile returns key order and vector comparison depends on order, so memory must be sorted
    // the same way.
    std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.key < b.key; });
    return rows;
}

bool Window::memoryEqualsFile(QString *why) const
{
    const std::vector<Row> inMemory = memory();
    const std::vector<Row> inFile = readFile(m_path);
    if (inMemory == inFile)
        return true;
    if (why)
        *why = QStringLiteral("memory: ") + describe(inMemory) + QStringLiteral("\nfile:   ") +
               describe(inFile);
    return false;
}

bool isFailureReport(const tk::MsgBoxRequest &request)
{
    // Matches "(5) - locked" and "(-7) - gone"; the option lets a description span several lines.
    static const QRegularExpression shape(QStringLiteral("^\\((-?[0-9]+)\\) - .+$"),
                                          QRegularExpression::DotMatchesEverythingOption);
    return request.title == u"Note" && request.icon == tk::Icon::Critical &&
           request.buttons == tk::Buttons::OK && shape.match(request.text).hasMatch();
}

} // namespace harness
