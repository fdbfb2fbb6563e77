// SPDX-License-Identifier: GPL-3.0-or-later
#include "forms/entryfields.h"

#include "book/text.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>

#include <algorithm>

namespace forms {

QValidator::State BookTextValidator::validate(QString &input, int &pos) const
{
    // The two sides of the caret are fitted apart, so that the caret stays right after
    // what was typed or pasted, however much fitting lengthened or shortened it.
    const int caret = std::clamp(pos, 0, static_cast<int>(input.size()));
    const QString before = text::fitToCodePage(QStringView(input).left(caret));
    const QString fitted = before + text::fitToCodePage(QStringView(input).mid(caret));
    if (fitted != input) {
        input = fitted;
        pos = static_cast<int>(before.size());
    }
    return Acceptable;
}

QString filterPasted(const QString &text, KeyRule rule)
{
    QString kept;
    kept.reserve(text.size());
    for (const QChar ch : text) {
        const char16_t c = ch.unicode();
        if (c < 0x20 || c == 0x7f)
            continue;
        const KeyVerdict verdict = rule(c);
        if (verdict.character == c && verdict.command == KeyVerdict::Command::None)
            kept.append(ch);
    }
    return kept;
}

namespace {

/// The paste filter of one field.
class PasteFilter : public QObject
{
public:
    PasteFilter(QLineEdit *edit, KeyRule rule) : QObject(edit), m_edit(edit), m_rule(rule)
    {
        edit->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_edit || m_edit->isReadOnly())
            return false;
        switch (event->type()) {
        case QEvent::KeyPress: {
            const auto *key = static_cast<QKeyEvent *>(event);
            if (!key->matches(QKeySequence::Paste) || key->key() == Qt::Key_V)
                return false;
            paste(QClipboard::Clipboard);
            return true;
        }
        case QEvent::ContextMenu: {
            QMenu *menu = m_edit->createStandardContextMenu();
            if (!menu)
                return false;
            menu->setAttribute(Qt::WA_DeleteOnClose);
            // The menu's paste is the action that calls the field's own, unfiltered paste.
            for (QAction *action : menu->actions()) {
                // (Qt 6.4 connects it by name, later ones by the member function.)
                const bool pasting =
                    QObject::disconnect(action, &QAction::triggered, m_edit, &QLineEdit::paste) ||
                    QObject::disconnect(action, SIGNAL(triggered()), m_edit, SLOT(paste()));
                if (pasting) {
                    action->setObjectName(QStringLiteral("edit-paste"));
                    connect(action, &QAction::triggered, this,
                            [this] { paste(QClipboard::Clipboard); });
                }
            }
            menu->popup(static_cast<QContextMenuEvent *>(event)->globalPos());
            return true;
        }
        case QEvent::MouseButtonRelease: {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() != Qt::MiddleButton ||
                !QGuiApplication::clipboard()->supportsSelection() ||
                !m_edit->rect().contains(mouse->position().toPoint()))
                return false;
            m_edit->deselect(); // as the field does, at the caret its press has set
            paste(QClipboard::Selection);
            return true;
        }
        default:
            return false;
        }
    }

private:
    void paste(QClipboard::Mode mode)
    {
        m_edit->insert(filterPasted(QGuiApplication::clipboard()->text(mode), m_rule));
    }

    QLineEdit *m_edit;
    KeyRule m_rule;
};

} // namespace

void filterPastes(QLineEdit *edit, KeyRule rule)
{
    new PasteFilter(edit, rule);
}

} // namespace forms
