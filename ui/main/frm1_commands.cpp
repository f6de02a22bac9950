// The command buttons, the keyboard shortcuts, the runner around every command and close
// requests.
#include "ui/main/frm1.h"

#include "app/toolkit/msgbox.h"
#include "app/toolkit/program.h"
#include "common/error.h"
#include "common/vocabulary.h"
#include "ui/about/about_command.h"

namespace Cmd = vocab::Cmd;

namespace {

int g_commandDepth = 0;

struct DepthGuard {
    DepthGuard() { ++g_commandDepth; }
    ~DepthGuard() { --g_commandDepth; }
    DepthGuard(const DepthGuard &) = delete;
    DepthGuard &operator=(const DepthGuard &) = delete;
};

} // namespace

// --- Boxes ---

namespace {

tk::Answer ask(QWidget *parent, const QString &text, tk::Buttons buttons,
               tk::DefaultButton defaultButton)
{
    return tk::MsgBox(parent, text, buttons, tk::Icon::Question, QStringLiteral("Question"),
                      defaultButton);
}

} // namespace

void frm1::refuse(const QString &text)
{
    tk::MsgBox(this, text, tk::Buttons::OK, tk::Icon::Critical, QStringLiteral("Note"));
}

// --- The dispatcher and the commands ---

namespace {

bool isEmpty(const store::Recordset &rs)
{
    return rs.Bof() && rs.Eof();
}

bool isProtected(const store::Recordset &rs)
{
    const qint32 key = rs.Value(QString::fromLatin1(vocab::KeyColumn)).toInt();
    return key == vocab::ProtectedKey;
}

} // namespace

void frm1::cmd_Click(int index)
{
    switch (index) {
    case Cmd::First:
        commandFirst();
        return;
    case Cmd::Previous:
        commandPrevious();
        return;
    case Cmd::Next:
        commandNext();
        return;
    case Cmd::Last:
        commandLast();
        return;
    case Cmd::AddNew:
        commandAddNew();
        return;
    case Cmd::Edit:
        commandEdit();
        return;
    case Cmd::Save:
        commandSave();
        return;
    case Cmd::Delete:
        commandDelete();
        return;
    case Cmd::Find:
        ToggleFind();
        return;
    case Cmd::Sort:
        ToggleSort();
        return;
    case Cmd::About:
        commandAbout();
        return;
    default:
        if (index + 1 == cmdCount()) // Exit, the last button
            commandExit();
        return;
    }
}

void frm1::commandFirst()
{
    if (isEmpty(*mrst)) {
        ClearRecord();
        return;
    }
    mrst->MoveFirst();
    ShowRecord();
}

void frm1::commandPrevious()
{
    if (isEmpty(*mrst)) {
        ClearRecord();
        return;
    }
    if (!mrst->Bof())
        mrst->MovePrevious();
    if (mrst->Bof()) {
        // Went past the first record: back onto it; the display still shows it.
        mrst->MoveNext();
        return;
    }
    ShowRecord();
}

void frm1::commandNext()
{
    if (isEmpty(*mrst)) {
        ClearRecord();
        return;
    }
    if (!mrst->Eof())
        mrst->MoveNext();
    if (mrst->Eof()) {
        mrst->MovePrevious();
        return;
    }
    ShowRecord();
}

void frm1::commandLast()
{
    if (isEmpty(*mrst)) {
        ClearRecord();
        return;
    }
    mrst->MoveLast();
    ShowRecord();
}

void frm1::commandAddNew()
{
    // Nothing is added until Save.
    Mode = ModeAdd;
    ApplyMode();
    txt[0]->widget()->setFocus(Qt::OtherFocusReason);
}

void frm1::commandEdit()
{
    if (isEmpty(*mrst)) {
        refuse(QStringLiteral("There is no record to edit!"));
        return;
    }
    if (isProtected(*mrst)) {
        refuse(QStringLiteral("You can not edit Varnik information! ;-)"));
        return;
    }
    Mode = ModeEdit;
    ApplyMode();
    txt[0]->widget()->setFocus(Qt::OtherFocusReason);
}

