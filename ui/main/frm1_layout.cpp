// The main window: its controls, their look, Load, and the end of the program.
#include "ui/main/frm1.h"

#include "app/modMain.h"
#include "app/toolkit/accessible.h"
#include "app/toolkit/error.h"
#include "app/toolkit/kind.h"
#include "app/toolkit/msgbox.h"
#include "app/toolkit/pictures.h"
#include "app/toolkit/program.h"
#include "app/toolkit/twips.h"
#include "common/error.h"
#include "common/vocabulary.h"

#include <QAbstractItemView>
#include <QCloseEvent>
#include <QDir>
#include <QIcon>
#include <QResizeEvent>
#include <QScrollBar>

#include <exception>
#include <new>
#include <thread>

namespace {
// Read on the calling thread by DatabasePath. StartOpeningStore copies the path when it is called,
// so a test must set this before that call.
QString g_databasePathForTesting;
// Empty outside tests, so Load checks it before each call.
std::function<void(int)> g_loadStepHook;

using StoreObjects =
    std::pair<std::unique_ptr<store::Connection>, std::unique_ptr<store::Recordset>>;

// The connection and the record set over the whole table, made and opened in the order of
// Load's step 3. On a failure the objects made so far stay in `into`, as they were then.
void openStoreInto(StoreObjects &into, const QString &path)
{
    // Each object goes into `into` before it is opened, so a throw from any later line still
    // leaves it with the caller to be closed and released.
    into.first = std::make_unique<store::Connection>();
    store::Connection &con = *into.first;
    con.ConnectionString = vocab::connectionString(path);
    con.Open(QString(), QString(), QString(), -1);
    // A phone book it could not save to would lose the user's work: say so now.
    store::requireWritable(con.DataSource());

    // The record set is given the connection's address. Moving the two unique_ptrs into the window
    // later moves only the pointers, so that address stays valid.
    into.second = std::make_unique<store::Recordset>();
    store::Recordset &rs = *into.second;
    rs.ActiveConnection = &con;
    rs.Source = QStringLiteral("SELECT * FROM ") + QString::fromLatin1(vocab::TableName);
    rs.Open(-1, -1, -1);
}

// The store being opened by StartOpeningStore, until Load takes it.
struct OpeningAhead {
    // The thread writes `objects` and `failure`; others may read them only after joining it.
    StoreObjects objects;
    std::exception_ptr failure;
    std::thread thread;
    ~OpeningAhead()
    {
        // The thread must end before the members it writes to are destroyed, and destroying a
        // std::thread that is still joinable would terminate the program.
        if (thread.joinable())
            thread.join();
    }
};
// Non-null from StartOpeningStore until OpenStore takes it or CloseAndExit drops it.
std::unique_ptr<OpeningAhead> g_openingAhead;

const QColor Navy(0, 0, 128);
const QColor LightYellow(255, 255, 204);
const QColor LightBlue(192, 192, 255);
const QColor Blue(0, 0, 255);
const QString Verdana = QStringLiteral("Verdana");

// A control by its name, placed in its container at a rectangle in twips.
template <typename T> T *make(QWidget *parent, const QString &name, const QRect &twips)
{
    // The parent owns the control and deletes it, so the window keeps plain pointers. The place is
    // relative to that parent: a control in a frame counts from the frame's corner.
    auto *w = new T(parent);
    w->setObjectName(name);
    tk::place(w, twips.x(), twips.y(), twips.width(), twips.height());
    return w;
}
} // namespace

// The controls must exist before the three calls after createControls, which go through their
// pointers. Colours, fonts and the store wait for Load.
frm1::frm1(QWidget *parent) : tk::Form(parent)
{
    setObjectName(QStringLiteral("frm1"));
    // CustomizeWindowHint drops the default title bar buttons, leaving a title alone. Close
    // requests can still come from the window system and end in closeEvent.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    SetCaption(QStringLiteral("Zorvek Phone Book"));
    QIcon icon;
    icon.addFile(QStringLiteral(":/icons/books-16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/icons/books-32.png"), QSize(32, 32));
    setWindowIcon(icon);
    // Room for everything, the result list included: the list ends at 120 + 7095 = 7215 across and
    // 5880 + 1935 = 7815 down, which leaves margins of 120 and 105 twips.
    SetClientSize(7335, 7920);
    createControls();
    setTabOrderChain();
    setPointers();
    connectHandlers();
}

frm1::~frm1() = default;

