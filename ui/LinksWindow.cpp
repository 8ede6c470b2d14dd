/*
 * Builds and refreshes the Live Links window. The constructor puts a placeholder text in a
 * two-column grid (a link's line, then its Disconnect) above the Connect and Close buttons.
 * SetRows matches the grid to the list the main window passes in, using rows_ keyed by link id. A
 * link that stays listed keeps its widgets, which are moved only when its position changes.
 * ChainTabs then rebuilds the Tab order from the same list. Clicks leave the window only as
 * signals.
 */
#include "LinksWindow.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "ElidedText.h"
#include "Look.h"
#include "WindowRole.h"

LinksWindow::LinksWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("LinksWindow"));
    ReadAsFrame(this);
    setWindowTitle(QStringLiteral("Live Links"));
    setAccessibleName(QStringLiteral("Live Links"));
    setWindowIcon(ProgramIcon());

    // Shown only while SetRows gets an empty list. It shares grid row 0 with the first link and is
    // hidden whenever any rows exist.
    none_ = new QLabel(QStringLiteral("No live links. File > Connect to TNC... adds one."), this);
    none_->setObjectName(QStringLiteral("LinksNone"));
    none_->setFocusPolicy(Qt::TabFocus);
    grid_ = new QGridLayout;
    // Column 0, the lines, takes all spare width, so each Disconnect button keeps its own size at
    // the right.
    grid_->setColumnStretch(0, 1);
    grid_->setHorizontalSpacing(8);
    grid_->addWidget(none_, 0, 0, 1, 2);

    connect_ = new QPushButton(QStringLiteral("Connect to TNC..."), this);
    connect_->setObjectName(QStringLiteral("LinksConnect"));
    connect_->setAccessibleName(QStringLiteral("Connect to another TNC"));
    connect_->setAutoDefault(false);
    close_ = new QPushButton(QStringLiteral("Close"), this);
    close_->setObjectName(QStringLiteral("LinksClose"));
    close_->setAutoDefault(false);
    // Connect is only passed on as connectRequested; the window opens no link itself.
    connect(connect_, &QPushButton::clicked, this, &LinksWindow::connectRequested);
    connect(close_, &QPushButton::clicked, this, &QWidget::close);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(connect_);
    buttons->addWidget(close_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid_);
    // The stretch keeps the rows at the top and the buttons at the bottom when the window is
    // taller than its contents.
    layout->addStretch(1);
    layout->addLayout(buttons);

    AddCloseKeys(this, QStringLiteral("LinksCloseKey"));
    resize(560, 150);
}

QString LinksWindow::LineName(int id) { return QStringLiteral("LinkLine%1").arg(id); }

QString LinksWindow::DisconnectName(int id) { return QStringLiteral("LinkDisconnect%1").arg(id); }

// The first pass drops the rows whose ids are no longer given. Deleting the two widgets also takes
// them out of the grid.
void LinksWindow::SetRows(const std::vector<LinkRow>& rows) {
    // Rows of links no longer listed go; the others keep their widgets.
    for (auto it = rows_.begin(); it != rows_.end();) {
        const bool listed = std::any_of(rows.begin(), rows.end(), [&](const LinkRow& r) { return r.id == it->first; });
        if (listed) {
            ++it;
            continue;
        }
        delete it->second.line;
        delete it->second.disconnect;
        it = rows_.erase(it);
    }
    // `at` is the grid row each listed link should occupy, counted in the order of `rows`.
    int at = 0;
    for (const LinkRow& link : rows) {
        auto found = rows_.find(link.id);
        if (found == rows_.end()) {
            // A new Row starts with at == -1, so the placing step below always puts it into the
            // grid.
            Row row;
            row.line = new QLabel(this);
            row.line->setObjectName(LineName(link.id));
            row.line->setTextFormat(Qt::PlainText);
            row.line->setWordWrap(true);
            // Read line by line by Tab (never a click), as the Info window's
            // texts are: a screen reader reads what has the focus.
            row.line->setFocusPolicy(Qt::TabFocus);
            row.disconnect = new QPushButton(QStringLiteral("Disconnect"), this);
            row.disconnect->setObjectName(DisconnectName(link.id));
            row.disconnect->setAutoDefault(false);
            // The id is copied because `link` refers into the caller's vector, which may be gone
            // by the time the button is clicked.
            const int id = link.id;
            connect(row.disconnect, &QPushButton::clicked, this, [this, id] { emit disconnectRequested(id); });
            found = rows_.emplace(link.id, row).first;
        }
        Row& row = found->second;
        // The rows follow the order given: a row moves up when one above
        // it went.
        if (row.at != at) {
            // For example, ids 3, 5 and 7 sit in rows 0, 1 and 2. When 5 goes, 3 is left alone,
            // while 7 (at 2, wanted at 1) is taken out and added again at row 1.
            grid_->removeWidget(row.line);
            grid_->removeWidget(row.disconnect);
            grid_->addWidget(row.line, at, 0);
            grid_->addWidget(row.disconnect, at, 1, Qt::AlignTop);
            row.at = at;
        }
        ++at;
        // The text, names and tooltips are refreshed on every call, even for rows that did not
        // move, because the figures in `line` change from one report to the next.
        row.line->setText(link.line);
        row.line->setAccessibleName(link.line);
        row.line->setAccessibleDescription(QStringLiteral("Live link %1").arg(link.peer));
        // Shown as written: a path is no markup.
        row.line->setToolTip(PlainToolTip(link.recording.isEmpty() ? link.line
                                                                   : link.line + QStringLiteral("\nRecording to ") +
                                                                         link.recording));
        // A link that has ended stays listed with its last line, but its Disconnect is disabled.
        row.disconnect->setEnabled(link.running);
        row.disconnect->setAccessibleName(QStringLiteral("Disconnect from %1").arg(link.peer));
        row.disconnect->setAccessibleDescription(link.line);
        row.disconnect->setToolTip(
            PlainToolTip(QStringLiteral("Disconnect from %1; its recording and pictures stay").arg(link.peer)));
    }
    none_->setVisible(rows.empty());
    ChainTabs(rows);
}

// Rebuilds the whole Tab chain from `rows`, reading each widget from rows_. It must run after
// SetRows has made a Row for every id.
void LinksWindow::ChainTabs(const std::vector<LinkRow>& rows) {
    // Each line, then its own Disconnect; then the window's buttons.
    QWidget* last = nullptr;
    // `next` places each widget after the one before it. The first widget has none before it, so
    // it only starts the chain.
    const auto next = [&last](QWidget* widget) {
        if (last) QWidget::setTabOrder(last, widget);
        last = widget;
    };
    if (rows.empty()) next(none_);
    for (const LinkRow& link : rows) {
        const Row& row = rows_.at(link.id);
        next(row.line);
        next(row.disconnect);
    }
    // The window's two buttons always end the chain, after the placeholder or after the last
    // Disconnect.
    next(connect_);
    next(close_);
}
