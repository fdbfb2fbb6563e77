// SPDX-License-Identifier: GPL-3.0-or-later
#include "forms/synccommands.h"

#include "commands/mainstate.h"
#include "forms/addressbooklist.h"
#include "forms/benchlog.h"
#include "forms/handlerguard.h"
#include "forms/serverdialog.h"
#include "forms/syncedbook.h"
#include "forms/widgets.h"
#include "forms/workprogress.h"
#include "sync/credentials.h"
#include "sync/davclient.h"
#include "sync/syncfailure.h"
#include "sync/syncrun.h"

#include <QFileInfo>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace forms {

using cardsync::Account;
using cardsync::DavClient;
using cardsync::LinkState;
using cardsync::Record;
using cardsync::SyncFailure;
using cardsync::SyncReport;
using Kind = SyncFailure::Kind;

namespace {

// The texts of the link's commands.
const QString kSynced = QStringLiteral("Синхронизировано: получено %1, отправлено %2, удалено %3");
const QString kLinked = QStringLiteral("Книга связана с адресной книгой «%1»");
const QString kSyncFailed = QStringLiteral("Синхронизация не выполнена");
// %1 is the host, %2 the whole http address that would be tried instead.
const QString kNotTls = QStringLiteral(
    "Сервер %1 отвечает, но не по защищённому протоколу https (TLS). Возможно, ему нужен адрес "
    "http://. Попробовать %2?");
const QString kCancelled =
    QStringLiteral("Синхронизация прервана: следующая продолжит с того же места");
const QString kConflicts = QStringLiteral(
    "Записей, изменённых по-разному в книге и на сервере: %1. Сохранены обе версии, одна "
    "под другой.");
const QString kSkipped = QStringLiteral(
    "Карточек на сервере, которые не удалось прочитать: %1. Они оставлены как есть.");
const QString kOutside = QStringLiteral(
    "Карточек, которые сервер назвал вне адресной книги или по неверному адресу: %1. Они "
    "пропущены, остальные синхронизированы.");
const QString kRefused = QStringLiteral(
    "Изменений, которые сервер не принял: %1. Они будут отправлены при следующей синхронизации.");
const QString kAnotherBook = QStringLiteral(
    "Это не та книга, что была синхронизирована с адресной книгой в прошлый раз (в файл "
    "записана другая книга или синхронизация отменена). Книга и адресная книга сведены по "
    "содержанию, как при первой синхронизации: на сервере ничего не удалено.");
const QString kOtherProgramsBook = QStringLiteral(
    "Файл книги изменён другой программой после прошлой синхронизации. Записи сведены с "
    "прошлой синхронизацией по имени и номеру: запись, у которой не нашлось ни того же имени, "
    "ни того же номера, считается удалённой, а новая — добавленной.");
const QString kTrust = QStringLiteral("Доверять этому сертификату для этого сервера?");
const QString kFingerprint = QStringLiteral("Отпечаток сертификата (SHA-256):");
const QString kPinChanged =
    QStringLiteral("Соединение отклонено: сертификат сервера не тот, которому вы доверились. "
                   "Так бывает, когда сервер сменил сертификат, но и когда соединение "
                   "перехватили.");
// Closes two questions: the one about an http address and the one about a server that answers on
// its https port without TLS.
const QString kPlainHttp =
    QStringLiteral("Отправить пароль и телефонную книгу по сети незашифрованными?");
const QString kPasswordCaption = QStringLiteral("Пароль");
const QString kPasswordLabel = QStringLiteral("Пароль пользователя «%1» на %2:");
const QString kNewBookName = QStringLiteral("Teloria");
const QString kYes = QStringLiteral("Да");
const QString kNo = QStringLiteral("Нет");
const QString kOk = QStringLiteral("OK");
const QString kCancel = QStringLiteral("Отмена");
const QString kServiceAsks = QStringLiteral(
    "Служба паролей спрашивает вас в своём окне (например, пароль для новой связки ключей "
    "или для её открытия). Ответьте там: программа ждёт.\n\nОтмена перестаёт ждать, и пароль "
    "будет помниться только до выхода из программы.");
const QString kDetails = QStringLiteral("Ответ службы паролей:\n");

/// The wait while the Secret Service asks the user in its own window: a box with only
/// "Отмена", closed by the service's answer. No time-out of its own: the user may take as
/// long as they need to choose a keyring's password.
bool waitForPasswordService(const QPointer<QWidget> &window,
                            cardsync::credentials::ServiceAnswer &answer)
{
    QMessageBox box(QMessageBox::Information, applicationTitle(), kServiceAsks,
                    QMessageBox::NoButton, window);
    box.setObjectName(QStringLiteral("PasswordServiceWait"));
    QPushButton *cancel = box.addButton(kCancel, QMessageBox::RejectRole);
    // Esc and closing the box count as «Отмена», so there is a way out of the wait even if no
    // answer comes.
    box.setEscapeButton(cancel);
    bool arrived = false;
    // The box is the connection's context, so the connection ends with it and a late answer cannot
    // reach the local variables captured here.
    QObject::connect(&answer, &cardsync::credentials::ServiceAnswer::arrived, &box, [&] {
        arrived = true;
        box.done(QDialog::Accepted);
    });
    runModal(box, window);
    // False means that the user stopped waiting before the service answered.
    return arrived;
}

// Copies the book's three parallel lists into one record per row. The book's order is kept,
// because syncLinked passes the records on beside the ids taken from the same book.
QList<Record> recordsOf(const Book &book)
{
    QList<Record> out;
    out.reserve(book.count());
    for (int i = 0; i < book.count(); ++i)
        out << Record{book.names.item(i), book.numbers.item(i), book.comments.item(i)};
    return out;
}

/// A question box with "Да" and "Нет", "Нет" the default.
bool askYesNo(QWidget *parent, QMessageBox::Icon icon, const QString &text)
{
    QMessageBox box(icon, applicationTitle(), text, QMessageBox::NoButton, parent);
    QPushButton *yes = box.addButton(kYes, QMessageBox::YesRole);
    QPushButton *no = box.addButton(kNo, QMessageBox::NoRole);
    // Enter and Esc both mean «Нет», so trusting a certificate or sending unencrypted takes an
    // explicit «Да».
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    runModal(box, parent);
    return box.clickedButton() == yes;
}

// The key is built from the link's user and URL, so both must be set before it is asked for.
// setUpLink fills them in first for this reason.
QString passwordKey(const LinkState &link)
{
    return cardsync::credentials::keyFor(link.user, link.url.toString());
}

} // namespace