void frm1::createControls()
{
    using namespace tk;
    fraCurrentRecord = make<Frame>(this, QStringLiteral("fraCurrentRecord"), {120, 0, 2415, 615});
    lblAbsolutePosition =
        make<Label>(fraCurrentRecord, QStringLiteral("lblAbsolutePosition"), {120, 240, 855, 255});
    lblTo = make<Label>(fraCurrentRecord, QStringLiteral("lblTo"), {1080, 240, 255, 255});
    lblTo->SetCaption(QStringLiteral(":"));
    lblRecordCount =
        make<Label>(fraCurrentRecord, QStringLiteral("lblRecordCount"), {1440, 240, 855, 255});
    for (Label *l : {lblAbsolutePosition, lblTo, lblRecordCount}) {
        setBorderStyle(l, 1);
        setAlignment(l, 2);
    }
    // Heard as one text, "Record 3 of 201" (ShowRecord), rather than its three labels.
    readAsOneText(fraCurrentRecord);
    fraCurrentRecord->setAccessibleName(QStringLiteral("Current record"));

    fraData = make<Frame>(this, QStringLiteral("fraData"), {120, 720, 7095, 3255});
    fraData->SetCaption(QStringLiteral("Show Data"));
    // Tops shared by each caption and its text box. The last step is larger because txt(3) is a
    // tall box: 1440 + 855 = 2295, so it overlaps the next one at 2280 by 15 twips, as the 375
    // high boxes do at steps of 360.
    const int captionTops[vocab::TextColumnCount] = {360, 720, 1080, 1440, 2280};
    for (int i = 0; i < txtCount(); ++i) {
        lblCaption[i] = make<Label>(fraData, QStringLiteral("lblCaption(%1)").arg(i),
                                    {120, captionTops[i], 1575, 255});
        lblCaption[i]->SetCaption(vocab::fieldLabel(i));
        setAlignment(lblCaption[i], 2);
    }
    for (int i = 0; i < txtCount(); ++i) {
        const QString name = QStringLiteral("txt(%1)").arg(i);
        if (i < 3)
            txt[i] = make<LineTextBox>(fraData, name, {1920, captionTops[i], 5055, 375});
        else
            txt[i] = make<MultiLineTextBox>(fraData, name, {1920, captionTops[i], 5055, 855});
        txt[i]->widget()->setAccessibleName(vocab::fieldLabel(i));
        // Only a box built on a scroll area has scroll bars to name; for the others the cast gives
        // null.
        if (auto *area = qobject_cast<QAbstractScrollArea *>(txt[i]->widget())) {
            area->verticalScrollBar()->setAccessibleName(vocab::fieldLabel(i));
            area->horizontalScrollBar()->setAccessibleName(vocab::fieldLabel(i));
        }
    }

    // Indexed by the vocab::Cmd numbers, so the order must follow them. Exit has to stay last:
    // cmd_Click and QueryClose both find it as cmdCount() - 1.
    const char *const captions[vocab::Cmd::Count] = {"First",   "Previous", "Next",   "Last",
                                                     "Add New", "&Edit",    "Save",   "Delete",
                                                     "&Find",   "S&ort",    "&About", "E&xit"};
    for (int i = 0; i < cmdCount(); ++i) {
        // Two rows of six: button 7 is in column 7 % 6 = 1 of the second row, at 120 + 1200 = 1320
        // across and 4560 down.
        cmd[i] = make<CommandButton>(this, QStringLiteral("cmd(%1)").arg(i),
                                     {120 + 1200 * (i % 6), i < 6 ? 4080 : 4560, 1095, 375});
        cmd[i]->SetCaption(QString::fromLatin1(captions[i]));
    }

    fraFind = make<Frame>(this, QStringLiteral("fraFind"), {120, 5040, 4695, 735});
    fraFind->SetCaption(QStringLiteral("Find"));
    cboFind = make<ComboBox>(fraFind, QStringLiteral("cboFind"), {120, 240, 1455, 315});
    cboFind->setAccessibleName(QStringLiteral("Find field"));
    cboFind->view()->setAccessibleName(QStringLiteral("Find field"));
    txtFind = make<LineTextBox>(fraFind, QStringLiteral("txtFind"), {1680, 240, 2535, 375});
    txtFind->setAccessibleName(QStringLiteral("Find text"));
    cmdFind = make<CommandButton>(fraFind, QStringLiteral("cmdFind"), {4200, 240, 375, 375});
    cmdFind->setAccessibleName(QStringLiteral("Find now"));

    fraSort = make<Frame>(this, QStringLiteral("fraSort"), {4920, 5040, 2295, 735});
    fraSort->SetCaption(QStringLiteral("Sort"));
    cboSort = make<ComboBox>(fraSort, QStringLiteral("cboSort"), {120, 240, 1695, 315});
    cboSort->setAccessibleName(QStringLiteral("Sort field"));
    cboSort->view()->setAccessibleName(QStringLiteral("Sort field"));
    cmdSort = make<CommandButton>(fraSort, QStringLiteral("cmdSort"), {1800, 240, 375, 375});
    cmdSort->setAccessibleName(QStringLiteral("Sort now"));
    const QPixmap book = loadPicture(QStringLiteral(":/pictures/open-book.png"));
    for (CommandButton *b : {cmdFind, cmdSort}) {
        b->setIcon(QIcon(book));
        // The size in logical pixels keeps the picture at its intended size on a high density
        // screen, where the pixmap holds more device pixels.
        b->setIconSize(book.deviceIndependentSize().toSize());
    }

    lvwData = make<ListView>(this, QStringLiteral("lvwData"), {120, 5880, 7095, 1935});
    lvwData->setAccessibleName(QStringLiteral("Results"));

    tmrFlashForm = new Timer(this);
    tmrFlashForm->setObjectName(QStringLiteral("tmrFlashForm"));
}

