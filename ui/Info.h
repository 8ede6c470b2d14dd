// The about window: title, maker, version, contact lines and the warranty
// disclaimer. It has no commands; the main window opens it without blocking
// and closes it when the program ends.
#pragma once

#include <QWidget>

class Info : public QWidget {
    Q_OBJECT

public:
    explicit Info(QWidget* parent = nullptr);

    static const QString kVersionLine;
    static const QString kDisclaimer;

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool placed_ = false;
};
