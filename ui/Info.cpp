/*
 * Builds the about window from fixed-position labels on a white window of fixed size. The
 * constructor lays out every text through AddLabel, which also puts each non-empty text in the Tab
 * chain. It then reorders that chain so each contact caption is followed by its value. showEvent
 * centres the window only the first time it is shown and, when nothing has the focus, puts the
 * focus on the title.
 */
#include "Info.h"

#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QShowEvent>

#include <tuple>

#include "Look.h"
#include "ProgramVersion.h"
#include "WindowRole.h"

namespace {

// The two macros come from ProgramVersion.h. kVersionLine joins them as "Version <version>", four
// spaces, then the release date in brackets.
const QString kVersion = QStringLiteral(KSS_VERSION);
const QString kReleaseDate = QStringLiteral(KSS_RELEASE_DATE);

// Makes a plain, non-selectable label at a fixed place under `parent`. Its object name `name` is
// what the tab-order step and showEvent use to find it. A label with empty text, such as the
// picture's, stays out of the Tab chain.
QLabel* AddLabel(QWidget* parent, const char* name, QRect geometry, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    label->setTextInteractionFlags(Qt::NoTextInteraction);
    // Every text takes the keyboard focus by Tab (never by a click), so a
    // screen reader, which reads what has the focus, reads the window line
    // by line; a label draws no focus frame, so nothing changes to the eye.
    if (!text.isEmpty()) label->setFocusPolicy(Qt::TabFocus);
    return label;
}

}  // namespace

const QString Info::kVersionLine =
    QStringLiteral("Version ") + kVersion + QStringLiteral("    (") + kReleaseDate + QStringLiteral(")");

// The warranty disclaimer of the ISC licence, word for word.
const QString Info::kDisclaimer = QStringLiteral(
    "THE SOFTWARE IS PROVIDED \"AS IS\" AND THE AUTHOR DISCLAIMS ALL WARRANTIES "
    "WITH REGARD TO THIS SOFTWARE INCLUDING ALL IMPLIED WARRANTIES OF "
    "MERCHANTABILITY AND FITNESS. IN NO EVENT SHALL THE AUTHOR BE LIABLE FOR ANY "
    "SPECIAL, DIRECT, INDIRECT, OR CONSEQUENTIAL DAMAGES OR ANY DAMAGES WHATSOEVER "
    "RESULTING FROM LOSS OF USE, DATA OR PROFITS, WHETHER IN AN ACTION OF CONTRACT, "
    "NEGLIGENCE OR OTHER TORTIOUS ACTION, ARISING OUT OF OR IN CONNECTION WITH THE "
    "USE OR PERFORMANCE OF THIS SOFTWARE.");

// The hints leave a title bar with only the system menu and a close button. Together with
// setFixedSize below, they keep the window from being resized.
Info::Info(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
    setObjectName(QStringLiteral("Info"));
    ReadAsFrame(this);
    setWindowTitle(QStringLiteral("Info"));
    AddCloseKeys(this, QStringLiteral("InfoCloseKey"));
    setWindowIcon(ProgramIcon());
    setWindowModality(Qt::NonModal);
    setFixedSize(572, 340);
    setFont(ClassicFont(QStringLiteral("MS Sans Serif"), 8.25));

    // The window's palette becomes white, and autoFillBackground paints it, so the labels (which
    // draw no background) show white behind them. Palettes set later on single labels change only
    // their text colour.
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    QLabel* title = AddLabel(this, "Label1", {8, 8, 241, 25}, QStringLiteral("Kelvora image decoder"));
    title->setFont(ClassicFont(QStringLiteral("MS Sans Serif"), 13.5));

    AddLabel(this, "Label3", {8, 40, 217, 17}, QStringLiteral("Copyright (c) 2018 Quelt"));
    AddLabel(this, "Label10", {8, 56, 217, 17}, QStringLiteral("Published under the ISC licence."));

    // The maker line is bold and its text colour is set to black explicitly, so it does not depend
    // on the style's default text colour.
    QLabel* maker = AddLabel(this, "Label8", {8, 72, 49, 17}, QStringLiteral("Quelt"));
    QFont bold = maker->font();
    bold.setBold(true);
    maker->setFont(bold);
    QPalette black = maker->palette();
    black.setColor(QPalette::WindowText, Qt::black);
    maker->setPalette(black);

    auto* frame = new QFrame(this);
    frame->setObjectName(QStringLiteral("Frame1"));
    frame->setGeometry(8, 96, 233, 41);
    frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    QLabel* version = AddLabel(frame, "Label2", {8, 16, 209, 17}, kVersionLine);
    version->setAlignment(Qt::AlignCenter);

    // The addresses only look like links; they don't react to clicks.
    AddLabel(this, "Label6", {8, 152, 57, 17}, QStringLiteral("Homepage:"));
    AddLabel(this, "Label7", {8, 168, 41, 17}, QStringLiteral("e-mail:"));
    // A copy of the window's white palette with blue text, given to both address labels. Together
    // with the underline, this is their whole link look.
    QPalette blue = palette();
    blue.setColor(QPalette::WindowText, Qt::blue);
    // Each tuple places a value beside its caption: y 152 goes with Label6 and y 168 with Label7,
    // at x 72 to the right of the captions.
    for (const auto& [name, y, text] : {
             std::tuple{"Label4", 152, QStringLiteral("quelt.example.org")},
             std::tuple{"Label5", 168, QStringLiteral("quelt@example.org")},
         }) {
        QLabel* address = AddLabel(this, name, {72, y, 121, 17}, text);
        QFont underlined = address->font();
        underlined.setUnderline(true);
        address->setFont(underlined);
        address->setPalette(blue);
    }

    // The empty text keeps the picture out of the Tab chain, since AddLabel gives focus only to
    // labels with text.
    QLabel* picture = AddLabel(this, "Image1", {264, 8, 300, 217}, QString());
    picture->setPixmap(InfoPicture());

    // The long disclaimer wraps and starts at the top left of its 561 x 97 box, which fills the
    // bottom of the 572 x 340 window. It is painted grey.
    QLabel* disclaimer = AddLabel(this, "Label11", {8, 232, 561, 97}, kDisclaimer);
    disclaimer->setFont(ClassicFont(QStringLiteral("Arial"), 8.25));
    disclaimer->setWordWrap(true);
    disclaimer->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette grey = disclaimer->palette();
    grey.setColor(QPalette::WindowText, QColor(128, 128, 128));
    disclaimer->setPalette(grey);

    // Read each address after its caption.
    const auto label = [this](const char* name) { return findChild<QLabel*>(QString::fromLatin1(name)); };
    // Creation order alone would read both captions (Label6, Label7) before both values, because
    // the values are made later in the loop.
    const char* order[] = {"Label2", "Label6", "Label4", "Label7", "Label5", "Label11"};
    // Each call moves the second label to just after the first, so the chain runs Label2, Label6,
    // Label4, Label7, Label5, Label11. Label1, Label3, Label10 and Label8 keep their creation
    // order ahead of these.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) QWidget::setTabOrder(label(order[i]), label(order[i + 1]));
}

void Info::showEvent(QShowEvent* event) {
    // placed_ makes the centring happen once, so a window the user has moved stays where it was
    // when it is shown again.
    if (!placed_) {
        placed_ = true;
        CentreOnScreen(this);
    }
    QWidget::showEvent(event);
    // The title first: what a screen reader says on opening.
    if (!focusWidget()) findChild<QLabel*>(QStringLiteral("Label1"))->setFocus(Qt::OtherFocusReason);
}
