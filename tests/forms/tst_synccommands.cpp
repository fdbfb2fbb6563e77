// SPDX-License-Identifier: GPL-3.0-or-later
// The link to an address book server from the main window: the server dialog, F5 on a book
// without a file and without a link, whole syncs against a Radicale the test starts, a
// refused password and a conflict's box. The phone's side is a second client.

#include "book/duplicates.h"
#include "forms/serverdialog.h"
#include "forms/synccommands.h"
#include "forms/workprogress.h"
#include "sync/credentials.h"
#include "sync/davclient.h"
#include "sync/linkstate.h"
#include "tests/forms/formtest.h"
#include "tests/sync/testservers.h"

#include <qt6keychain/keychain.h>

#include <QAction>
#include <QCheckBox>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSslCertificate>
#include <QStringEncoder>

using namespace formtest;
using namespace cardsync;

namespace {

const QString kUser = QStringLiteral("anna");
const QString kPassword = QStringLiteral("пароль");

/// Answers every modal window that shows while a command runs, in turn: @p answer gets
/// each one once (the sync's progress dialog is left alone) and should close it.
class Modals : public QObject
{
public:
    explicit Modals(std::function<void(QWidget *)> answer) : m_answer(std::move(answer))
    {
        connect(&m_poll, &QTimer::timeout, this, [this] {
            QWidget *w = QApplication::activeModalWidget();
            if (!w || !w->isVisible() || w == m_last ||
                w->objectName() == QLatin1String(forms::kWorkProgressName))
                return;
            m_last = w;
            seen << w->objectName() + QLatin1Char('|') + w->metaObject()->className();
            if (auto *box = qobject_cast<QMessageBox *>(w))
                texts << box->text();
            m_answer(w);
        });
        m_poll.start(20);
    }
    QStringList seen;
    QStringList texts;

private:
    std::function<void(QWidget *)> m_answer;
    QTimer m_poll;
    QPointer<QWidget> m_last;
};

/// Fills the server dialog and presses Enter in its password field.
void fillServer(QWidget *dialog, const QUrl &address, const QString &user, const QString &password)
{
    dialog->findChild<QLineEdit *>("addressField")->setText(address.toString());
    dialog->findChild<QLineEdit *>("userField")->setText(user);
    auto *pw = dialog->findChild<QLineEdit *>("passwordField");
    pw->setText(password);
    QTest::keyClick(pw, Qt::Key_Return);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

/// The server's cards now, by href.
QMap<QString, QByteArray> serverCards(const Account &account, const QUrl &book)
{
    DavClient client(account);
    QMap<QString, QByteArray> out;
    QStringList hrefs;
    for (const Member &m : client.list(book).members)
        hrefs << m.href;
    for (const ServerCard &f : client.fetch(book, hrefs).cards)
        out.insert(f.href, f.bytes);
    return out;
}

void putCard(const Account &account, const QUrl &book, const QString &href, const QByteArray &card)
{
    DavClient client(account);
    QByteArray etag;
    for (const Member &m : client.list(book).members)
        if (m.href == href)
            etag = m.etag;
    QVERIFY(client.upload({{href, card, etag}})[0].done());
}

/// The names on the server's cards (their FN lines), sorted.
QStringList serverNames(const Account &account, const QUrl &book)
{
    QStringList out;
    for (const QByteArray &card : serverCards(account, book)) {
        for (const QByteArray &line : card.split('\n'))
            if (line.startsWith("FN:"))
                out << QString::fromUtf8(line.mid(3).trimmed());
    }
    out.sort();
    return out;
}

/// What happens to a linked book between two syncs.
enum class Between
{
    AnotherBookSavedOverIt, ///< New, a record typed, Сохранить как onto the linked file
    AnotherProgramsBook,    ///< another book copied into the file, then loaded
    AnotherProgramsEdit,    ///< another program changes a number and adds a record, then loaded
    SyncUndone,             ///< the phone adds a card, F5 brings it, Ctrl+Z takes it back
    SyncedBookReloaded,     ///< a record deleted, Ctrl+S, the file loaded again
};

/// A window with a saved book, a Radicale with user anna, and the way to the link.
struct Linked
{
    synctest::Radicale radicale{{{kUser, kPassword}}};
    Window w;
    QString bookFile;

    QString start()
    {
        if (QString f = radicale.start(); !f.isEmpty())
            return f;
        bookFile = w.dir.filePath("book.tlx");
        w.addRecord("Иван", "1", "друг");
        w.addRecord("Анна", "2");
        w.state().saveAs(bookFile);
        return {};
    }
    Account account() const { return {radicale.root(), kUser, kPassword, {}, false}; }
    QUrl book() const { return loadState(bookFile).value_or(LinkState{}).url; }
    void f5() { w.child<QAction>("syncAction")->trigger(); }
    /// Answers the server dialog with this server and user, and every other window with Enter.
    std::function<void(QWidget *)> linking()
    {
        return [this](QWidget *m) {
            if (m->objectName() == "ServerDialog")
                fillServer(m, radicale.root(), kUser, kPassword);
            else
                QTest::keyClick(m, Qt::Key_Return);
        };
    }
};

} // namespace

class TestSyncCommands : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_state.isValid());
        qputenv("XDG_STATE_HOME", m_state.path().toUtf8());
    }

    void menuItems()
    {
        Window w;
        const QStringList expected{"N13", "sortAction", "findDuplicatesAction", "syncAction",
                                   "serverAction"};
        QStringList names;
        for (QAction *a : w.child<QMenu>("N12")->actions())
            names << a->objectName();
        QCOMPARE(names, expected);
        QCOMPARE(w.child<QAction>("syncAction")->text(), QStringLiteral("Синхронизировать"));
        QCOMPARE(w.child<QAction>("syncAction")->shortcut(), QKeySequence(Qt::Key_F5));
        QCOMPARE(w.child<QAction>("serverAction")->text(),
                 QStringLiteral("Сервер адресной книги…"));
    }

    void dialogKeys_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("result");
        for (const char *c :
             {"addressField", "userField", "passwordField", "rememberBox", "cancelButton"})
            QTest::newRow(QByteArray("Enter in ") + c)
                << c << int(Qt::Key_Return) << int(QDialog::Accepted);
        QTest::newRow("Esc in the password")
            << "passwordField" << int(Qt::Key_Escape) << int(QDialog::Rejected);
    }
    void dialogKeys()
    {
        QFETCH(QString, control);
        QFETCH(int, key);
        QFETCH(int, result);
        forms::ServerDialog d;
        d.setAddress("dav.example.org/anna/");
        d.show();
        QVERIFY(QTest::qWaitForWindowActive(&d));
        auto *target = d.findChild<QWidget *>(control);
        target->setFocus();
        QTest::keyClick(target, Qt::Key(key));
        QVERIFY(!d.isVisible());
        QCOMPARE(d.result(), result);
        QCOMPARE(d.address(), QUrl("https://dav.example.org/anna/"));
    }

    void dialogFieldsInTabOrder()
    {
        forms::ServerDialog d;
        d.show();
        QVERIFY(QTest::qWaitForWindowActive(&d));
        QCOMPARE(d.windowTitle(), QStringLiteral("Сервер адресной книги"));
        QStringList labels;
        for (const char *l : {"addressLabel", "userLabel", "passwordLabel"})
            labels << d.findChild<QLabel *>(l)->text();
        QCOMPARE(labels, (QStringList{"Адрес", "Пользователь", "Пароль"}));
        QCOMPARE(d.findChild<QLineEdit *>("passwordField")->echoMode(), QLineEdit::Password);
        QCOMPARE(d.findChild<QCheckBox *>("rememberBox")->text(),
                 QStringLiteral("Запомнить пароль"));
        QStringList order;
        QWidget *w = d.findChild<QWidget *>("addressField");
        w->setFocus();
        for (int i = 0; i < 6; ++i) {
            order << QApplication::focusWidget()->objectName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        }
        QCOMPARE(order, (QStringList{"addressField", "userField", "passwordField", "rememberBox",
                                     "okButton", "cancelButton"}));
    }

    void addressesRead_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QUrl>("read");
        QTest::newRow("host only") << "dav.example.org" << QUrl("https://dav.example.org/");
        QTest::newRow("http kept")
            << "http://10.0.0.2:5232/anna/" << QUrl("http://10.0.0.2:5232/anna/");
        QTest::newRow("spaces") << "  https://a.example/x/ " << QUrl("https://a.example/x/");
        QTest::newRow("another scheme") << "ftp://example.org/" << QUrl();
        QTest::newRow("no host") << "https:///x" << QUrl();
        QTest::newRow("password in it") << "https://anna:secret@example.org/" << QUrl();
        QTest::newRow("empty") << "" << QUrl();
    }
    void addressesRead()
    {
        QFETCH(QString, typed);
        QFETCH(QUrl, read);
        QCOMPARE(forms::ServerDialog::addressOf(typed), read);
    }

    void rememberFollowsThePasswordStore()
    {
        // Run twice: without a D-Bus session (no Secret Service), and by keyring.sh with
        // gnome-keyring in a private session (TELORIA_KEYRING=1).
        const bool keyring = qEnvironmentVariable("TELORIA_KEYRING") == "1";
        Linked s;
        QCOMPARE(s.start(), QString());
        bool enabled = false;
        QString tip;
        Modals modals([&](QWidget *m) {
            auto *box = m->findChild<QCheckBox *>("rememberBox");
            if (!box) {
                QTest::keyClick(m, Qt::Key_Return);
                return;
            }
            enabled = box->isEnabled();
            tip = box->toolTip();
            if (!keyring) {
                QTest::keyClick(m, Qt::Key_Escape);
                return;
            }
            box->setChecked(true);
            fillServer(m, s.radicale.root(), kUser, kPassword);
        });
        s.w.child<QAction>("serverAction")->trigger();
        QCOMPARE(enabled, keyring);
        if (!keyring) {
            QVERIFY2(tip.contains("Secret Service"), qPrintable(tip));
            QVERIFY(!loadState(s.bookFile)); // cancelled: no link
            return;
        }
        QVERIFY(tip.isEmpty());
        const std::optional<LinkState> link = loadState(s.bookFile);
        QVERIFY(link && link->rememberPassword);
        // The password is in the Secret Service, and nowhere in the link's state.
        QKeychain::ReadPasswordJob job("Teloria");
        job.setAutoDelete(false);
        job.setKey(credentials::keyFor(kUser, link->url.toString()));
        QEventLoop loop;
        connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
        job.start();
        loop.exec();
        QCOMPARE(job.error(), QKeychain::NoError);
        QCOMPARE(job.textData(), kPassword);
        const QByteArray state = readFile(statePath(s.bookFile));
        QVERIFY(!state.isEmpty());
        for (QStringConverter::Encoding e :
             {QStringConverter::Utf8, QStringConverter::Utf16LE, QStringConverter::Utf16BE})
            QVERIFY(!state.contains(QByteArray(QStringEncoder(e).encode(kPassword))));
    }

    void f5WithoutAFileAsksForOneFirst()
    {
        Window w;
        w.addRecord("Иван", "1");
        int asked = 0;
        QString answer;
        w.form->setFileChooser([&](QFileDialog &) {
            ++asked;
            return answer;
        });
        Modals modals([](QWidget *m) { QTest::keyClick(m, Qt::Key_Escape); });
        w.child<QAction>("syncAction")->trigger(); // "Сохранить как" cancelled: nothing more
        QCOMPARE(asked, 1);
        QVERIFY(modals.seen.isEmpty());
        QVERIFY(!w.state().saveEnabled());

        answer = w.dir.filePath("new.tlx");
        w.child<QAction>("syncAction")->trigger(); // saved, then the server dialog (cancelled)
        QCOMPARE(asked, 2);
        QCOMPARE(modals.seen, QStringList{"ServerDialog|forms::ServerDialog"});
        QVERIFY(QFileInfo::exists(answer));
        QVERIFY(!loadState(answer));
    }

    void linkFirstSyncPhoneChangeAndUndo()
    {
        Linked s;
        QCOMPARE(s.start(), QString());
        Modals modals(s.linking());
        s.f5(); // no link: the dialog, the book made on the server, the first sync
        QCOMPARE(modals.seen, QStringList{"ServerDialog|forms::ServerDialog"});
        QCOMPARE(s.w.state().statusText(),
                 QStringLiteral("Синхронизировано: получено 0, отправлено 2, удалено 0"));
        const std::optional<LinkState> link = loadState(s.bookFile);
        QVERIFY(link);
        QCOMPARE(link->user, kUser);
        QCOMPARE(link->cards.size(), 2);
        QMap<QString, QByteArray> cards = serverCards(s.account(), link->url);
        QCOMPARE(cards.size(), 2);

        // The phone changes Anna's number; F5 asks nothing (the password is this run's).
        QString anna;
        for (auto it = cards.begin(); it != cards.end(); ++it)
            if (it.value().contains("FN:Анна"))
                anna = it.key();
        putCard(s.account(), link->url, anna, cards[anna].replace("TEL:2", "TEL:22"));
        s.f5();
        QCOMPARE(modals.seen.size(), 1);
        QCOMPARE(s.w.state().statusText(),
                 QStringLiteral("Синхронизировано: получено 1, отправлено 0, удалено 0"));
        QCOMPARE(s.w.state().book.numbers.item(1), QByteArray("22"));
        // Saved as Ctrl+S saves, and the link's state after it.
        QVERIFY(readFile(s.bookFile).contains("\r\n22\r\n"));
        QCOMPARE(loadState(s.bookFile)->rows.size(), 2);
        // The sync's change to the book is one step.
        s.w.child<QAction>("undoAction")->trigger();
        QCOMPARE(s.w.state().book.numbers.item(1), QByteArray("2"));
        QCOMPARE(s.w.state().statusText(), QStringLiteral("Отменено: синхронизация"));
    }

    void onlyTheSyncedBookDeletesOnTheServer_data()
    {
        QTest::addColumn<Between>("between");
        QTest::addColumn<QStringList>("server"); // the names on the server after the next F5
        QTest::addColumn<QStringList>("book");
        QTest::addColumn<bool>("told"); // the box says the book was matched by content
        const QString ivan = QStringLiteral("Иван");
        const QString anna = QStringLiteral("Анна");
        const QString petr = QStringLiteral("Пётр");
        const QString boris = QStringLiteral("Boris");
        QTest::newRow("another book saved over the file")
            << Between::AnotherBookSavedOverIt << QStringList{anna, ivan, petr}
            << QStringList{petr, ivan, anna} << true;
        // Another program's book is paired with the last sync's rows by name or number:
        // records with neither are deleted and added, as in any book.
        QTest::newRow("another program's book in the file")
            << Between::AnotherProgramsBook << QStringList{petr} << QStringList{petr} << true;
        QTest::newRow("another program's edit of the file")
            << Between::AnotherProgramsEdit << QStringList{anna, ivan, petr}
            << QStringList{ivan, anna, petr} << true;
        QTest::newRow("an undone sync") << Between::SyncUndone << QStringList{boris, anna, ivan}
                                        << QStringList{ivan, anna, boris} << true;
        QTest::newRow("the synced book saved and loaded again")
            << Between::SyncedBookReloaded << QStringList{anna} << QStringList{anna} << false;
    }
    void onlyTheSyncedBookDeletesOnTheServer()
    {
        QFETCH(Between, between);
        QFETCH(QStringList, server);
        QFETCH(QStringList, book);
        QFETCH(bool, told);
        Linked s;
        QCOMPARE(s.start(), QString());
        Modals modals(s.linking());
        s.f5();
        QCOMPARE(serverNames(s.account(), s.book()), (QStringList{"Анна", "Иван"}));
        MainState &state = s.w.state();
        switch (between) {
        case Between::AnotherBookSavedOverIt:
            state.newBook();
            s.w.addRecord("Пётр", "7");
            state.saveAs(s.bookFile);
            break;
        case Between::AnotherProgramsBook: {
            QTest::qWait(5); // a later modification time, whatever the clock's grain
            QFile f(s.bookFile);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("\xcf\xb8\xf2\xf0\r\n7\r\n\r\n"); // Пётр in the book's code page
            f.close();
            state.newBook();
            state.load(s.bookFile);
            break;
        }
        case Between::AnotherProgramsEdit: {
            QTest::qWait(5);
            QFile f(s.bookFile);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QByteArray bytes = f.readAll();
            QVERIFY(bytes.contains("\r\n2\r\n"));
            bytes.replace("\r\n2\r\n", "\r\n22\r\n");
            bytes += "\xcf\xb8\xf2\xf0\r\n7\r\n\r\n";
            QVERIFY(f.seek(0));
            f.write(bytes);
            f.close();
            state.newBook();
            state.load(s.bookFile);
            break;
        }
        case Between::SyncUndone:
            putCard(s.account(), s.book(), s.book().path() + "phone.vcf",
                    "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:phone\r\nFN:Boris\r\nTEL:5\r\n"
                    "END:VCARD\r\n");
            s.f5();
            QCOMPARE(s.w.names(), (QStringList{"Иван", "Анна", "Boris"}));
            s.w.child<QAction>("undoAction")->trigger();
            QCOMPARE(s.w.names(), (QStringList{"Иван", "Анна"}));
            break;
        case Between::SyncedBookReloaded:
            state.book.names.setItemIndex(0);
            state.pick(state.book.names);
            state.deleteRecord();
            state.save();
            state.newBook();
            state.load(s.bookFile);
            break;
        }
        modals.texts.clear();
        s.f5();
        QCOMPARE(serverNames(s.account(), s.book()), server);
        // The book's own records first; the server's others after them, in its order.
        QStringList names = s.w.names();
        QCOMPARE(names.value(0), book.value(0));
        names.sort();
        book.sort();
        QCOMPARE(names, book);
        QCOMPARE(modals.texts.size(), told ? 1 : 0);
        if (told)
            QVERIFY2(modals.texts[0].contains(between == Between::AnotherProgramsBook ||
                                                      between == Between::AnotherProgramsEdit
                                                  ? "по имени и номеру"
                                                  : "сведены по содержанию"),
                     qPrintable(modals.texts[0]));
        if (between == Between::AnotherProgramsEdit) // Анна's card took the new number
        {
            const QByteArray all = serverCards(s.account(), s.book()).values().join();
            QVERIFY2(all.contains("TEL:22"), all.constData());
        }
        // From then on the book is the synced one: a second F5 finds nothing to do.
        modals.texts.clear();
        s.f5();
        QCOMPARE(s.w.state().statusText(),
                 QStringLiteral("Синхронизировано: получено 0, отправлено 0, удалено 0"));
        QCOMPARE(modals.texts, QStringList());
        QCOMPARE(serverNames(s.account(), s.book()), server);
    }

    void severalBooksAreOfferedInAList()
    {
        Linked s;
        QCOMPARE(s.start(), QString());
        DavClient maker(s.account());
        maker.discover();
        const QUrl home = maker.homes().value(0);
        maker.createAddressBook(home, "Личные");
        const QUrl work = maker.createAddressBook(home, "Рабочие").url;
        int firstSelected = -1;
        QString title;
        QStringList offered;
        Modals modals([&](QWidget *m) {
            if (m->objectName() == "ServerDialog") {
                fillServer(m, s.radicale.root(), kUser, kPassword);
                return;
            }
            auto *list = m->findChild<QListWidget *>("bookList");
            QVERIFY(list);
            title = m->windowTitle();
            firstSelected = list->currentRow();
            for (int i = 0; i < list->count(); ++i)
                offered << list->item(i)->text();
            const int want = offered.indexOf("Рабочие");
            list->setCurrentRow(want);
            QTest::keyClick(list, Qt::Key_Return);
        });
        s.w.child<QAction>("serverAction")->trigger();
        QCOMPARE(title, QStringLiteral("Адресная книга"));
        QCOMPARE(firstSelected, 0);
        offered.sort();
        QCOMPARE(offered, (QStringList{"Личные", "Рабочие"}));
        QCOMPARE(s.book(), work);
        // OK in the dialog leads on to the sync, into the book chosen.
        QCOMPARE(s.w.state().statusText(),
                 QStringLiteral("Синхронизировано: получено 0, отправлено 2, удалено 0"));
        QCOMPARE(serverCards(s.account(), work).size(), 2);
        QCOMPARE(loadState(s.bookFile)->cards.size(), 2);
    }

    void failedSyncReplacesTheLastSuccess()
    {
        // A sync that fails does not leave "Синхронизировано: …" standing; the box says why.
        Linked s;
        QCOMPARE(s.start(), QString());
        Modals modals(s.linking());
        s.f5();
        QVERIFY(s.w.state().statusText().startsWith("Синхронизировано"));
        s.radicale.stop();
        modals.texts.clear();
        s.w.addRecord("Олег", "3");
        s.f5();
        QCOMPARE(modals.texts.size(), 1);
        QVERIFY2(modals.texts[0].startsWith("Нет связи с сервером адресной книги."),
                 qPrintable(modals.texts[0]));
        QCOMPARE(s.w.state().statusText(), QStringLiteral("Синхронизация не выполнена"));
    }

    void httpsToAPlainServerOffersHttp_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::newRow("yes: the sync over http") << "Да";
        QTest::newRow("no: the dialog comes back") << "Нет";
    }

    void httpsToAPlainServerOffersHttp()
    {
        // The address typed without a scheme means https; the server speaks plain http.
        QFETCH(QString, answer);
        Linked s;
        QCOMPARE(s.start(), QString());
        QUrl typed = s.radicale.root();
        typed.setScheme("https");
        int dialogs = 0;
        QString question;
        Modals modals([&](QWidget *m) {
            if (m->objectName() == "ServerDialog") {
                if (++dialogs == 1) {
                    fillServer(m, typed, kUser, kPassword);
                    auto *address = m->findChild<QLineEdit *>("addressField");
                    QCOMPARE(address->placeholderText(), QStringLiteral("https://сервер/…"));
                } else {
                    QTest::keyClick(m, Qt::Key_Escape);
                }
                return;
            }
            auto *box = qobject_cast<QMessageBox *>(m);
            QVERIFY(box);
            question = box->text();
            for (QAbstractButton *b : box->buttons())
                if (b->text() == answer)
                    b->click();
        });
        s.w.child<QAction>("serverAction")->trigger();
        QVERIFY2(question.contains("не по защищённому протоколу https (TLS)"),
                 qPrintable(question));
        QVERIFY2(question.contains(s.radicale.root().toString()), qPrintable(question));
        QVERIFY2(question.endsWith("незашифрованными?"), qPrintable(question));
        if (answer == "Да") {
            QCOMPARE(dialogs, 1);
            QCOMPARE(s.book().scheme(), QString("http"));
            QCOMPARE(s.w.state().statusText(),
                     QStringLiteral("Синхронизировано: получено 0, отправлено 2, удалено 0"));
        } else {
            QCOMPARE(dialogs, 2); // back with what was typed, then cancelled: no link
            QVERIFY(!loadState(s.bookFile));
        }
    }

    void refusedPasswordBringsTheDialogBack_data()
    {
        QTest::addColumn<QString>("item");
        QTest::newRow("F5") << "syncAction";
        QTest::newRow("the server dialog") << "serverAction";
    }

    void refusedPasswordBringsTheDialogBack()
    {
        // Corrected, the password leads on to the sync that was asked for.
        QFETCH(QString, item);
        Linked s;
        QCOMPARE(s.start(), QString());
        int dialogs = 0;
        bool selected = false;
        Modals modals([&](QWidget *m) {
            if (m->objectName() != "ServerDialog") {
                QTest::keyClick(m, Qt::Key_Return);
                return;
            }
            if (++dialogs == 1) {
                fillServer(m, s.radicale.root(), kUser, "неверный");
                return;
            }
            auto *pw = m->findChild<QLineEdit *>("passwordField");
            selected = QTest::qWaitFor([pw] { return pw->hasFocus(); }, 5000) &&
                       pw->selectedText() == "неверный";
            pw->setText(kPassword);
            QTest::keyClick(pw, Qt::Key_Return);
        });
        s.w.child<QAction>(item.toLatin1().constData())->trigger();
        QCOMPARE(dialogs, 2);
        QVERIFY(selected);
        QVERIFY(modals.texts.value(0).startsWith("Неверное имя пользователя или пароль."));
        QCOMPARE(s.w.state().statusText(),
                 QStringLiteral("Синхронизировано: получено 0, отправлено 2, удалено 0"));
    }

    void refusedKeptPasswordOnF5BringsTheDialogBack()
    {
        Linked s;
        QCOMPARE(s.start(), QString());
        int dialogs = 0;
        bool selected = false;
        QString address;
        Modals modals([&](QWidget *m) {
            if (m->objectName() != "ServerDialog") {
                QTest::keyClick(m, Qt::Key_Return);
                return;
            }
            if (++dialogs == 1) {
                fillServer(m, s.radicale.root(), kUser, kPassword);
                return;
            }
            auto *pw = m->findChild<QLineEdit *>("passwordField");
            // The focus comes once the window system has made the dialog active.
            selected = QTest::qWaitFor([pw] { return pw->hasFocus(); }, 5000) &&
                       pw->selectedText() == "устарел";
            address = m->findChild<QLineEdit *>("addressField")->text();
            pw->setText(kPassword);
            QTest::keyClick(pw, Qt::Key_Return);
        });
        s.f5();
        QCOMPARE(dialogs, 1);
        const LinkState linked = *loadState(s.bookFile);
        // The password this run keeps is no longer the server's.
        credentials::keep(credentials::keyFor(kUser, linked.url.toString()), "устарел", false);
        s.w.addRecord("Олег", "3");
        s.f5();
        QCOMPARE(dialogs, 2);
        QVERIFY(selected);
        QCOMPARE(address, linked.url.toString()); // the link's own address book
        QVERIFY(modals.texts.contains("Неверное имя пользователя или пароль."));
        QCOMPARE(s.w.state().statusText(),
                 QStringLiteral("Синхронизировано: получено 0, отправлено 1, удалено 0"));
        QCOMPARE(loadState(s.bookFile)->url, linked.url);
        QCOMPARE(serverCards(s.account(), linked.url).size(), 3);
    }

    void aSaveThatFailsChangesNothingAndTheNextSyncMakesNoDuplicates()
    {
        Linked s;
        QCOMPARE(s.start(), QString());
        Modals modals(s.linking());
        s.f5();
        const QUrl book = s.book();
        putCard(s.account(), book, book.path() + "phone.vcf",
                "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:phone\r\nFN:Boris\r\nTEL:5\r\nEND:VCARD\r\n");
        s.w.addRecord("Олег", "3");
        // The book's file cannot be written: a folder stands in its place.
        QVERIFY(QFile::remove(s.bookFile));
        QVERIFY(QDir().mkdir(s.bookFile));
        const std::optional<LinkState> before = loadState(s.bookFile);
        QVERIFY(before);
        modals.texts.clear();
        s.f5();
        QCOMPARE(modals.texts.size(), 1); // the error box
        QCOMPARE(s.w.names(), (QStringList{"Иван", "Анна", "Олег"}));
        QCOMPARE(loadState(s.bookFile), before);
        QCOMPARE(serverCards(s.account(), book).size(), 4); // Oleg went up before the save
        // Once the file can be written again, the next sync finds Oleg by his card.
        QVERIFY(QDir().rmdir(s.bookFile));
        s.w.state().save();
        s.f5();
        QCOMPARE(s.w.names(), (QStringList{"Иван", "Анна", "Олег", "Boris"}));
        QCOMPARE(serverCards(s.account(), book).size(), 4);
    }

    // A merge of duplicates in a linked book: the next F5 changes the first record's card,
    // with the lines the phone added to it, and deletes the cards of the others.
    void aMergeReachesTheServer()
    {
        Linked s;
        QCOMPARE(s.start(), QString());
        s.w.addRecord("Пётр Сидоров", "8 (916) 123-45-67", "работа");
        s.w.addRecord("Сидоров Пётр", "+7-916-123-45-67");
        s.w.addRecord("Петя Сидоров", "89161234567", "дача");
        Modals modals(s.linking());
        s.f5();
        const QUrl book = s.book();
        QMap<QString, QByteArray> cards = serverCards(s.account(), book);
        QCOMPARE(cards.size(), 5);
        QString first;
        for (auto it = cards.begin(); it != cards.end(); ++it)
            if (it.value().contains(QStringLiteral("FN:Пётр Сидоров").toUtf8()))
                first = it.key();
        QVERIFY(!first.isEmpty());
        putCard(s.account(), book, first,
                cards[first].replace("END:VCARD", "EMAIL:petr@example.org\r\nEND:VCARD"));
        s.f5();

        const std::vector<duplicates::Group> groups =
            duplicates::find(s.w.state().book, phonenumber::Reader(QStringLiteral("RU")));
        QCOMPARE(groups.size(), std::size_t(1));
        QCOMPARE(groups[0].rows, (std::vector<int>{2, 3, 4}));
        s.w.state().mergeRecords(groups[0].rows);
        s.f5();
        QCOMPARE(s.w.state().statusText(),
                 QStringLiteral("Синхронизировано: получено 0, отправлено 1, удалено 2"));
        cards = serverCards(s.account(), book);
        QCOMPARE(cards.size(), 3);
        QVERIFY(cards.contains(first));
        QVERIFY2(cards[first].contains("TEL:+7-916-123-45-67") &&
                     cards[first].contains("EMAIL:petr@example.org"),
                 cards[first].constData());
        s.f5(); // nothing left to do
        QCOMPARE(s.w.state().statusText(),
                 QStringLiteral("Синхронизировано: получено 0, отправлено 0, удалено 0"));
    }

    void conflictShowsItsBox()
    {
        Linked s;
        QCOMPARE(s.start(), QString());
        Modals modals(s.linking());
        s.f5();
        QCOMPARE(modals.texts, QStringList());
        // Anna's number changed differently on each side.
        QMap<QString, QByteArray> cards = serverCards(s.account(), s.book());
        for (auto it = cards.begin(); it != cards.end(); ++it)
            if (it.value().contains("FN:Анна"))
                putCard(s.account(), s.book(), it.key(), it.value().replace("TEL:2", "TEL:4"));
        s.w.state().book.names.setItemIndex(1);
        s.w.state().pick(s.w.state().book.names);
        s.w.state().setEntryText(MainState::Field::Number, "3");
        s.w.state().addOrChange();
        s.f5();
        QCOMPARE(modals.texts.size(), 1);
        QVERIFY2(modals.texts[0].contains("по-разному в книге и на сервере: 1."),
                 qPrintable(modals.texts[0]));
        QCOMPARE(s.w.names(), (QStringList{"Иван", "Анна", "Анна"}));
        QCOMPARE(s.w.state().book.numbers.item(2), QByteArray("4"));
    }

    void progressAndCancel()
    {
        // A server that takes the request and says nothing: the sync waits.
        synctest::FaultServer server([](const synctest::Request &) {
            synctest::Answer a;
            a.kind = synctest::Answer::Kind::Idle;
            return a;
        });
        Window w;
        w.addRecord("Иван", "1");
        const QString file = w.dir.filePath("b.tlx");
        w.state().saveAs(file);
        LinkState link;
        link.url = server.root().resolved(QUrl("/book/"));
        saveState(file, link);
        bool cancelled = false;
        QElapsedTimer clock;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            auto *progress = w.form->findChild<QDialog *>(forms::kWorkProgressName);
            if (!progress || !progress->isVisible())
                return;
            poll.stop();
            progress->findChild<QPushButton *>("cancelButton")->click(); // Отмена
            cancelled = true;
        });
        poll.start(20);
        clock.start();
        w.child<QAction>("syncAction")->trigger();
        QVERIFY(cancelled);
        QVERIFY2(clock.elapsed() < 10000, "cancelled at once, not at the idle limit");
        QVERIFY(w.state().statusText().startsWith(QStringLiteral("Синхронизация прервана")));
        QCOMPARE(loadState(file), std::optional<LinkState>(link)); // the state as it was
        QCOMPARE(w.names(), QStringList{"Иван"});
    }

    void untrustedCertificateAskedAndPinned()
    {
        QTemporaryDir certs;
        QCOMPARE(synctest::makeCertificate(certs.path()), QString());
        synctest::Radicale radicale({{kUser, kPassword}}, certs.filePath("cert.pem"),
                                    certs.filePath("key.pem"));
        QCOMPARE(radicale.start(), QString());
        auto digestOf = [&] {
            QFile pem(certs.filePath("cert.pem"));
            return pem.open(QIODevice::ReadOnly)
                       ? QSslCertificate(pem.readAll()).digest(QCryptographicHash::Sha256)
                       : QByteArray();
        };
        const QByteArray first = digestOf();
        Window w;
        w.addRecord("Иван", "1");
        const QString file = w.dir.filePath("b.tlx");
        w.state().saveAs(file);
        QStringList answers{"Нет", "Да"}; // the first question refused, the second trusted
        QStringList defaults;
        int dialogs = 0;
        Modals modals([&](QWidget *m) {
            if (m->objectName() == "ServerDialog") {
                if (++dialogs <= 2)
                    fillServer(m, radicale.root(), kUser, kPassword);
                else
                    QTest::keyClick(m, Qt::Key_Escape);
                return;
            }
            auto *box = qobject_cast<QMessageBox *>(m);
            QVERIFY(box);
            if (!box->defaultButton()) { // the warning before the question
                QTest::keyClick(m, Qt::Key_Return);
                return;
            }
            defaults << box->defaultButton()->text();
            const QString answer = answers.isEmpty() ? QString("Нет") : answers.takeFirst();
            for (QAbstractButton *b : box->buttons())
                if (b->text() == answer)
                    b->click();
        });
        w.child<QAction>("syncAction")->trigger();
        // A "Нет" brings the dialog back; the "Да" after it links and syncs.
        QCOMPARE(dialogs, 2);
        QCOMPARE(defaults, (QStringList{"Нет", "Нет"}));
        const QString fingerprint = QString::fromLatin1(cardsync::fingerprintText(first));
        QVERIFY2(modals.texts.value(0).contains(fingerprint), qPrintable(modals.texts.value(0)));
        QVERIFY(modals.texts.value(0).endsWith("Доверять этому сертификату для этого сервера?"));
        QCOMPARE(loadState(file)->pinnedSha256, first);
        QVERIFY(w.state().statusText().startsWith("Синхронизировано"));

        // The server's certificate changes: refused with a warning, then the question again.
        radicale.stop();
        QCOMPARE(synctest::makeCertificate(certs.path()), QString());
        QCOMPARE(radicale.start(), QString());
        const QByteArray second = digestOf();
        QVERIFY(second != first);
        modals.texts.clear();
        defaults.clear();
        w.child<QAction>("syncAction")->trigger();
        QCOMPARE(modals.texts.size(), 2);
        QVERIFY2(modals.texts[0].contains("не тот, которому вы доверились"),
                 qPrintable(modals.texts[0]));
        QVERIFY(modals.texts[1].contains(QString::fromLatin1(cardsync::fingerprintText(second))));
        QCOMPARE(defaults, QStringList{"Нет"});
        QCOMPARE(loadState(file)->pinnedSha256, first); // "Нет": the pin stays
    }

    void linkMovesToHttpsWhenTheServerSendsItThere()
    {
        QTemporaryDir certs;
        QCOMPARE(synctest::makeCertificate(certs.path()), QString());
        synctest::Radicale radicale({{kUser, kPassword}}, certs.filePath("cert.pem"),
                                    certs.filePath("key.pem"));
        QCOMPARE(radicale.start(), QString());
        QFile pem(certs.filePath("cert.pem"));
        QVERIFY(pem.open(QIODevice::ReadOnly));
        const QByteArray digest = QSslCertificate(pem.readAll()).digest(QCryptographicHash::Sha256);
        DavClient maker({radicale.root(), kUser, kPassword, digest, false});
        QVERIFY(maker.discover().isEmpty());
        const QUrl book = maker.createAddressBook(maker.homes().value(0), "Teloria").url;
        // Plain http on this machine that sends every request on to the https server.
        synctest::FaultServer plain([&](const synctest::Request &r) {
            synctest::Answer a;
            a.status = 301;
            a.headers << std::pair<QByteArray, QByteArray>(
                "Location", radicale.root().resolved(QUrl(QString::fromUtf8(r.path))).toEncoded());
            return a;
        });
        Window w;
        w.addRecord("Иван", "1");
        const QString file = w.dir.filePath("b.tlx");
        w.state().saveAs(file);
        LinkState link;
        link.url = plain.root().resolved(QUrl(book.path()));
        link.user = kUser;
        link.pinnedSha256 = digest;
        saveState(file, link);
        credentials::keep(credentials::keyFor(kUser, link.url.toString()), kPassword, false);
        Modals modals([](QWidget *m) { QTest::keyClick(m, Qt::Key_Return); });
        w.child<QAction>("syncAction")->trigger();
        QCOMPARE(modals.texts, QStringList());
        QCOMPARE(w.state().statusText(),
                 QStringLiteral("Синхронизировано: получено 0, отправлено 1, удалено 0"));
        QCOMPARE(loadState(file)->url, book); // https from now on
    }

    void plainHttpAskedOnceAndKept()
    {
        // A host that is not a loopback address, reached through the fault server as a proxy.
        synctest::FaultServer server(&synctest::emptyBookAnswer);
        synctest::RemoteHost remote(server);
        Window w;
        w.addRecord("Иван", "1");
        const QString file = w.dir.filePath("b.tlx");
        w.state().saveAs(file);
        LinkState link;
        link.url = synctest::RemoteHost::url(QStringLiteral("/book/"));
        saveState(file, link);
        QStringList answers{"Нет", "Да"};
        Modals modals([&](QWidget *m) {
            auto *box = qobject_cast<QMessageBox *>(m);
            QVERIFY(box);
            const QString answer = answers.isEmpty() ? QString("Нет") : answers.takeFirst();
            for (QAbstractButton *b : box->buttons())
                if (b->text() == answer)
                    b->click();
        });
        w.child<QAction>("syncAction")->trigger(); // "Нет": nothing goes out
        QCOMPARE(modals.texts.size(), 1);
        QVERIFY(modals.texts[0].contains("незашифрованными"));
        QVERIFY(server.requests().isEmpty());
        QVERIFY(!loadState(file)->plainHttpAllowed);
        w.child<QAction>("syncAction")->trigger(); // "Да": the sync, and the answer kept
        QCOMPARE(modals.texts.size(), 2);
        QVERIFY(!server.requests().isEmpty());
        QVERIFY(loadState(file)->plainHttpAllowed);
        QCOMPARE(w.state().statusText(),
                 QStringLiteral("Синхронизировано: получено 0, отправлено 1, удалено 0"));
        w.child<QAction>("syncAction")->trigger(); // asked once: not again
        QCOMPARE(modals.texts.size(), 2);
    }

    void notices_data()
    {
        QTest::addColumn<int>("conflicts");
        QTest::addColumn<int>("skipped");
        QTest::addColumn<int>("refused");
        QTest::addColumn<int>("outside");
        QTest::addColumn<int>("lines");
        QTest::newRow("nothing to say") << 0 << 0 << 0 << 0 << 0;
        QTest::newRow("conflicts") << 2 << 0 << 0 << 0 << 1;
        QTest::newRow("skipped") << 0 << 3 << 0 << 0 << 1;
        QTest::newRow("refused") << 0 << 0 << 1 << 0 << 1;
        QTest::newRow("outside the book") << 0 << 0 << 0 << 4 << 1;
        QTest::newRow("all four") << 1 << 1 << 1 << 1 << 4;
    }
    void notices()
    {
        QFETCH(int, conflicts);
        QFETCH(int, skipped);
        QFETCH(int, refused);
        QFETCH(int, outside);
        QFETCH(int, lines);
        const QString notice = forms::syncNotice(conflicts, skipped, refused, outside);
        QCOMPARE(notice.isEmpty() ? 0 : int(notice.count('\n') + 1), lines);
        if (outside > 0)
            QVERIFY(notice.contains(QStringLiteral("вне адресной книги")));
        for (int n : {conflicts, skipped, refused, outside})
            if (n > 0)
                QVERIFY(notice.contains(QStringLiteral(": %1.").arg(n)));
    }

private:
    QTemporaryDir m_state;
};

QTEST_MAIN(TestSyncCommands)
#include "tst_synccommands.moc"
