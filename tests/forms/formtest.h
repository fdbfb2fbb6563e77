// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Shared pieces of the window tests: a shown main window, files, answering modal windows,
// and waiting for what a key or a command set going.

#include "book/text.h"
#include "forms/typeahead.h"
#include "forms/un_teloria.h"
#include "forms/workprogress.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMetaObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace formtest {

inline QByteArray cp(const QString &s)
{
    return text::encode(s);
}

/// Writes @p bytes as the whole of the file @p path.
inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

/// The bytes of the file @p path, or a marker that no file holds when it cannot be read.
inline QByteArray bytesOfFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

/// Returns once the event loop has handled everything posted so far: a marker is posted
/// behind it and waited for. What the last key, click or command set going (a queued call,
/// a deferred slot, a box shown from one) has then run, so a check that nothing came waits
/// for the work's own end rather than for a fixed time. False when the marker never came
/// round (a box nobody closes holds it up).
inline bool handlePostedEvents()
{
    auto reached = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        qApp, [reached] { *reached = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([reached] { return *reached; }, 10000);
}

/// Types @p text into @p widget key by key, as a keyboard would (QTest::keyClicks takes
/// only Latin-1 characters).
inline void typeText(QWidget *widget, const QString &text)
{
    for (QChar ch : text) {
        const auto key = static_cast<Qt::Key>(ch.toUpper().unicode());
        QTest::sendKeyEvent(QTest::Press, widget, key, QString(ch), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, widget, key, QString(ch), Qt::NoModifier);
    }
}

/// Waits for the next modal window to show and hands it to @p answer (which should close
/// it), while the caller goes on to open it. Returns a flag that tells whether it came. The
/// progress dialog of long file work, which may show meanwhile, is not that window: closing
/// it would cancel the work. A wait that began in a window ends with that window, so that
/// one for a box that never came cannot take the next test's box.
inline std::shared_ptr<bool> whenModal(std::function<void(QWidget *)> answer)
{
    // Each timer holds a copy of the poll and nothing holds the poll itself, so no
    // reference cycle outlives the wait.
    struct Poll
    {
        std::shared_ptr<bool> came;
        std::function<void(QWidget *)> answer;
        QPointer<QWidget> window;
        bool inWindow = false;
        int tries = 0;
        void operator()()
        {
            if (inWindow && !window)
                return; // the test that waited is over
            QWidget *w = QApplication::activeModalWidget();
            const bool working = forms::TypeAhead::instance().working();
            if (w && w->isVisible() && !working) {
                *came = true;
                answer(w);
                return;
            }
            // Long work (a slow machine, a sanitizer) does not use up the tries: its box
            // comes when the work is over.
            if (working || ++tries < 200)
                QTimer::singleShot(10, Poll(*this));
        }
    };
    auto came = std::make_shared<bool>(false);
    QWidget *const window = QApplication::activeWindow();
    QTimer::singleShot(0, Poll{came, std::move(answer), window, window != nullptr});
    return came;
}

/// A main window shown and active, working in a folder of its own.
struct Window
{
    QTemporaryDir dir;
    QString oldCurrent = QDir::currentPath();
    std::unique_ptr<TForm1> form;

    Window()
    {
        QDir::setCurrent(dir.path());
        form = std::make_unique<TForm1>();
        form->show();
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
    }
    ~Window()
    {
        form.reset();
        QDir::setCurrent(oldCurrent);
    }
    MainState &state() { return form->state(); }
    template <typename T> T *child(const char *name)
    {
        return form->findChild<T *>(QLatin1String(name));
    }
    /// The status line's text.
    QString status() { return child<QLabel>("StatusPanel")->text(); }
    void addRecord(const QString &name, const QString &number, const QString &comment = {})
    {
        state().setEntryText(MainState::Field::Name, cp(name));
        state().setEntryText(MainState::Field::Number, cp(number));
        state().setEntryText(MainState::Field::Comment, cp(comment));
        state().addOrChange();
    }
    QStringList names()
    {
        QStringList out;
        for (int i = 0; i < state().book.count(); ++i)
            out << text::decode(state().book.names.item(i));
        return out;
    }
};

} // namespace formtest
