// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sync/linkstate.h"
#include "sync/syncplan.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class MainState;
class QWidget;

namespace cardsync {
struct Account;
class DavClient;
struct SyncReport;
} // namespace cardsync

namespace forms {

class SyncWork;

/// The main window's commands of the link to an address book server: "Синхронизировать"
/// (syncClick) and "Сервер адресной книги…" (serverClick). The network's work runs off the
/// window's thread (runSyncWork); the questions and boxes are the window's.
class SyncCommands : public QObject
{
    Q_OBJECT
public:
    /// @p ensureFile gives the book a file when it has none ("Сохранить как") and tells
    /// whether it has one now.
    SyncCommands(QWidget *window, MainState &state, std::function<bool()> ensureFile);

    /// F5: the link's sync, the link made first when the book has none.
    void synchronize();
    /// The dialog "Сервер адресной книги" and the address book it leads to, kept as the
    /// book file's link; then the sync, as F5 runs it (the user opened it to sync).
    void editServer();

private:
    /// The dialog until an address book is found for what it holds, or the user cancels.
    /// @p password receives the password typed.
    std::optional<cardsync::LinkState> setUpLink(const cardsync::LinkState &current,
                                                 QString &password, bool passwordRefused);
    /// Runs @p call on a worker with a client of @p account; asks the questions of plain
    /// http and of an untrusted certificate and tries again after a yes, the answer put in
    /// @p account. Returns nothing after a no; rethrows other failures.
    template <typename T>
    std::optional<T> withQuestions(cardsync::Account &account,
                                   const std::function<T(cardsync::DavClient &, SyncWork &)> &call);
    /// The sync of @p link with @p password, the password asked again after a refusal.
    /// Says in the status line when it fails, and throws the failure.
    void syncLinked(const QString &bookFile, cardsync::LinkState link, QString password);
    /// After "no connection" to an https address: true when the server there answered,
    /// but not with TLS, so that it may want http://.
    bool answersWithoutTls(const QUrl &url);
    bool askPlainHttp(const QString &reason);
    bool askTrust(const QString &problem, const QByteArray &fingerprint, bool changed);
    /// The password for the link: kept in this run or in the password store, else asked in
    /// a box of one field. Nothing when the user cancels.
    std::optional<QString> passwordFor(const cardsync::LinkState &link);
    using Pairing = cardsync::Pairing;
    /// Saves the link's next state, the book and then the link's record of it, and reports.
    void finish(const QString &bookFile, const cardsync::SyncReport &report, Pairing pairing);
    /// An information box; @p details, when given, behind its details button.
    void showInformation(const QString &text, const QString &details = {});

    QWidget *m_window;
    MainState &m_state;
    std::function<bool()> m_ensureFile;
    bool m_busy = false;
    /// The generation of the state a sync's end is saving the book for, 0 outside one.
    quint64 m_nextGeneration = 0;
};

/// The status line after a sync.
QString syncedText(int received, int sent, int deleted);
/// The information box's text after a sync, "" when there were no conflicts, skipped cards,
/// refused uploads or cards named outside the address book.
QString syncNotice(int conflicts, int skipped, int refused, int outside = 0);

} // namespace forms