// The command buttons come first, then the find and sort controls, then the text boxes. Frames and
// labels are listed too although they take no focus, so a caller that links the chain has to skip
// them.
QList<QWidget *> frm1::tabOrder() const
{
    QList<QWidget *> order;
    for (auto *b : cmd)
        order << b;
    order << cboFind << txtFind << cmdFind << cboSort << cmdSort;
    for (auto *t : txt)
        order << t->widget();
    order << fraFind << fraCurrentRecord << lblAbsolutePosition << lblTo << lblRecordCount
          << fraData;
    for (auto *l : lblCaption)
        order << l;
    order << fraSort << lvwData;
    return order;
}

void frm1::setTabOrderChain()
{
    QWidget *previous = nullptr;
    for (QWidget *w : tabOrder()) {
        // `previous` is left alone here, so the chain jumps over these: txt(4) is linked straight
        // to lvwData although frames and labels stand between them in the list.
        if (qobject_cast<QGroupBox *>(w) || qobject_cast<QLabel *>(w)) {
            w->setFocusPolicy(Qt::NoFocus);
            continue;
        }
        if (previous)
            setTabOrder(previous, w);
        previous = w;
    }
}

void frm1::setPointers()
{
    const QCursor hand =
        tk::loadCursor(QStringLiteral(":/cursors/hand.png"), 12, 1, Qt::PointingHandCursor);
    const QCursor prohibited =
        tk::loadCursor(QStringLiteral(":/cursors/hand-prohibited.png"), 12, 1, Qt::ForbiddenCursor);
    const QCursor pen =
        tk::loadCursor(QStringLiteral(":/cursors/ibeam-pen.png"), 5, 9, Qt::IBeamCursor);
    // A child without a cursor of its own shows its parent's, so this one covers the window, its
    // frames and its labels. The controls that accept input get their own below.
    setCursor(prohibited);
    for (auto *b : cmd)
        b->setCursor(hand);
    for (QWidget *w : {static_cast<QWidget *>(cmdFind), static_cast<QWidget *>(cmdSort),
                       static_cast<QWidget *>(cboFind), static_cast<QWidget *>(cboSort)})
        w->setCursor(hand);
    for (auto *t : txt) {
        t->widget()->setCursor(pen);
        // The viewport is a separate widget that covers the text and may carry its own cursor, so
        // setting the one on the area would not be enough.
        if (auto *area = qobject_cast<QAbstractScrollArea *>(t->widget()))
            area->viewport()->setCursor(pen);
    }
    txtFind->setCursor(pen);
}