// Each arg call fills the lowest numbered place left, so the calls must keep this order: 3, 1 and
// 0 read as 3 received, 1 sent and 0 deleted.
QString syncedText(int received, int sent, int deleted)
{
    return kSynced.arg(received).arg(sent).arg(deleted);
}

// Gives one line for each count above zero and an empty string when there is none, which finish
// takes as nothing to show. The parameters name refused before outside, but the lines come the
// other way round. For example 2, 0, 1, 0 gives the line about conflicts and then the one about
// refused changes.
QString syncNotice(int conflicts, int skipped, int refused, int outside)
{
    QStringList lines;
    if (conflicts > 0)
        lines << kConflicts.arg(conflicts);
    if (skipped > 0)
        lines << kSkipped.arg(skipped);
    if (outside > 0)
        lines << kOutside.arg(outside);
    if (refused > 0)
        lines << kRefused.arg(refused);
    return lines.join(QLatin1Char('\n'));
}

// Connects the commands to the book's state and to the password service. syncedFiles gets a
// pointer to m_nextGeneration, the same member that finish hands to saveSyncedBook, so both sides
// work on one value. The wait callback holds the window through a QPointer, which turns null if
// the window is destroyed first.
SyncCommands::SyncCommands(QWidget *window, MainState &state, std::function<bool()> ensureFile)
    : QObject(window), m_window(window), m_state(state), m_ensureFile(std::move(ensureFile))
{
    m_state.setSyncedFiles(syncedFiles(&m_nextGeneration));
    cardsync::credentials::setUserWait(
        [w = QPointer<QWidget>(window)](cardsync::credentials::ServiceAnswer &answer) {
            return waitForPasswordService(w, answer);
        });
}

