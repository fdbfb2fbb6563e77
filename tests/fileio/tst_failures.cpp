// SPDX-License-Identifier: GPL-3.0-or-later
#include "fileio/failures.h"

#include <QTest>

#include <cerrno>

// Checks two things in the failure code: which messages get a closing full stop, and which text an
// errno value becomes. Qt Test runs each slot once per row of its _data partner, so a new case
// needs only a new row.
class FailuresTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fullStop_data();
    void fullStop();
    void messagesFromErrno_data();
    void messagesFromErrno();
};

void FailuresTest::fullStop_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("shown");
    QTest::newRow("letter") << QByteArray("File not found") << QByteArray("File not found.");
    QTest::newRow("digit") << QByteArray("I/O error 28") << QByteArray("I/O error 28.");
    // The parenthesis is 0x29, below the full stop's 0x2E, and such endings stay as they are.
    QTest::newRow("closing parenthesis")
        << QByteArray("List index out of bounds (5)") << QByteArray("List index out of bounds (5)");
    QTest::newRow("full stop") << QByteArray("Done.") << QByteArray("Done.");
    QTest::newRow("space") << QByteArray("Trailing ") << QByteArray("Trailing ");
    QTest::newRow("comma comes before") << QByteArray("a,") << QByteArray("a,");
    // Slash is 0x2F, one above the full stop, and comma 0x2C is below it, so these two rows pin
    // the boundary.
    QTest::newRow("slash comes after") << QByteArray("a/") << QByteArray("a/.");
    // As an unsigned byte 0xC0 is 192, above 0x2E; as a signed char it would be -64 and get no
    // stop.
    QTest::newRow("high byte") << QByteArray("\xc0") << QByteArray("\xc0.");
    QTest::newRow("empty") << QByteArray() << QByteArray();
}

void FailuresTest::fullStop()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, shown);
    QCOMPARE(withFullStop(message), shown);
}

void FailuresTest::messagesFromErrno_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("message");
    QTest::newRow("ENOENT") << ENOENT << "File not found";
    QTest::newRow("ENOTDIR") << ENOTDIR << "Invalid filename";
    QTest::newRow("EMFILE") << EMFILE << "Too many open files";
    QTest::newRow("ENFILE") << ENFILE << "Too many open files";
    QTest::newRow("EACCES") << EACCES << "File access denied";
    QTest::newRow("EPERM") << EPERM << "File access denied";
    QTest::newRow("EISDIR") << EISDIR << "File access denied";
    QTest::newRow("EROFS") << EROFS << "File access denied";
    // The number is part of the expected text, so this row relies on ENOSPC being 28, as on Linux.
    QTest::newRow("ENOSPC") << ENOSPC << "I/O error 28";
    QTest::newRow("EIO") << EIO << "I/O error 5";
}

void FailuresTest::messagesFromErrno()
{
    QFETCH(int, error);
    QFETCH(QString, message);
    const FileFailure f = FileFailure::fromErrno(error);
    QCOMPARE(QString::fromUtf8(f.what()), message);
    // EMFILE and ENFILE share one text, so only the number tells them apart.
    QCOMPARE(f.errorNumber(), error);
}

QTEST_GUILESS_MAIN(FailuresTest)
#include "tst_failures.moc"