void frm1::connectHandlers()
{
    // Handlers that may reach the store go through runCommand, which reports a failure in a box.
    // Without it the exception would leave a slot and pass into Qt's event loop.
    for (int i = 0; i < cmdCount(); ++i)
        connect(cmd[i], &QPushButton::clicked, this,
                [this, i] { runCommand([this, i] { cmd_Click(i); }); });
    for (int i = 0; i < txtCount(); ++i) {
        connect(txt[i]->events(), &tk::TextBoxEvents::GotFocus, this,
                [this, i] { txt_GotFocus(i); });
        // The handler gets a reference to the sender's flag, so its answer travels back through
        // the pointer. This needs a direct call, with sender and window on the same thread.
        connect(txt[i]->events(), &tk::TextBoxEvents::Validate, this,
                [this, i](bool *cancel) { txt_Validate(i, *cancel); });
    }
    connect(cmdFind, &QPushButton::clicked, this,
            [this] { runCommand([this] { cmdFind_Click(); }); });
    connect(cmdSort, &QPushButton::clicked, this,
            [this] { runCommand([this] { cmdSort_Click(); }); });
    // Change can also be raised by code while a command runs; runCommand then runs this inside the
    // outer command.
    connect(txtFind->events(), &tk::TextBoxEvents::Change, this,
            [this] { runCommand([this] { txtFind_Change(); }); });
    connect(txtFind->events(), &tk::TextBoxEvents::GotFocus, this, [this] { txtFind_GotFocus(); });
    connect(lvwData, &tk::ListView::ItemClick, this,
            [this](int row) { runCommand([this, row] { lvwData_ItemClick(row); }); });
    connect(tmrFlashForm, &tk::Timer::Tick, this, &frm1::tmrFlashForm_Timer);
}

// Chooses the look by kind name; a control of any other kind is left as it is. Load calls this
// after the constructor, so a property set here replaces the value createControls gave it.
void frm1::StyleControl(QWidget *c)
{
    using namespace tk;
    const QString kind = kindName(c);
    if (kind == QLatin1String("CommandButton")) {
        setFontBold(c, true);
        setFontName(c, Verdana);
        setBackColor(c, LightBlue);
    } else if (kind == QLatin1String("CheckBox")) {
        setFontBold(c, true);
        setForeColor(c, Navy);
        setFontName(c, Verdana);
    } else if (kind == QLatin1String("TextBox")) {
        setAlignment(c, 0);
        setFontBold(c, true);
        setForeColor(c, Navy);
        setFontName(c, Verdana);
        setBorderStyle(c, 1);
        setBackColor(c, LightYellow);
    } else if (kind == QLatin1String("ComboBox")) {
        setFontBold(c, true);
        setForeColor(c, Navy);
        setFontName(c, Verdana);
        setBackColor(c, LightYellow);
    } else if (kind == QLatin1String("Frame")) {
        setFontBold(c, true);
        setForeColor(c, Navy);
        setFontName(c, Verdana);
        setBorderStyle(c, 1);
    } else if (kind == QLatin1String("Label")) {
        setAlignment(c, 2);
        setFontBold(c, true);
        setForeColor(c, Navy);
        setFontName(c, Verdana);
        setBackStyle(c, 0);
        setBorderStyle(c, 0);
        setBackColor(c, LightYellow);
    } else if (kind == QLatin1String("ListView")) {
        auto *l = qobject_cast<ListView *>(c);
        // The kind is only a name, so the cast may still fail; throwing here avoids using a null
        // list below.
        if (!l)
            throw Error(vocab::errnum::NotSupported,
                        QStringLiteral("Object doesn't support this property or method"));
        l->SetAllowColumnReorder(true);
        l->SetAppearance(1);
        l->SetArrange(0);
        setBackColor(l, LightYellow);
        setBorderStyle(l, 1);
        setCausesValidation(l, true);
        l->SetCheckboxes(false);
        l->setEnabled(true);
        l->SetFlatScrollBar(false);
        setFontSize(l, 8);
        setFontBold(l, true);
        setFontName(l, Verdana);
        setForeColor(l, Blue);
        l->SetFullRowSelect(true);
        l->SetGridLines(true);
        l->SetHideColumnHeaders(false);
        l->SetHideSelection(false);
        l->SetHotTracking(true);
        l->SetHoverSelection(false);
        l->SetLabelEdit(1);
        l->SetLabelWrap(true);
        l->SetMultiSelect(false);
        l->SetPictureAlignment(4);
        l->SetSorted(false);
        l->SetSortKey(0);
        l->SetSortOrder(0);
        l->SetTextBackground(0);
        l->SetView(3);
        l->setVisible(true);
    }
}

void frm1::StyleControls()
{
    tk::forEachControl(this, [](QWidget *c) { StyleControl(c); });
}