// Runs the call on a worker and turns the failures a user can settle into questions. Each «Да»
// changes account and starts the call again from its beginning, so the call must bear being
// repeated. An empty result means the user declined a question; failures with no question to ask
// are thrown on to the caller. As account is the caller's own object, the answers are still in it
// afterwards.
template <typename T>
std::optional<T> SyncCommands::withQuestions(Account &account,
                                             const std::function<T(DavClient &, SyncWork &)> &call)
{
    for (;;) {
        try {
            std::optional<T> out;
            runSyncWork(m_window, [&out, &call, account](SyncWork &work) {
                DavClient client(account); // the worker's own copy
                work.setStop([&client] { client.cancel(); });
                // Withdraws the stop function when the work ends, by return or by exception. Being
                // declared after client, it is destroyed before it, so the stop function never
                // refers to a client that is gone.
                struct Unset
                {
                    SyncWork &work;
                    ~Unset() { work.setStop(nullptr); }
                } unset{work};
                out = call(client, work);
            });
            return out;
        } catch (const SyncFailure &f) {
            switch (f.kind()) {
            case Kind::PlainHttp:
                // Nothing was sent: the question comes before the first request.
                if (!askPlainHttp(f.reason()))
                    return std::nullopt;
                account.plainHttpAllowed = true;
                continue;
            // Both kinds lead to the same question; a changed certificate only gets an extra
            // warning before it.
            case Kind::Untrusted:
            case Kind::PinChanged:
                if (!askTrust(QString::fromUtf8(f.what()), f.fingerprint(),
                              f.kind() == Kind::PinChanged))
                    return std::nullopt;
                // The user judged the fingerprint; what is pinned is the digest from the same
                // failure, and the next pass connects with it.
                account.pinnedSha256 = f.certificateDigest();
                continue;
            case Kind::Unreachable:
                // An https address of a server that speaks plain http: said so, and offered
                // as the plain-http question, on the same port.
                if (account.url.scheme() == QLatin1String("https") &&
                    answersWithoutTls(account.url)) {
                    // Only the scheme changes, not the place: port(443) gives the typed port or
                    // 443 when there was none. An https address on port 8443 becomes http on 8443,
                    // and one without a port becomes http on 443, where the server was seen to
                    // answer. Without the explicit port, http would go to its own default, 80.
                    QUrl plain = account.url;
                    plain.setScheme(QStringLiteral("http"));
                    plain.setPort(account.url.port(443));
                    if (!askYesNo(m_window, QMessageBox::Warning,
                                  kNotTls.arg(account.url.host(), plain.toString()) +
                                      QStringLiteral("\n\n") + kPlainHttp))
                        return std::nullopt;
                    // One «Да» covers both the new address and the unencrypted sending, so the
                    // next pass does not ask about plain http again.
                    account.url = plain;
                    account.plainHttpAllowed = true;
                    continue;
                }
                // Passes on the original failure: whatever answersWithoutTls caught has been dealt
                // with inside it, so f is again the exception in hand.
                throw;
            default:
                throw;
            }
        }
    }
}

// Probes the address on a worker of its own, with the same way to stop it as a sync has. Any
// standard exception counts as a no, which makes withQuestions report the failure that led here.
bool SyncCommands::answersWithoutTls(const QUrl &url)
{
    bool refused = false;
    try {
        runSyncWork(m_window, [&refused, url](SyncWork &work) {
            refused = cardsync::answersWithoutTls(
                url, [&work](std::function<void()> stop) { work.setStop(std::move(stop)); });
        });
    } catch (const std::exception &) {
        return false; // the first failure is the one reported
    }
    return refused;
}

bool SyncCommands::askPlainHttp(const QString &reason)
{
    return askYesNo(m_window, QMessageBox::Warning, reason + QStringLiteral("\n\n") + kPlainHttp);
}

// A changed certificate is first explained in a box of its own, which can only be acknowledged.
// Then the question follows as for an unknown certificate, and its answer alone decides.
bool SyncCommands::askTrust(const QString &problem, const QByteArray &fingerprint, bool changed)
{
    if (changed) {
        QMessageBox warning(QMessageBox::Warning, applicationTitle(),
                            kPinChanged + QStringLiteral("\n\n") + kFingerprint +
                                QLatin1Char('\n') + QString::fromLatin1(fingerprint),
                            QMessageBox::Ok, m_window);
        runModal(warning, m_window);
    }
    return askYesNo(m_window, QMessageBox::Warning,
                    problem + QStringLiteral("\n\n") + kFingerprint + QLatin1Char('\n') +
                        QString::fromLatin1(fingerprint) + QStringLiteral("\n\n") + kTrust);
}

