/*
 * Shows a borderless dialog of centred text rows with a title to drag it by and a button to close
 * it. The constructor builds the controls, tags them with kind names and then runs Load, which
 * styles them by those names and ties Esc to the button. The setters only store strings; Activate
 * copies them into the rows at each showing and window activation, so they are best called between
 * construction and showing. The button and Esc both end in close(), which also deletes the object.
 */
#include "ui/about/frm2.h"

#include "app/modMain.h"
#include "app/toolkit/form.h"
#include "app/toolkit/kind.h"
#include "app/toolkit/pictures.h"
#include "app/toolkit/program.h"
#include "app/toolkit/twips.h"
#include "common/vocabulary.h"
#include "ui/about/picture_button.h"

#include <QCursor>
#include <QEvent>
#include <QFont>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QShortcut>

namespace {

// Layout of the window in twips: left, top, width, height.
struct TwipRect {
    int left, top, width, height;
};
constexpr int WindowWidth = 10095;
constexpr int WindowHeight = 5055;
constexpr TwipRect TitlePlace{120, 120, 9855, 495};
constexpr TwipRect ReturnPlace{9600, 240, 255, 255};
// Row i starts at 720 + 360 * i: the last one, row 11, starts at 4680 and ends at 4935, inside the
// window height of 5055. A thirteenth row would end at 5295 and be cut off.
constexpr int LineLeft = 120, LineTop = 720, LineStep = 360, LineWidth = 9855, LineHeight = 255;

const QColor ButtonBack(192, 192, 255);
const QColor LabelFore(192, 192, 0);
const QColor FreeFore(255, 0, 0);
constexpr int TitlePointSize = 18;

void place(QWidget *control, const TwipRect &r)
{
    tk::place(control, r.left, r.top, r.width, r.height);
}

// The close picture, a dark round button with a grey X, drawn here while its image file is
// not there.
QPixmap drawnClosePicture()
{
    QPixmap picture(21, 21);
    // A new pixmap has undefined content, so it is cleared first; the corners around the circle
    // stay transparent.
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(90, 90, 90), 1));
    painter.setBrush(QColor(40, 40, 40));
    // The circle spans 2.5 to 18.5 and the cross 7.5 to 13.5, so both are centred on 10.5, the
    // middle of the 21 pixels.
    painter.drawEllipse(QRectF(2.5, 2.5, 16, 16));
    painter.setPen(QPen(QColor(190, 190, 190), 2, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(7.5, 7.5), QPointF(13.5, 13.5));
    painter.drawLine(QPointF(13.5, 7.5), QPointF(7.5, 13.5));
    return picture;
}

QPixmap closePicture()
{
    QPixmap picture = tk::loadPicture(QStringLiteral(":/pictures/close-button.png"));
    return picture.isNull() ? drawnClosePicture() : picture;
}

// The toolkit's mouse button of a mouse event: 1 left, 2 right, 4 middle.
int buttonCode(Qt::MouseButton button)
{
    switch (button) {
    case Qt::LeftButton:
        return 1;
    case Qt::RightButton:
        return 2;
    case Qt::MiddleButton:
        return 4;
    default:
        return 0;
    }
}

QString text(const char16_t *utf16)
{
    // No length is given, so the text is read up to its terminating zero and must have one.
    return QString::fromUtf16(utf16);
}

} // namespace