void frm1::AddResultColumns()
{
    // The column order must match ResultRows::text, which reads column 0 as the full name, 1 as
    // the phone and 2 as the e-mail.
    lvwData->AddColumn(vocab::fieldLabel(0), 2200, Qt::AlignLeft);
    lvwData->AddColumn(vocab::fieldLabel(1), 2200, Qt::AlignLeft);
    lvwData->AddColumn(vocab::fieldLabel(2), 3000, Qt::AlignLeft);
}

QString frm1::DatabasePath()
{
    if (!g_databasePathForTesting.isEmpty())
        return g_databasePathForTesting;
    return QDir(tk::programFolder()).filePath(QStringLiteral("database.mdb"));
}

void frm1::setDatabasePathForTesting(const QString &path)
{
    g_databasePathForTesting = path;
}

void frm1::setLoadStepHookForTesting(std::function<void(int)> hook)
{
    g_loadStepHook = std::move(hook);
}

void frm1::StartOpeningStore()
{
    // A second call while one opening is pending does nothing; replacing the object would wait for
    // the first thread and throw its result away.
    if (g_openingAhead)
        return;
    g_openingAhead = std::make_unique<OpeningAhead>();
    // The thread works on the heap object and not through the global, because OpenStore may empty
    // the global while the thread is still running.
    OpeningAhead *ahead = g_openingAhead.get();
    // The path is found here: the thread must not ask the application object, which may be
    // in the making meanwhile.
    ahead->thread = std::thread([ahead, path = DatabasePath()] {
        try {
            openStoreInto(ahead->objects, path);
        } catch (...) {
            // An exception leaving a thread's function would terminate the program, so it is kept
            // for OpenStore to rethrow on the window's thread.
            ahead->failure = std::current_exception();
        }
    });
}

