// Stands in for the file dialog and the message box: answers queued by the
// test, messages recorded instead of shown.
#pragma once

#include <QList>
#include <QStringList>

#include "Dialogs.h"

class FakeDialogs final : public Dialogs {
public:
    struct Message {
        QString title;
        QString text;
    };

    QList<FileSelection> answers;  // handed out in order; cancel when none left
    QList<QStringList> filtersSeen;
    QStringList startFolders;  // where each dialog started
    QList<Message> messages;
    QList<TncAddress> tncAnswers;  // handed out in order; cancel when none left
    QList<TncAddress> tncSuggested;
    QList<FolderChoice> folderAnswers;  // handed out in order; cancel when none left
    QStringList foldersSuggested;
    QStringList titlesSeen;  // of the file dialogs, in order

    FileSelection ChooseFiles(QWidget*, const QStringList& nameFilters, const QString& startFolder,
                              const QString& title = QString()) override {
        titlesSeen.append(title);
        filtersSeen.append(nameFilters);
        startFolders.append(startFolder);
        return answers.isEmpty() ? FileSelection{} : answers.takeFirst();
    }
    void ShowMessage(QWidget*, const QString& title, const QString& text) override {
        messages.append({title, text});
    }
    TncAddress AskTncAddress(QWidget*, const TncAddress& suggested) override {
        tncSuggested.append(suggested);
        return tncAnswers.isEmpty() ? TncAddress{} : tncAnswers.takeFirst();
    }
    FolderChoice ChooseOutputFolder(QWidget*, const QString&, const QString& suggested) override {
        foldersSuggested.append(suggested);
        return folderAnswers.isEmpty() ? FolderChoice{} : folderAnswers.takeFirst();
    }
};
