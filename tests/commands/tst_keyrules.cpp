// SPDX-License-Identifier: GPL-3.0-or-later
#include "commands/keyrules.h"

#include <QTest>

using Command = KeyVerdict::Command;
Q_DECLARE_METATYPE(Command)

class KeyRulesTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs the two slots by name: rules_data() fills the table, then rules() runs once
    // per row.
    void rules_data();
    void rules();
};

void KeyRulesTest::rules_data()
{
    QTest::addColumn<QString>("rule");
    QTest::addColumn<int>("typed");
    QTest::addColumn<int>("received");
    QTest::addColumn<Command>("command");
    // The columns hold int, so both characters are converted here and a failed comparison prints
    // numbers. Rows that leave out the command still check it: they expect Command::None.
    const auto row = [](const char *name, const char *rule, char16_t typed, char16_t received,
                        Command command = Command::None) {
        QTest::newRow(name) << rule << int(typed) << int(received) << command;
    };
    row("number: digit", "number", u'7', u'7');
    row("number: plus", "number", u'+', u'+');
    row("number: minus", "number", u'-', u'-');
    row("number: backspace", "number", 8, 8);
    row("number: Enter adds and passes", "number", 13, 13, Command::AddOrChange);
    // From here on the number rule answers 0 in place of the typed character, with no command.
    row("number: letter", "number", u'a', 0);
    row("number: cyrillic", "number", u'ж', 0);
    row("number: space", "number", u' ', 0);
    row("number: parenthesis", "number", u'(', 0);
    row("number: control character", "number", 22, 0);
    row("number: Esc", "number", 27, 0);
    row("comment: letter", "comment", u'x', u'x');
    row("comment: Enter adds", "comment", 13, 13, Command::AddOrChange);
    row("list: full stop deletes", "list on", u'.', u'.', Command::Delete);
    row("list: full stop while Delete is off", "list off", u'.', u'.');
    row("list: other character", "list on", u',', u',');
    row("search: digit", "search", u'5', u'5');
    row("search: plus", "search", u'+', u'+');
    row("search: backspace", "search", 8, 8);
    // Here a refused character becomes 8, not 0 as in the number rule, so typing "a" has the same
    // verdict as typing backspace.
    row("search: letter erases", "search", u'a', 8);
    row("search: space erases", "search", u' ', 8);
}

void KeyRulesTest::rules()
{
    QFETCH(QString, rule);
    QFETCH(int, typed);
    QFETCH(int, received);
    QFETCH(Command, command);
    const char16_t ch = char16_t(typed);
    KeyVerdict verdict;
    // A new rule name needs a branch of its own, since a name not listed here ends up in
    // SearchTelKeyPress. For the list rule the name also carries the flag: "list on" passes true,
    // "list off" false.
    if (rule == "number")
        verdict = keyrules::Edit2KeyPress(ch);
    else if (rule == "comment")
        verdict = keyrules::Edit3KeyPress(ch);
    else if (rule.startsWith("list"))
        verdict = keyrules::ListBoxKeyPress(ch, rule == "list on");
    else
        verdict = keyrules::SearchTelKeyPress(ch);
    QCOMPARE(int(verdict.character), received);
    QCOMPARE(verdict.command, command);
}

QTEST_GUILESS_MAIN(KeyRulesTest)
#include "tst_keyrules.moc"
