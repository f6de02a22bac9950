#pragma once

#include "app/toolkit/controls.h"
#include "app/toolkit/form.h"
#include "app/toolkit/listview.h"
#include "app/toolkit/textbox.h"
#include "common/vocabulary.h"
#include "store/connection.h"
#include "store/recordset.h"

#include <array>
#include <functional>
#include <memory>

// The main window. Its controls, the store objects, Mode and SavedBookmark are public, as
// the window's own state that its handlers and the tests read.
class frm1 : public tk::Form {
    Q_OBJECT
public:
    static constexpr int ModeAdd = 0;
    static constexpr int ModeEdit = 1;
    static constexpr int ModeSort = 2;
    static constexpr int ModeFind = 3;
    static constexpr int ModeBrowse = 4;
    static constexpr int ModeAbout = 9;

    explicit frm1(QWidget *parent = nullptr);
    ~frm1() override;

    // --- frm1_layout.cpp: layout, look, Load and the end of the program ---
    // Runs once before the first showing: styles the controls, opens the store, places the
    // window. Any failure is reported once and ends the program (tk::programEnded()).
    void Load();
    // Closes the record set and then the connection, unloads the window and ends the program:
    // with status 1 after a start-up report, else 0. The window is deleted later; callers
    // return right after.
    void CloseAndExit();
    // The database file: the program's folder joined with "database.mdb".
    static QString DatabasePath();
    // Test seam: a file to open instead (empty: the real rule).
    static void setDatabasePathForTesting(const QString &path);
    // Starts opening the store (connection and record set, as Load's step 3 does) on a thread
    // of its own, while the window is made; Load's step 3 then takes the result, its failure
    // included, as if it had opened the store itself. Once, before the first Load.
    static void StartOpeningStore();
    // Test seam: called with the step number (1..8) before each step of Load; may throw.
    static void setLoadStepHookForTesting(std::function<void(int step)> hook);
    // The two outer heights of the window, in twips.
    float CompactHeight() const;
    // Styles one control by its kind name (step 1 of Load does this for every control).
    static void StyleControl(QWidget *control);
    float ExpandedHeight() const;
    void tmrFlashForm_Timer();

    // --- frm1_modes.cpp ---
    void ApplyMode();
    void Activate() override;

    // --- frm1_display.cpp ---
    void ShowRecord();
    void ClearRecord();
    void WriteRecord();
    void txt_GotFocus(int index);
    void txt_Validate(int index, bool &cancel);

    // --- frm1_commands.cpp ---
    // Runs the command of button `index`: 0..10 each their own, any other index Exit when it
    // is the last button.
    void cmd_Click(int index);
    void KeyDown(int &keyCode, int shift) override;
    // A close request from the window system; returns whether the window may close.
    bool QueryClose();
    // Runs one command of the running window, so that a failure of the store after start-up
    // is handled in one place.
    void runCommand(const std::function<void()> &command);

    // --- frm1_find.cpp ---
    // The find toggle, cmd(8): enters or leaves find mode.
    void ToggleFind();
    void cmdFind_Click();
    void txtFind_Change();
    void txtFind_GotFocus();
    void FillResultList();
    void lvwData_ItemClick(int row);

    // --- frm1_sort.cpp ---
    // The sort toggle, cmd(9): enters or leaves sort mode.
    void ToggleSort();
    void cmdSort_Click();

    // The controls, by their names.
    tk::Frame *fraCurrentRecord = nullptr;
    tk::Label *lblAbsolutePosition = nullptr;
    tk::Label *lblTo = nullptr;
    tk::Label *lblRecordCount = nullptr;
    tk::Frame *fraData = nullptr;
    std::array<tk::Label *, vocab::TextColumnCount> lblCaption{};
    std::array<tk::TextBox *, vocab::TextColumnCount> txt{};
    std::array<tk::CommandButton *, vocab::Cmd::Count> cmd{};
    tk::Frame *fraFind = nullptr;
    tk::ComboBox *cboFind = nullptr;
    tk::LineTextBox *txtFind = nullptr;
    tk::CommandButton *cmdFind = nullptr;
    tk::Frame *fraSort = nullptr;
    tk::ComboBox *cboSort = nullptr;
    tk::CommandButton *cmdSort = nullptr;
    tk::ListView *lvwData = nullptr;
    tk::Timer *tmrFlashForm = nullptr;

    // The store, open from Load to CloseAndExit.
    std::unique_ptr<store::Connection> mcon;
    std::unique_ptr<store::Recordset> mrst;

    int Mode = ModeAdd; // Load sets ModeBrowse
    store::RecordBookmark SavedBookmark;

    // The control arrays' counts.
    int cmdCount() const { return static_cast<int>(cmd.size()); }
    int txtCount() const { return static_cast<int>(txt.size()); }

    // Every control of the window in tab order (frames and labels included, last the list).
    QList<QWidget *> tabOrder() const;

protected:
    void FrameKnown() override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    // --- frm1_commands.cpp: one per command button behind cmd_Click (Find and Sort are the
    // toggles above) ---
    void commandFirst();
    void commandPrevious();
    void commandNext();
    void commandLast();
    void commandAddNew();
    void commandEdit();
    void commandSave();
    void commandDelete();
    void commandAbout();
    void commandExit();
    // A refusal of a command: `text` in a "Note" box with the critical icon and OK.
    void refuse(const QString &text);

    // --- frm1_modes.cpp ---
    // Moves the focus to `to` when it is inside `container`.
    void handFocusOut(QWidget *container, QWidget *to);
    // Puts the focus on `control` after a command has entered browse mode, which keeps no
    // default button.
    void focusInBrowse(QWidget *control);

    void createControls();
    void connectHandlers();
    void setTabOrderChain();
    void setPointers();
    void StyleControls();
    void AddResultColumns();
    void OpenStore();
    void PlaceWindow();
    void FillLists();
    // Shows the result list only while it lies wholly inside the client area.
    void fitResultList();
    void reportLoadError(qint32 number, const QString &description);

    bool m_unloading = false;
    int m_exitStatus = 0; // 1 once Load has reported a failure
};