void frm1::OpenStore()
{
    // Both ways of opening end in the same pair of results, objects and failure, so the rest of
    // Load cannot tell which was used.
    StoreObjects objects;
    std::exception_ptr failure;
    // Taking the object empties the global, so CloseAndExit finds nothing left to wait for. The
    // join must come before the reads below, since the thread writes both fields.
    if (const std::unique_ptr<OpeningAhead> ahead = std::move(g_openingAhead)) {
        ahead->thread.join();
        objects = std::move(ahead->objects);
        failure = ahead->failure;
    } else {
        try {
            openStoreInto(objects, DatabasePath());
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // The members are set before the rethrow so that CloseAndExit can clean up a half-made store.
    // If con.Open fails, for example, mcon is set and mrst is null.
    mcon = std::move(objects.first);
    mrst = std::move(objects.second);
    if (failure)
        std::rethrow_exception(failure);
}

float frm1::CompactHeight() const
{
    // The bottom of the Find frame, a margin of 120 and 25 pixels for the window frame. At 15
    // twips per pixel: 5040 + 735 + 120 + 375 = 6270. txtFind_Change compares Height() with this
    // value exactly.
    const QRect f = tk::placeTwips(fraFind);
    return static_cast<float>(f.top() + f.height() + 120 + 25 * tk::twipsPerPixelY());
}

float frm1::ExpandedHeight() const
{
    // The same sum from the bottom of the list: 5880 + 1935 + 120 + 375 = 8310 at 15 twips per
    // pixel.
    const QRect l = tk::placeTwips(lvwData);
    return static_cast<float>(l.top() + l.height() + 120 + 25 * tk::twipsPerPixelY());
}

void frm1::PlaceWindow()
{
    SetTop(50 * tk::twipsPerPixelY());
    SetHeight(CompactHeight());
    SetLeft((tk::screenWidthTwips() - Width()) / 2);
    fitResultList(); // the resize event comes only with the first showing
}

void frm1::FrameKnown()
{
    // The outer width grew by the frame: centre again.
    SetLeft((tk::screenWidthTwips() - Width()) / 2);
}

void frm1::resizeEvent(QResizeEvent *event)
{
    tk::Form::resizeEvent(event);
    // Changing the height is therefore enough to show or hide the list, as cmdFind_Click and
    // txtFind_Change do with SetHeight.
    fitResultList();
}

void frm1::fitResultList()
{
    // The heights allow for a frame of 25 pixels; a thinner frame leaves a few pixels of the
    // list's top below the Find and Sort frames at the compact height. A list cut off by the
    // window's bottom edge stays out of sight.
    const QRect list = lvwData->geometry();
    // Pixels of the client area. At 15 twips per pixel the list ends at 392 + 129 = 521; with a 25
    // pixel frame the compact height leaves 418 - 25 = 393, so it is hidden, and the expanded one
    // 554 - 25 = 529, so it is shown.
    lvwData->setVisible(list.top() + list.height() <= height());
}

void frm1::FillLists()
{
    cboFind->Clear();
    // cmdFind_Click finds the column by comparing the chosen text with these same labels, so the
    // entries must stay exactly as fieldLabel gives them.
    for (int i = 0; i < vocab::TextColumnCount; ++i)
        cboFind->AddItem(vocab::fieldLabel(i));
    cboSort->Clear();
    cboSort->AddItem(QStringLiteral("Data Entry"));
    cboSort->AddItem(vocab::fieldLabel(0));
    // Must follow the filling: a QComboBox selects its first entry when it is added to an empty
    // box, and both lists are to start without a choice.
    cboFind->setCurrentIndex(-1);
    cboSort->setCurrentIndex(-1);
}

void frm1::Load()
{
    // Called inside the try block, so an exception from the hook takes the same path as a failure
    // of the step itself.
    auto step = [](int n) {
        if (g_loadStepHook)
            g_loadStepHook(n);
    };
    try {
        step(1);
        StyleControls();
        step(2);
        AddResultColumns();
        // Has to come after StyleControls, which enables the list. It stays disabled until a
        // search in cmdFind_Click has found something.
        lvwData->setEnabled(false);
        step(3);
        OpenStore();
        // If the program was ended while the store was opening, the window is already on its way
        // out and the remaining steps must not touch it.
        if (tk::programEnded())
            return;
        step(4);
        SetKeyPreview(true);
        step(5);
        PlaceWindow();
        step(6);
        tmrFlashForm->SetInterval(1000);
        step(7);
        FillLists();
        step(8);
        // Last on purpose: until here Mode is ModeAdd, in which KeyDown ignores the shortcuts and
        // QueryClose refuses, so neither acts on a half-loaded window.
        Mode = ModeBrowse;
    } catch (const common::NumberedError &e) {
        reportLoadError(e.number(), e.description());
    } catch (const std::bad_alloc &) {
        // std::bad_alloc is itself a std::exception, so this handler must stand before the general
        // one to keep its own number.
        reportLoadError(vocab::errnum::OutOfMemory, QStringLiteral("Out of memory"));
    } catch (const std::exception &e) {
        reportLoadError(vocab::errnum::Unspecified, QString::fromLocal8Bit(e.what()));
    }
}

void frm1::reportLoadError(qint32 number, const QString &description)
{
    // The box has no parent because the window has not been shown yet.
    tk::MsgBox(nullptr, common::numberedText(number, description), tk::Buttons::OK, tk::Icon::None);
    // Must be set before CloseAndExit, which hands it to tk::EndProgram.
    m_exitStatus = 1; // a start that failed: a launcher or a script must not see success
    CloseAndExit();
}

void frm1::CloseAndExit()
{
    // A store still being opened ahead (Load failed before its step 3) is waited for and
    // dropped with the rest.
    g_openingAhead.reset();
    // Each object is skipped when never made, and only released when made but not open.
    if (mrst) {
        try {
            // After a failed Load the object may exist without being open, so its state is asked
            // first.
            if (mrst->State() == store::adStateOpen)
                mrst->Close();
        } catch (const store::Error &) {
            // The program ends either way.
        }
        // Outside the try block, so the object is released even when Close failed. The result
        // list's rows refer to mrst itself and give empty texts once it is null. The connection
        // goes after it, since the record set works through it.
        mrst.reset();
    }
    if (mcon) {
        try {
            if (mcon->State() == store::adStateOpen)
                mcon->Close();
        } catch (const store::Error &) {
        }
        mcon.reset();
    }
    // Must precede close(): closeEvent would otherwise turn to QueryClose, which refuses while a
    // command such as Exit is still running.
    m_unloading = true;
    tmrFlashForm->SetEnabled(false);
    close();
    // Deleted only later because callers, often a handler of one of this window's own buttons, are
    // still running on it.
    deleteLater();
    tk::EndProgram(m_exitStatus);
}

void frm1::tmrFlashForm_Timer()
{
    tk::FlashWindow(this, true);
}

void frm1::closeEvent(QCloseEvent *event)
{
    // While unloading, the question is skipped. Otherwise QueryClose runs Exit; a Yes there goes
    // through CloseAndExit, which sets m_unloading, and QueryClose returns that, so this event is
    // accepted too. After a No the window stays open.
    if (m_unloading || QueryClose())
        event->accept();
    else
        event->ignore();
}
