// SPDX-License-Identifier: GPL-3.0-or-later
#include "forms/un_about.h"

#include "forms/placement.h"
#include "forms/widgets.h"

#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QUrl>

namespace {

// The about box's own texts; the memo's lines keep their spaces exactly.
const QString kCaption = QStringLiteral("О программе");
const QStringList kMemoLines = {
    QStringLiteral(" Teloria - телефонный справочник "),
    QStringLiteral("для сохранения номеров из телефонной "),
    QStringLiteral("книги вашего мобильника. Номера надо"),
    QStringLiteral("вводить вручную."),
    QStringLiteral(" В следующих версиях появится "),
    QStringLiteral("возможность переноса справочника с "),
    QStringLiteral("помощью data-кабеля телефона."),
};
// The credit is cut in three so that only the middle part looks and acts like a link.
const QString kCreditStart = QStringLiteral("Авторы: команда");
const QString kCreditMakers = QStringLiteral("Teloria");
const QString kCreditYear = QStringLiteral("2026 г.");
const QString kMakersPage = QStringLiteral("https://teloria.example/");

} // namespace

// CustomizeWindowHint drops the default title bar hints, so the box gets just those listed here:
// title, system menu and close button.
TForm2::TForm2(QWidget *owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(kCaption);
    setFont(forms::windowFont());

    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(0, 0, 214, 100);
    Memo1->setPlainText(kMemoLines.join(QLatin1Char('\n')));
    // The seven lines stand as written, one a line: no wrapping, and a narrow margin so
    // the longest fits the memo's width.
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    // With no scroll bars, whatever does not fit is out of sight: less the document margin, 100
    // pixels leave at most (100 - 2) / 7 = 14 for each of the seven lines.
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->document()->setDocumentMargin(1);
    Memo1->setReadOnly(true);
    // Disabled as well as read-only, so that the memo takes neither the focus nor a selection.
    Memo1->setEnabled(false);

    // The three labels read as one line: the first ends at 16 + 93 = 109, the second runs from 112
    // to 146 and the third starts at 152. A longer text needs the positions after it moved.
    Label1 = forms::makeLabel(this, "Label1", kCreditStart, {16, 112, 93, 13});
    Label2 = forms::makeLabel(this, "Label2", kCreditMakers, {112, 112, 34, 13});
    Label3 = forms::makeLabel(this, "Label3", kCreditYear, {152, 112, 39, 13});

    QFont link = Label2->font();
    link.setUnderline(true);
    Label2->setFont(link);
    QPalette p = Label2->palette();
    // The link's colour is the palette's own selection colour, so it follows the desktop's
    // colours.
    p.setColor(QPalette::WindowText, p.color(QPalette::Highlight));
    Label2->setPalette(p);
    Label2->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal, so eventFilter() watches for the mouse button's release.
    Label2->installEventFilter(this);

    // As wide as the memo, and as high as the credit line's lower edge, 112 + 13 = 125.
    setFixedSize(214, 125);
    forms::placeWindow(this, {363, 135});
}

QString TForm2::makersPage()
{
    return kMakersPage;
}

void TForm2::Label2Click()
{
    // The desktop opens the page; the box stays open and ignores how that went.
    QDesktopServices::openUrl(QUrl(kMakersPage));
}

// Only the left button's release over the link label is used up here; other events go on to
// QDialog.
bool TForm2::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Label2 && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        Label2Click();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}