frm2::frm2(QWidget *parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint)
{
    setWindowModality(Qt::ApplicationModal);
    // Closing deletes the window, so it must be created with new, and pointers to it are dead once
    // exec() has returned.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString());
    setAccessibleName(QStringLiteral("About"));

    setFixedSize(tk::toPixelsX(WindowWidth), tk::toPixelsY(WindowHeight));
    setCursor(tk::loadCursor(QStringLiteral(":/cursors/hand-prohibited.png"), 12, 1,
                             Qt::ForbiddenCursor));

    // The labels come with a single-line border that the styling in Load removes.
    auto makeLabel = [this](const QString &name, const TwipRect &at) {
        auto *label = new QLabel(this);
        label->setObjectName(name);
        tk::setKindName(label, QStringLiteral("Label"));
        label->setFrameShape(QFrame::Box);
        place(label, at);
        return label;
    };
    m_lblTitle = makeLabel(QStringLiteral("lblTitle"), TitlePlace);
    m_lblTitle->setCursor(
        tk::loadCursor(QStringLiteral(":/cursors/grab.png"), 7, 7, Qt::ClosedHandCursor));
    // The title is a plain QLabel without a signal for mouse presses, so eventFilter picks them
    // up.
    m_lblTitle->installEventFilter(this);
    for (int i = 0; i < LineCount; ++i) {
        const TwipRect at{LineLeft, LineTop + LineStep * i, LineWidth, LineHeight};
        m_lbl[static_cast<std::size_t>(i)] = makeLabel(QStringLiteral("lbl%1").arg(i), at);
    }

    // Made after the title so that it lies above it and gets the clicks.
    auto *button = new PictureButton(this);
    button->setObjectName(QStringLiteral("cmdReturn"));
    tk::setKindName(button, QStringLiteral("CommandButton"));
    place(button, ReturnPlace);
    button->setPicture(closePicture());
    button->setAccessibleName(QStringLiteral("Close"));
    button->setCursor(
        tk::loadCursor(QStringLiteral(":/cursors/hand.png"), 12, 1, Qt::PointingHandCursor));
    m_cmdReturn = button;
    connect(m_cmdReturn, &QPushButton::clicked, this, &frm2::cmdReturn_Click);

    // Comes last because Load walks the controls by kind name and uses the title, row 11 and the
    // button.
    Load();
}

frm2::~frm2()
{
    // Cleared only while it still points here, so that a window which has since become the target
    // keeps it.
    if (modMain::GradientTarget == this)
        modMain::GradientTarget = nullptr;
}

void frm2::setApplicationName(const QString &name)
{
    strApplicationName = name;
}

void frm2::setApplicationDate(const QString &date)
{
    strApplicationDate = date;
}

void frm2::setApplicationVersion(const QString &version)
{
    strApplicationVersion = version;
}

void frm2::Load()
{
    // PaintGradient takes no argument, so the target is set before the call.
    modMain::GradientTarget = this;
    modMain::PaintGradient();

    // Font and palette are copies, changed per kind and written back at the end; a control of
    // another kind returns early and keeps its look.
    tk::forEachControl(this, [](QWidget *control) {
        const QString kind = tk::kindName(control);
        QFont font = control->font();
        QPalette palette = control->palette();
        if (kind == u"CommandButton") {
            font.setBold(true);
            font.setFamily(QStringLiteral("Verdana"));
            palette.setColor(QPalette::Button, ButtonBack);
        } else if (kind == u"Label") {
            // The cast is unchecked: only a QLabel may carry the kind name "Label".
            auto *label = static_cast<QLabel *>(control);
            label->setAlignment(Qt::AlignCenter);
            font.setBold(true);
            font.setFamily(QStringLiteral("Verdana"));
            palette.setColor(QPalette::WindowText, LabelFore);
            palette.setColor(QPalette::Window, Qt::transparent);
            label->setAutoFillBackground(false);
            label->setFrameShape(QFrame::NoFrame);
        } else {
            return;
        }
        control->setFont(font);
        control->setPalette(palette);
    });

    QFont titleFont = m_lblTitle->font();
    titleFont.setPointSize(TitlePointSize);
    m_lblTitle->setFont(titleFont);

    // Has to follow the loop above, which gives every label the same text colour and would
    // overwrite this one.
    QPalette freePalette = lbl(11)->palette();
    freePalette.setColor(QPalette::WindowText, FreeFore);
    lbl(11)->setPalette(freePalette);

    // The cancel button: Esc anywhere in the window clicks it.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    // Goes through click() rather than close(), so Esc takes the same path as the mouse, by way of
    // cmdReturn_Click.
    connect(escape, &QShortcut::activated, m_cmdReturn, &QPushButton::click);
    m_cmdReturn->setFocusPolicy(Qt::StrongFocus);
    // Not the default button; Enter clicks it only while it has the focus.
    m_cmdReturn->setDefault(false);
    m_cmdReturn->setAutoDefault(true);
}