void frm1::commandSave()
{
    const tk::Answer answer = ask(this, QStringLiteral("Do you want to save this record?"),
                                  tk::Buttons::YesNoCancel, tk::DefaultButton::First);
    if (answer == tk::Answer::Cancel)
        return;
    if (answer == tk::Answer::Yes) {
        try {
            if (Mode == ModeAdd)
                mrst->AddNew();
            WriteRecord();
            mrst->Update();
        } catch (...) {
            // A failed Update has already dropped the change; a failure before it leaves it
            // pending: drop it too, so memory stays as the file is.
            try {
                mrst->CancelUpdate();
            } catch (...) {
            }
            throw;
        }
    }
    ShowRecord();
    Mode = ModeBrowse;
    ApplyMode();
    focusInBrowse(cmd[Cmd::AddNew]);
}

void frm1::commandDelete()
{
    if (isEmpty(*mrst)) {
        refuse(QStringLiteral("There is no record to delete!"));
        return;
    }
    if (isProtected(*mrst)) {
        refuse(QStringLiteral("You can not delete Varnik information! ;-)"));
        return;
    }
    if (ask(this, QStringLiteral("Do you want to delete this record?"), tk::Buttons::YesNo,
            tk::DefaultButton::Second) != tk::Answer::Yes)
        return;
    mrst->Delete(store::adAffectCurrent);
    mrst->MoveNext();
    if (mrst->Eof())
        mrst->MovePrevious();
    ShowRecord();
}

void frm1::commandAbout()
{
    // Activate puts the mode back once the About window has closed.
    Mode = ModeAbout;
    try {
        about::run(this);
    } catch (...) {
        if (Mode == ModeAbout)
            Mode = ModeBrowse;
        throw;
    }
}

void frm1::commandExit()
{
    if (ask(this, QStringLiteral("Do you want to exit?"), tk::Buttons::YesNo,
            tk::DefaultButton::Second) == tk::Answer::Yes)
        CloseAndExit();
}

// --- Keyboard ---

namespace {

constexpr int ShiftNone = 0;
constexpr int ShiftCtrl = 2;

struct Shortcut {
    int keyCode;
    int shift;
    int index;
};

constexpr Shortcut Shortcuts[] = {
    {45, ShiftNone, Cmd::AddNew},   // Insert
    {46, ShiftNone, Cmd::Delete},   // Delete
    {36, ShiftNone, Cmd::First},    // Home
    {33, ShiftNone, Cmd::Previous}, // Page Up
    {34, ShiftNone, Cmd::Next},     // Page Down
    {35, ShiftNone, Cmd::Last},     // End
    {33, ShiftCtrl, Cmd::First},    // Ctrl+Page Up
    {34, ShiftCtrl, Cmd::Last},     // Ctrl+Page Down
};

} // namespace

void frm1::KeyDown(int &keyCode, int shift)
{
    if (Mode != ModeBrowse)
        return;
    for (const Shortcut &s : Shortcuts) {
        if (s.keyCode == keyCode && s.shift == shift) {
            keyCode = 0; // the focused control never sees the key
            runCommand([this, index = s.index] { cmd_Click(index); });
            return;
        }
    }
}

// --- Close requests and the runner ---

bool frm1::QueryClose()
{
    // Only browse mode may end the program, through Exit and its question; in the other modes
    // typed texts or a search would be lost. A request that comes while a command is running
    // (a question is open) is refused too.
    if (Mode != ModeBrowse || g_commandDepth > 0)
        return false;
    runCommand([this] { cmd_Click(cmdCount() - 1); });
    return m_unloading;
}

void frm1::runCommand(const std::function<void()> &command)
{
    // A command started by another one (a change raised by code) runs inside the outer one:
    // a failure stops the outer command too and is reported once.
    if (g_commandDepth > 0) {
        command();
        return;
    }
    // The depth also covers the report, so that a close request meanwhile is refused.
    DepthGuard depth;
    try {
        command();
    } catch (const common::NumberedError &e) {
        if (tk::programEnded())
            return;
        // The store leaves memory as the file is when a change fails; Mode and the typed texts
        // stay, so the user can try again or drop the change.
        tk::MsgBox(this, common::numberedText(e.number(), e.description()), tk::Buttons::OK,
                   tk::Icon::Critical, QStringLiteral("Note"));
    }
}