// Tries the cheapest source first: a link without a user needs no password, then comes a kept one,
// and only then is the user asked. An empty optional means the user cancelled, which is different
// from an empty password.
std::optional<QString> SyncCommands::passwordFor(const LinkState &link)
{
    if (link.user.isEmpty())
        return QString();
    const QString key = passwordKey(link);
    if (std::optional<QString> kept = cardsync::credentials::read(key))
        return kept;
    QInputDialog box(m_window);
    box.setObjectName(QStringLiteral("PasswordBox"));
    box.setWindowTitle(kPasswordCaption);
    box.setFont(windowFont());
    box.setInputMode(QInputDialog::TextInput);
    box.setTextEchoMode(QLineEdit::Password);
    box.setLabelText(kPasswordLabel.arg(link.user, link.url.host()));
    box.setOkButtonText(kOk);
    box.setCancelButtonText(kCancel);
    if (runModal(box, m_window) != QDialog::Accepted)
        return std::nullopt;
    // Kept before the server has seen it. If it is refused, syncLinked opens the server dialog,
    // and the password typed there is kept in its turn.
    cardsync::credentials::keep(key, box.textValue(), false); // for this run
    return box.textValue();
}

// Asks for the server until a link is complete or the user cancels the dialog, which gives an
// empty result. A failed search, a declined question and a cancelled choice of address book all
// lead back to the dialog with the typed values still in it. The password parameter works both
// ways: it fills the field and returns what was typed.
std::optional<LinkState> SyncCommands::setUpLink(const LinkState &current, QString &password,
                                                 bool passwordRefused)
{
    QString why;
    const bool store = cardsync::credentials::storeAvailable(&why);
    QString address = current.url.isEmpty() ? QString() : current.url.toString();
    QString user = current.user;
    bool remember = current.rememberPassword;
    for (;;) {
        ServerDialog dialog(m_window);
        dialog.setAddress(address);
        dialog.setUser(user);
        dialog.setPassword(password);
        dialog.setRemember(remember);
        // Comes after setRemember, because a missing store must clear the tick that was just set.
        dialog.setStoreAvailable(store, why);
        if (passwordRefused)
            dialog.selectPassword();
        if (runModal(dialog, m_window) != QDialog::Accepted)
            return std::nullopt;
        // Taken from address() and not from the raw text, so a dialog that comes back shows the
        // address with its scheme and path filled in.
        address = dialog.address().toString();
        user = dialog.user();
        password = dialog.password();
        remember = dialog.remember();
        // Holds for one showing only; the catch below sets it again if the server refuses this
        // password as well.
        passwordRefused = false;

        Account account{dialog.address(), user, password, {}, false};
        // An accepted certificate and the consent to plain http belong to one server. For a
        // different one the account starts without them, and the questions are asked anew.
        if (cardsync::sameServer(account.url, current.url)) {
            account.pinnedSha256 = current.pinnedSha256;
            account.plainHttpAllowed = current.plainHttpAllowed;
        }
        std::optional<QList<cardsync::AddressBook>> found;
        try {
            found = withQuestions<QList<cardsync::AddressBook>>(
                account, [](DavClient &client, SyncWork &) {
                    // discover runs first and homes() is read after it. With the created book
                    // added the list is not empty, so index 0 below is valid.
                    QList<cardsync::AddressBook> books = client.discover();
                    if (books.isEmpty()) // a home with no book in it: one of our own
                        books << client.createAddressBook(client.homes().value(0), kNewBookName);
                    return books;
                });
        } catch (const SyncFailure &f) {
            // The dialog comes back with what was typed; a search the user stopped needs
            // no box.
            if (f.kind() != Kind::Cancelled) {
                m_state.setStatusText(kSyncFailed);
                showFailure(m_window, QByteArray(f.what()));
            }
            passwordRefused = f.kind() == Kind::Unauthorized;
            continue;
        }
        // The user said no to a question, which is not a failure: back to the dialog without a
        // box.
        if (!found)
            continue;
        // The names stand in the order of the found books, so the chosen index serves both lists.
        // A book without a display name is shown by its path.
        QStringList names;
        for (const cardsync::AddressBook &b : std::as_const(*found))
            names << (b.displayName.isEmpty() ? b.url.path() : b.displayName);
        int chosen = 0;
        // A single book is taken without asking.
        if (found->size() > 1) {
            chosen = chooseAddressBook(m_window, names);
            if (chosen < 0)
                continue;
        }
        const cardsync::AddressBook &book = (*found)[chosen];
        // Another address book starts afresh; the same one keeps what the last sync knew.
        LinkState link = book.url == current.url && user == current.user ? current : LinkState{};
        // Set for a kept link too: the answers in account and the tick in the dialog may be newer
        // than what the link held.
        link.url = book.url;
        link.user = user;
        link.pinnedSha256 = account.pinnedSha256;
        link.plainHttpAllowed = account.plainHttpAllowed;
        link.rememberPassword = remember;
        if (!user.isEmpty()) {
            const QString key = passwordKey(link);
            // Forgetting comes before keeping, so that it cannot drop the password that is about
            // to be kept for this run.
            if (!remember)
                cardsync::credentials::forget(key);
            QString details;
            // An empty answer means success. Otherwise it is the text to show, with the service's
            // own words in details.
            const QString refused = cardsync::credentials::keep(key, password, remember, &details);
            if (!refused.isEmpty()) {
                // The link must not claim a remembered password that was not stored.
                link.rememberPassword = false;
                showInformation(refused, details.isEmpty() ? QString() : kDetails + details);
            }
        }
        m_state.setStatusText(kLinked.arg(names[chosen]));
        return link;
    }
}

