// "Live Links": the live links of the main window, one row each, with the
// line the main window would show for it alone (state, frames, bytes,
// pictures), its recording in the row's tooltip, and a Disconnect of its
// own. The main window feeds it what the session reported (SetRows); the
// window asks the main window to act (disconnectRequested,
// connectRequested) and never reaches the session itself.
//
// Rows keep their widgets while their links are listed, so that the
// keyboard focus stays on the row the user is on while the figures change.
// Keys: Tab goes line by line, each followed by its Disconnect; Escape and
// Ctrl+W close the window, as they close the program's other windows.
#pragma once

#include <QString>
#include <QWidget>

#include <map>
#include <vector>

class QGridLayout;
class QLabel;
class QPushButton;

// One link as the main window words it.
struct LinkRow {
    int id = 0;           // the session's number for it
    QString peer;         // "127.0.0.1:8001"
    QString line;         // the main window's line for this link
    QString recording;    // where its bytes are recorded; empty before it connected
    bool running = false; // attached: connecting, connected or waiting to retry
};

class LinksWindow : public QWidget {
    Q_OBJECT
public:
    explicit LinksWindow(QWidget* parent = nullptr);

    // The links to show, in this order. Rows of links no longer given go.
    void SetRows(const std::vector<LinkRow>& rows);

    // The object names of link `id`'s line and button.
    static QString LineName(int id);
    static QString DisconnectName(int id);

signals:
    void disconnectRequested(int id);
    void connectRequested();

private:
    struct Row {
        QLabel* line;
        QPushButton* disconnect;
        int at = -1;  // its row in the grid
    };
    void ChainTabs(const std::vector<LinkRow>& rows);

    QGridLayout* grid_;
    QLabel* none_;
    QPushButton* connect_;
    QPushButton* close_;
    std::map<int, Row> rows_;
};