// Runs at least once per showing and again on later activations; it replaces whole texts, so
// repeating it does no harm.
void frm2::Activate()
{
    namespace author = vocab::author;
    m_lblTitle->setText(QStringLiteral("About"));
    lbl(0)->setText(QStringLiteral("Application Name: ") + strApplicationName);
    lbl(1)->setText(QStringLiteral("Version: ") + strApplicationVersion +
                    QStringLiteral(" - Date: ") + strApplicationDate);
    lbl(2)->setText(QStringLiteral("Written by: ") + text(author::Name) +
                    QStringLiteral(" - From: ") + text(author::City) + QStringLiteral(", ") +
                    text(author::Country));
    lbl(3)->setText(QStringLiteral("Phone: ") + text(author::Phone));
    // Four addresses fill rows 4 to 7; the array must hold at least that many.
    for (int i = 0; i < 4; ++i)
        lbl(4 + i)->setText(QStringLiteral("EMail: ") +
                            text(author::EMails[static_cast<std::size_t>(i)]));
    lbl(8)->setText(QStringLiteral("Homepage: ") + text(author::HomePage));
    lbl(9)->setText(QStringLiteral("You can download new versions in ") +
                    text(author::DownloadSite) + QStringLiteral(", In FREE utilities part"));
    lbl(10)->setText(QStringLiteral("By the way, I recommend you contact me for joining my "
                                    "mailling list to recieve newer versions..."));
    lbl(11)->setText(QStringLiteral("IT'S FREE!"));
}

void frm2::lblTitle_MouseDown(int button, int shift, int, int)
{
    modMain::DragWindow(this, button, shift);
}

void frm2::cmdReturn_Click()
{
    close(); // deleted on close; the next showing makes a new window
}

void frm2::centreOnScreen()
{
    const QWidget *over = parentWidget();
    // The screen is the parent's, but the window is centred on that screen, not on the parent.
    const QScreen *onScreen = over ? over->screen() : screen();
    if (!onScreen)
        onScreen = QGuiApplication::primaryScreen();
    if (!onScreen)
        return;
    const QRect area = onScreen->geometry();
    // The screen's own offset counts on a second monitor: with x 1920, width 1920 and a window 700
    // wide, the left edge is 1920 + 610 = 2530.
    move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
}

void frm2::setVisible(bool visible)
{
    // Centres only on the change from hidden to visible, before the base class shows the window; a
    // repeated show leaves a dragged window where it is.
    if (visible && !isVisible())
        centreOnScreen();
    QDialog::setVisible(visible);
}

bool frm2::event(QEvent *event)
{
    // Texts are refreshed first, then the base class still handles the event.
    if (event->type() == QEvent::WindowActivate)
        Activate();
    return QDialog::event(event);
}

void frm2::showEvent(QShowEvent *event)
{
    // No task-bar entry: the window manager reads this before the window is mapped.
    tk::setSkipTaskbar(this);
    Activate(); // the first showing, also where the window system never activates it
    QDialog::showEvent(event);
}

bool frm2::eventFilter(QObject *watched, QEvent *event)
{
    // Only watches: the press goes on to the base filter afterwards instead of being consumed
    // here. The position is relative to the label, not to the window.
    if (watched == m_lblTitle && event->type() == QEvent::MouseButtonPress) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint at = mouse->position().toPoint();
        lblTitle_MouseDown(buttonCode(mouse->button()), tk::shiftOf(mouse->modifiers()), at.x(),
                           at.y());
    }
    return QDialog::eventFilter(watched, event);
}