// Opens the server dialog even when the book has a link already, then synchronizes with what was
// entered. m_busy turns away a second command while this one is waiting in a dialog or for the
// worker.
void SyncCommands::editServer()
{
    if (m_busy || !m_ensureFile())
        return;
    m_busy = true;
    // Taken once, so the link is loaded from and saved for the same book file through the whole
    // command.
    const QString bookFile = m_state.BookFileName;
    guarded(m_window, [&] {
        // A book without a link starts with an empty form.
        const LinkState current = cardsync::loadState(bookFile).value_or(LinkState{});
        QString password;
        const std::optional<LinkState> link = setUpLink(current, password, false);
        if (!link)
            return;
        // Saved before the first sync, so the link stays with the book when that sync fails or is
        // stopped.
        cardsync::saveState(bookFile, *link);
        syncLinked(bookFile, *link, password);
    });
    m_busy = false;
}

// Synchronizes with the saved link and opens the server dialog only when there is none. With a
// link the password comes from passwordFor, without one from the dialog just filled in. Cancelling
// either ends the command before anything is synchronized.
void SyncCommands::synchronize()
{
    if (m_busy || !m_ensureFile())
        return;
    m_busy = true;
    benchlog::mark("sync asked");
    const QString bookFile = m_state.BookFileName;
    guarded(m_window, [&] {
        std::optional<LinkState> link = cardsync::loadState(bookFile);
        benchlog::mark("state loaded");
        std::optional<QString> password;
        if (!link) {
            QString typed;
            link = setUpLink(LinkState{}, typed, false);
            if (!link)
                return;
            // As in editServer, the new link is saved before the sync that may fail.
            cardsync::saveState(bookFile, *link);
            password = typed;
        } else {
            password = passwordFor(*link);
            if (!password)
                return;
        }
        benchlog::mark("password read");
        syncLinked(bookFile, *link, *password);
    });
    m_busy = false;
}

// Runs one sync and repeats it while the server refuses the password and the user offers another.
// The dialog may also bring a different link, which replaces the old one for the next pass.
// Stopping the sync or declining a question ends it quietly; other failures set the status line
// and go on to the caller's guard.
void SyncCommands::syncLinked(const QString &bookFile, LinkState linked, QString typedPassword)
{
    std::optional<LinkState> link = std::move(linked);
    std::optional<QString> password = std::move(typedPassword);
    try {
        // The link's state describes the book it last synced; another book in its file is
        // met by content (see cardsync::pairingFor).
        const Pairing pairing =
            cardsync::pairingFor(m_state.isSyncedBook(), m_state.isOtherProgramsBook(), *link);
        *link = cardsync::baseFor(std::move(*link), pairing);
        for (;;) {
            // Built afresh in each pass, because the link and the password may have been replaced
            // after a refusal.
            Account account{link->url, link->user, *password, link->pinnedSha256,
                            link->plainHttpAllowed};
            // The records, ids and base are constant copies made here, on the calling side. The
            // worker reads these and not the book, and they serve again unchanged if withQuestions
            // repeats the call.
            const QList<Record> records = recordsOf(m_state.book);
            const std::vector<RecordId> ids = cardsync::idsFor(m_state.book.ids(), pairing);
            const LinkState base = *link;
            benchlog::mark("records taken");
            std::optional<SyncReport> report;
            try {
                report = withQuestions<SyncReport>(
                    account, [&records, &ids, &base](DavClient &client, SyncWork &work) {
                        benchlog::mark("worker started");
                        cardsync::SyncHooks hooks;
                        // Belongs to this run of the call, so a repeated call marks its own first
                        // progress.
                        bool first = true;
                        hooks.progress = [&work, &first](int done, int total) {
                            if (first)
                                benchlog::mark("first progress");
                            first = false;
                            if (done == total)
                                benchlog::mark("cards in");
                            work.progress(done, total);
                        };
                        hooks.beforeUploads = [](int) { benchlog::mark("merged"); };
                        SyncReport r = cardsync::synchronize(client, base, records, ids, hooks);
                        benchlog::mark("worker done");
                        // Done inside the call because client lives only as long as it does; its
                        // URL cannot be asked for later.
                        cardsync::followClientScheme(r.state, client.url());
                        return r;
                    });
            } catch (const SyncFailure &f) {
                if (f.kind() == Kind::Cancelled) {
                    m_state.setStatusText(kCancelled);
                    return;
                }
                if (f.kind() != Kind::Unauthorized)
                    throw;
                // The password was refused: the dialog comes back with it selected.
                m_state.setStatusText(kSyncFailed);
                showFailure(m_window, QByteArray(f.what()));
                QString typed = *password;
                // The refused password goes in as the starting text, and true has the dialog
                // select it. On return typed holds the new one.
                std::optional<LinkState> again = setUpLink(*link, typed, true);
                if (!again)
                    return;
                link = again;
                password = typed;
                // Saved at once, so the corrected link is kept even if the next pass fails.
                cardsync::saveState(bookFile, *link);
                continue;
            }
            if (!report)
                return;
            // The answers to the questions stay with the link.
            report->state.pinnedSha256 = account.pinnedSha256;
            // Must come before finish, which saves the report: otherwise a consent given during
            // this sync would be missing from what is saved.
            report->state.plainHttpAllowed = account.plainHttpAllowed;
            benchlog::mark("worker joined");
            finish(bookFile, *report, pairing);
            return;
        }
    } catch (const WorkCancelled &) {
        // Rethrown ahead of the general handler, so that a stop by the user is not shown as a
        // failed sync.
        throw; // the user stopped it
    } catch (...) {
        // The box says why; the line no longer shows the last sync's success.
        m_state.setStatusText(kSyncFailed);
        throw;
    }
}

// Stores the result first and reports it afterwards. If the saving throws, the success text is
// never set, and syncLinked puts the failure text in the status line instead.
void SyncCommands::finish(const QString &bookFile, const SyncReport &report, Pairing pairing)
{
    saveSyncedBook(m_state, bookFile, report, m_nextGeneration);
    benchlog::mark("book and state saved");
    m_state.setStatusText(
        syncedText(report.counts.received, report.counts.sent, report.counts.deleted));
    // The forced repaint is for measuring only: it paints at once, so the second mark comes after
    // the painting and not merely after a request for it.
    if (benchlog::enabled()) {
        benchlog::mark("status set");
        m_window->window()->repaint();
        benchlog::mark("status painted");
    }
    QString notice =
        syncNotice(report.counts.conflicts, report.counts.skipped, report.refused, report.outside);
    // A book met as a different one than last time gets an explanation; an ordinary sync gets an
    // empty text here.
    const QString pairingNotice = pairing == Pairing::AnotherBook         ? kAnotherBook
                                  : pairing == Pairing::OtherProgramsBook ? kOtherProgramsBook
                                                                          : QString();
    // The explanation goes first, since it tells how the counts below it came about. With both
    // texts empty no box appears, and the status line is the only sign of the sync.
    if (!pairingNotice.isEmpty())
        notice = notice.isEmpty() ? pairingNotice : pairingNotice + QLatin1Char('\n') + notice;
    if (!notice.isEmpty())
        showInformation(notice);
}

void SyncCommands::showInformation(const QString &text, const QString &details)
{
    QMessageBox box(QMessageBox::Information, applicationTitle(), text, QMessageBox::Ok, m_window);
    if (!details.isEmpty())
        box.setDetailedText(details);
    runModal(box, m_window);
}

} // namespace forms
