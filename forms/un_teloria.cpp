// SPDX-License-Identifier: GPL-3.0-or-later
#include "forms/un_teloria.h"

#include "book/text.h"
#include "commands/keyrules.h"
#include "fileio/savebackup.h"
#include "forms/duplicates.h"
#include "forms/entryfields.h"
#include "forms/filedrops.h"
#include "forms/handlerguard.h"
#include "forms/placement.h"
#include "forms/recordlistview.h"
#include "forms/search_name.h"
#include "forms/search_tel.h"
#include "forms/startfolder.h"
#include "forms/synccommands.h"
#include "forms/un_about.h"
#include "forms/widgets.h"
#include "forms/workprogress.h"

#include <QAction>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QUrl>

#include <limits>

namespace {

// The main window's own texts.
const QString kCaption = QStringLiteral("Teloria 1.0");
const QString kStarted = QStringLiteral("Программа запущена");
const QString kName = QStringLiteral("Имя");
const QString kNumber = QStringLiteral("Номер");
const QString kComment = QStringLiteral("Комментарий");
const QString kAdd = QStringLiteral("Добавить");
const QString kDelete = QStringLiteral("Удалить");
const QString kFileFilterBook = QStringLiteral("Файлы Teloria (*.tlx)");
const QString kFileFilterAll = QStringLiteral("Все файлы (*)");
const QString kHelpPage = QStringLiteral("help.htm");
const QString kHelpNotFound =
    QStringLiteral("Справка не найдена. Страница help.htm искалась в текущей папке:\n%1\n"
                   "и там, куда её ставит установка программы:\n%2");
const QString kHelpNotOpened = QStringLiteral(
    "Не удалось открыть справку %1: на компьютере не нашлось программы для просмотра страниц.");
const QString kFileFilterCards = QStringLiteral("Визитные карточки vCard (*.vcf *.vcard)");
const QString kFileFilterVCard30 = QStringLiteral("vCard 3.0 (*.vcf)");
const QString kFileFilterVCard21 = QStringLiteral("vCard 2.1 (*.vcf)");
const QString kImportDialogTitle = QStringLiteral("Импорт из vCard");
const QString kExportDialogTitle = QStringLiteral("Экспорт в vCard");
const QString kYes = QStringLiteral("Да");
const QString kNo = QStringLiteral("Нет");
const QString kInterruptedSave =
    QStringLiteral("Сохранение этого файла было прервано. Восстановить прежнюю версию?");
const QString kInterruptedKeptIn =
    QStringLiteral("«Да» вернёт в файл прежнюю версию. «Нет» загрузит файл как есть, а прежняя "
                   "версия будет перенесена в %1");
const QString kChangedElsewhere =
    QStringLiteral("Файл изменён другой программой после загрузки. Заменить его?");
// What a screen reader says about the controls besides their names.
const QString kNameAbout = QStringLiteral("Имя записи");
const QString kNumberAbout =
    QStringLiteral("Номер записи: цифры, «+» и «-». Enter добавляет запись или меняет выбранную");
const QString kCommentAbout =
    QStringLiteral("Комментарий к записи. Enter добавляет запись или меняет выбранную");
const QString kNamesAbout =
    QStringLiteral("Имена записей. Выбранная запись переходит в поля, точка удаляет её");
const QString kNumbersAbout =
    QStringLiteral("Номера записей. Выбранная запись переходит в поля, точка удаляет её");
const QString kCommentsAbout = QStringLiteral("Комментарии записей");
const QString kAddAbout = QStringLiteral("Добавляет запись из полей или меняет выбранную");
const QString kDeleteAbout = QStringLiteral("Удаляет выбранную запись");
const QString kStatusLine = QStringLiteral("Строка состояния");
const QString kMenuBar = QStringLiteral("Главное меню");

constexpr int kClientWidth = 482;
constexpr int kClientHeight = 160;
constexpr int kStatusBarHeight = 19;
constexpr int kStatusPanelWidth = 300;

/// A file that "Импорт из vCard…" reads, by the names its dialog shows (kFileFilterCards).
bool isVCardFile(const QString &file)
{
    return file.endsWith(u".vcf", Qt::CaseInsensitive) ||
           file.endsWith(u".vcard", Qt::CaseInsensitive);
}

/// A book file dialog: no question before a file is replaced, none whether it exists.
forms::FileDialogKind bookDialog(const char *name, QFileDialog::AcceptMode mode)
{
    return {QLatin1String(name),   mode,  {kFileFilterBook, kFileFilterAll},
            QStringLiteral("tlx"), false, {}};
}

/// A vCard file dialog, set up like the book's, except that the export asks before it
/// replaces a file (the target is usually a phone's own export) and each is captioned with
/// its command, so that it is not taken for the book's own "Загрузить" or "Сохранить как".
forms::FileDialogKind vcardDialog(const char *name, QFileDialog::AcceptMode mode)
{
    const bool save = mode == QFileDialog::AcceptSave;
    return {QLatin1String(name),
            mode,
            save ? QStringList{kFileFilterVCard30, kFileFilterVCard21}
                 : QStringList{kFileFilterCards, kFileFilterAll},
            QStringLiteral("vcf"),
            save,
            save ? kExportDialogTitle : kImportDialogTitle};
}

} // namespace

TForm1::TForm1(QWidget *parent)
    : QMainWindow(parent), SaveDialog1(bookDialog("SaveDialog1", QFileDialog::AcceptSave)),
      OpenDialog1(bookDialog("OpenDialog1", QFileDialog::AcceptOpen)),
      OpenDialog2(vcardDialog("OpenDialog2", QFileDialog::AcceptOpen)),
      SaveDialog2(vcardDialog("SaveDialog2", QFileDialog::AcceptSave))
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(kCaption);
    setWindowIcon(QIcon(QStringLiteral(":/teloria.svg")));
    setFont(forms::windowFont());
    // Fixed single border: minimize and close, no maximize.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    buildControls();
    buildMenu();
    bindState();
    m_chooseFile = [this](QFileDialog &dialog) { return forms::showFileDialog(dialog, this); };
    // Long file work runs off the window's thread, with a progress dialog and "Отмена".
    m_state.setFileWorkRunner(
        [this](FileWork::Kind kind, const std::function<void(FileWork &)> &job) {
            forms::runFileWork(this, kind, job);
        });
    m_state.setSortRunner(
        [this](const std::function<void(FileWork &)> &job) { forms::runSortWork(this, job); });
    m_sync = new forms::SyncCommands(this, m_state, [this] { return ensureBookFile(); });
    forms::acceptFileDrops(this, {Edit1, Edit2, Edit3},
                           [this](const QStringList &files) { openFiles(files); });
    setFixedSize(kClientWidth, menuBar()->sizeHint().height() + kClientHeight);
    forms::placeWindow(this, {232, 111});
    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::buildControls()
{
    auto *client = new QWidget(this);
    client->setFixedSize(kClientWidth, kClientHeight - kStatusBarHeight);
    setCentralWidget(client);

    Splitter1 = new QWidget(client);
    Splitter1->setObjectName(QStringLiteral("Splitter1"));
    Splitter1->setGeometry(0, 0, 490, 1);
    Splitter1->setAutoFillBackground(true);
    QPalette line = Splitter1->palette();
    line.setColor(QPalette::Window, Qt::black);
    Splitter1->setPalette(line);

    Label1 = forms::makeLabel(client, "Label1", kName, {136, 8, 22, 13});
    Label2 = forms::makeLabel(client, "Label2", kNumber, {264, 8, 34, 13});
    Label3 = forms::makeLabel(client, "Label3", kComment, {368, 8, 70, 13});

    auto edit = [this, client](const char *name, const QString &tip, const QString &about,
                               QRect geometry) {
        auto *e = new QLineEdit(client);
        e->setObjectName(QLatin1String(name));
        e->setGeometry(geometry);
        e->setToolTip(tip);
        e->setAccessibleName(tip);
        e->setAccessibleDescription(about);
        e->setMaxLength(std::numeric_limits<int>::max()); // no limit: a picked text stays whole
        e->setValidator(new forms::BookTextValidator(e));
        e->installEventFilter(this);
        return e;
    };
    Edit1 = edit("Edit1", kName, kNameAbout, {0, 8, 129, 21});
    Edit2 = edit("Edit2", kNumber, kNumberAbout, {0, 32, 129, 21});
    Edit3 = edit("Edit3", kComment, kCommentAbout, {0, 56, 129, 21});
    // A number pasted in is typed in: "+7 (912) 345-67-89" comes in as "+7912345-67-89".
    forms::filterPastes(Edit2, &keyrules::numberField);

    // Each list is named after its heading, which labels it for a screen reader too.
    auto list = [this, client](const char *name, RecordList &records, QLabel *heading,
                               const QString &about, QRect geometry) {
        auto *v = new forms::RecordListView(client);
        v->setObjectName(QLatin1String(name));
        v->setGeometry(geometry);
        v->setRecordList(&records);
        v->setAccessibleName(heading->text());
        v->setAccessibleDescription(about);
        heading->setBuddy(v);
        v->installEventFilter(this);
        return v;
    };
    ListBox1 = list("ListBox1", m_state.book.names, Label1, kNamesAbout, {136, 24, 129, 105});
    ListBox2 = list("ListBox2", m_state.book.numbers, Label2, kNumbersAbout, {264, 24, 105, 105});
    ListBox3 = list("ListBox3", m_state.book.comments, Label3, kCommentsAbout, {368, 24, 113, 105});
    ListBox3->setEnabled(false); // it only follows the other two
    // The three columns scroll as one, by the wheel, the bar or the keys over any of them:
    // a name always stands beside its own number and comment.
    for (forms::RecordListView *from : {ListBox1, ListBox2, ListBox3}) {
        for (forms::RecordListView *to : {ListBox1, ListBox2, ListBox3}) {
            if (from != to)
                connect(from->verticalScrollBar(), &QScrollBar::valueChanged,
                        to->verticalScrollBar(), &QScrollBar::setValue);
        }
    }
    connect(ListBox1, &forms::RecordListView::userSelected, this, &TForm1::ListBox1Click);
    connect(ListBox2, &forms::RecordListView::userSelected, this, &TForm1::ListBox2Click);

    auto button = [client](const char *name, const QString &text, const QString &about,
                           const QString &icon, QRect geometry, QSize iconSize) {
        auto *b = new QPushButton(QIcon(icon), text, client);
        b->setObjectName(QLatin1String(name));
        b->setAccessibleName(text);
        b->setAccessibleDescription(about);
        b->setGeometry(geometry);
        b->setIconSize(iconSize);
        b->setAutoDefault(true); // Enter presses a focused button; neither is the default
        return b;
    };
    BitBtn1 = button("BitBtn1", kAdd, kAddAbout, QStringLiteral(":/tick.svg"), {0, 80, 130, 25},
                     {18, 19});
    BitBtn2 = button("BitBtn2", kDelete, kDeleteAbout, QStringLiteral(":/cross.svg"),
                     {0, 104, 130, 25}, {18, 18});
    BitBtn2->setEnabled(false);
    connect(BitBtn1, &QPushButton::clicked, this, &TForm1::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &TForm1::BitBtn2Click);

    setTabOrder(Edit1, Edit2);
    setTabOrder(Edit2, Edit3);
    setTabOrder(Edit3, ListBox1);
    setTabOrder(ListBox1, ListBox2);
    setTabOrder(ListBox2, BitBtn1);
    setTabOrder(BitBtn1, BitBtn2);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    StatusBar1->setFixedHeight(kStatusBarHeight);
    StatusBar1->setAccessibleName(kStatusLine);
    m_statusPanel = new QLabel(StatusBar1);
    m_statusPanel->setObjectName(QStringLiteral("StatusPanel"));
    m_statusPanel->setFixedWidth(kStatusPanelWidth);
    StatusBar1->addWidget(m_statusPanel);
    setStatusBar(StatusBar1);
}

void TForm1::buildMenu()
{
    QMenuBar *bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu1"));
    bar->setAccessibleName(kMenuBar);
    auto menu = [bar](const char *name, const QString &caption) {
        QMenu *m = bar->addMenu(caption);
        m->setObjectName(QLatin1String(name));
        m->setAccessibleName(caption);
        m->menuAction()->setObjectName(QLatin1String(name));
        return m;
    };
    auto item = [this](QMenu *m, const char *name, const QString &caption, const QKeySequence &keys,
                       void (TForm1::*handler)()) {
        QAction *a = m->addAction(caption);
        a->setObjectName(QLatin1String(name));
        a->setShortcut(keys);
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    QMenu *N1 = menu("N1", QStringLiteral("Файл"));
    item(N1, "N2", QStringLiteral("Новый"), QKeySequence(Qt::CTRL | Qt::Key_N), &TForm1::N2Click);
    N3 = item(N1, "N3", QStringLiteral("Сохранить"), QKeySequence(Qt::CTRL | Qt::Key_S),
              &TForm1::N3Click);
    N3->setEnabled(false);
    item(N1, "N4", QStringLiteral("Сохранить как"), QKeySequence(), &TForm1::N4Click);
    item(N1, "N5", QStringLiteral("Загрузить"), QKeySequence(Qt::CTRL | Qt::Key_O),
         &TForm1::N5Click);
    importAction = item(N1, "importAction", QStringLiteral("Импорт из vCard…"),
                        QKeySequence(Qt::CTRL | Qt::Key_I), &TForm1::importVCardClick);
    exportAction = item(N1, "exportAction", QStringLiteral("Экспорт в vCard…"),
                        QKeySequence(Qt::CTRL | Qt::Key_E), &TForm1::exportVCardClick);
    item(N1, "N6", QStringLiteral("Выход"), QKeySequence(Qt::CTRL | Qt::Key_Q), &TForm1::N6Click);
    QMenu *editMenu = menu("editMenu", QStringLiteral("Правка"));
    undoAction = item(editMenu, "undoAction", QStringLiteral("Отменить"),
                      QKeySequence(Qt::CTRL | Qt::Key_Z), &TForm1::undoClick);
    redoAction = item(editMenu, "redoAction", QStringLiteral("Повторить"),
                      QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), &TForm1::redoClick);
    redoAction->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)});
    undoAction->setEnabled(false);
    redoAction->setEnabled(false);
    QMenu *N7 = menu("N7", QStringLiteral("Поиск"));
    item(N7, "N8", QStringLiteral("По имени"), QKeySequence(Qt::CTRL | Qt::Key_F),
         &TForm1::N8Click);
    item(N7, "N9", QStringLiteral("По телефону"), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_F),
         &TForm1::N9Click);
    QMenu *N12 = menu("N12", QStringLiteral("Сервис"));
    item(N12, "N13", QStringLiteral("Емкость"), QKeySequence(), &TForm1::N13Click);
    item(N12, "sortAction", QStringLiteral("Упорядочить по имени"), QKeySequence(),
         &TForm1::sortByNameClick);
    item(N12, "findDuplicatesAction", QStringLiteral("Найти повторы…"), QKeySequence(),
         &TForm1::findDuplicatesClick);
    item(N12, "syncAction", QStringLiteral("Синхронизировать"), QKeySequence(Qt::Key_F5),
         &TForm1::syncClick);
    item(N12, "serverAction", QStringLiteral("Сервер адресной книги…"), QKeySequence(),
         &TForm1::serverClick);
    QMenu *N10 = menu("N10", QStringLiteral("Помощь"));
    item(N10, "N11", QStringLiteral("О программе"), QKeySequence(Qt::Key_F1), &TForm1::N11Click);
    item(N10, "N14", QStringLiteral("Подробнее"), QKeySequence(Qt::CTRL | Qt::Key_F1),
         &TForm1::N14Click);
}

void TForm1::bindState()
{
    QLineEdit *fields[] = {Edit1, Edit2, Edit3};
    for (int i = 0; i < 3; ++i) {
        const auto field = static_cast<MainState::Field>(i);
        connect(fields[i], &QLineEdit::textEdited, this, [this, field](const QString &typed) {
            m_state.setEntryText(field, text::encode(typed));
        });
    }
    connect(&m_state, &MainState::entryTextChanged, this,
            [fields](MainState::Field field, const QByteArray &bytes) {
                QLineEdit *e = fields[static_cast<int>(field)];
                if (text::encode(e->text()) != bytes)
                    e->setText(text::decode(bytes));
            });
    connect(&m_state, &MainState::deleteEnabledChanged, BitBtn2, &QPushButton::setEnabled);
    connect(&m_state, &MainState::saveEnabledChanged, N3, &QAction::setEnabled);
    connect(&m_state, &MainState::statusTextChanged, this, [this](const QString &text) {
        // The panel is 300 pixels wide; a longer line (a sync's counts) takes the whole
        // bar, where nothing else stands, rather than being cut off.
        m_statusPanel->setFixedWidth(m_statusPanel->fontMetrics().horizontalAdvance(text) +
                                                 2 * m_statusPanel->margin() + 4 >
                                             kStatusPanelWidth
                                         ? kClientWidth
                                         : kStatusPanelWidth);
        m_statusPanel->setText(text);
    });
    connect(&m_state, &MainState::focusRequested, this,
            [fields](MainState::Field field) { fields[static_cast<int>(field)]->setFocus(); });
    connect(&m_state, &MainState::historyChanged, this, [this] {
        undoAction->setEnabled(m_state.canUndo());
        redoAction->setEnabled(m_state.canRedo());
    });
}

void TForm1::FormCreate()
{
    m_state.setStatusText(kStarted);
    const QString folder = forms::startFolder();
    SaveDialog1.setFolder(folder);
    OpenDialog1.setFolder(folder);
    OpenDialog2.setFolder(folder);
    SaveDialog2.setFolder(folder);
}

void TForm1::ListBox1Click()
{
    forms::guarded(this, [this] { m_state.pick(m_state.book.names); });
}

void TForm1::ListBox2Click()
{
    forms::guarded(this, [this] { m_state.pick(m_state.book.numbers); });
}

void TForm1::BitBtn1Click()
{
    forms::guarded(this, [this] { m_state.addOrChange(); });
}

void TForm1::BitBtn2Click()
{
    forms::guarded(this, [this] { m_state.deleteRecord(); });
}

void TForm1::N2Click()
{
    forms::guarded(this, [this] { m_state.newBook(); });
}

void TForm1::N3Click()
{
    // Another program's changes are not replaced without a word; "Нет" writes nothing.
    if (m_state.bookFileChangedElsewhere() && !ask(kChangedElsewhere, false))
        return;
    forms::guarded(this, [this] { m_state.save(); });
}

bool TForm1::ask(const QString &text, bool yesByDefault, const QString &more)
{
    QMessageBox box(QMessageBox::Question, forms::applicationTitle(), text,
                    QMessageBox::Yes | QMessageBox::No, this);
    box.button(QMessageBox::Yes)->setText(kYes);
    box.button(QMessageBox::No)->setText(kNo);
    box.setDefaultButton(yesByDefault ? QMessageBox::Yes : QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    if (!more.isEmpty())
        box.setInformativeText(more);
    return forms::runModal(box, this) == QMessageBox::Yes;
}

void TForm1::loadBookFile(const QString &file)
{
    forms::guarded(this, [this, &file] {
        // Asked before the file is read: its bytes may be new ones over old ones.
        if (const auto interrupted = savebackup::findInterruptedSave(file)) {
            const QString keptIn = QFile::decodeName(interrupted->keptPath);
            try {
                if (ask(kInterruptedSave, true, kInterruptedKeptIn.arg(keptIn)))
                    forms::runFileWork(this, FileWork::Kind::Save, [&](FileWork &) {
                        savebackup::restoreInterruptedSave(*interrupted);
                    });
                else
                    savebackup::keepInterruptedSave(*interrupted);
            } catch (const WorkCancelled &) {
                throw;
            } catch (...) {
                m_state.setStatusText(MainState::failedText(MainState::WorkCommand::Load));
                throw;
            }
        }
        m_state.load(file);
    });
}

forms::FileChoice TForm1::chooseFile(forms::FileDialog &dialog)
{
    forms::FileChoice choice = dialog.choose(this, m_chooseFile);
    // The help page is looked up in the chosen folder from now on.
    if (choice.chosen())
        QDir::setCurrent(dialog.memory().folder);
    return choice;
}

void TForm1::N4Click()
{
    const QString file = chooseFile(SaveDialog1).file;
    if (file.isEmpty())
        return;
    forms::guarded(this, [this, &file] { m_state.saveAs(file); });
}

void TForm1::N5Click()
{
    const QString file = chooseFile(OpenDialog1).file;
    if (!file.isEmpty())
        loadBookFile(file);
}

void TForm1::importVCardClick()
{
    const QString file = chooseFile(OpenDialog2).file;
    if (!file.isEmpty())
        importVCardFile(file);
}

void TForm1::importVCardFile(const QString &file)
{
    QString notice;
    forms::guarded(this, [this, &file, &notice] {
        notice = MainState::importNotice(m_state.importVCard(file));
    });
    // Once the records are in: what was left out or changed, and why.
    if (!notice.isEmpty()) {
        QMessageBox box(QMessageBox::Information, forms::applicationTitle(), notice,
                        QMessageBox::Ok, this);
        forms::runModal(box, this);
    }
}

void TForm1::openFiles(const QStringList &files)
{
    for (const QString &file : files) {
        const bool cards = isVCardFile(file);
        forms::FileDialog &dialog = cards ? OpenDialog2 : OpenDialog1;
        dialog.remember(file);
        QDir::setCurrent(dialog.memory().folder); // as chooseFile() does
        if (cards)
            importVCardFile(file);
        else
            loadBookFile(file);
    }
}

void TForm1::exportVCardClick()
{
    const forms::FileChoice choice = chooseFile(SaveDialog2);
    if (!choice.chosen())
        return;
    // The file type chosen in the dialog is the version written.
    const vcard::Version version =
        choice.nameFilter == kFileFilterVCard21 ? vcard::Version::V21 : vcard::Version::V30;
    forms::guarded(this, [this, &choice, version] { m_state.exportVCard(choice.file, version); });
}

void TForm1::undoClick()
{
    forms::guarded(this, [this] { m_state.undo(); });
}

void TForm1::redoClick()
{
    forms::guarded(this, [this] { m_state.redo(); });
}

void TForm1::sortByNameClick()
{
    forms::guarded(this, [this] { m_state.sortByName(); });
}

void TForm1::findDuplicatesClick()
{
    forms::guarded(this, [this] { forms::findDuplicates(this, m_state); });
}

void TForm1::syncClick()
{
    m_sync->synchronize();
}

void TForm1::serverClick()
{
    m_sync->editServer();
}

bool TForm1::ensureBookFile()
{
    // After New the old name stays, but the book is no longer that file's; a load of a
    // file that is not there names one that does not exist yet: both need "Сохранить как".
    if (!m_state.saveEnabled() || m_state.BookFileName.isEmpty() ||
        !QFileInfo::exists(m_state.BookFileName))
        N4Click();
    return m_state.saveEnabled() && QFileInfo::exists(m_state.BookFileName);
}

void TForm1::N6Click()
{
    close();
}

void TForm1::N8Click()
{
    TForm3 dialog(this, m_state);
    forms::runModal(dialog, this);
}

void TForm1::N9Click()
{
    TForm4 dialog(this, m_state);
    forms::runModal(dialog, this);
}

void TForm1::N11Click()
{
    TForm2 box(this);
    forms::runModal(box, this);
}

void TForm1::N13Click()
{
    // No parent: the box stands centred on the screen.
    QMessageBox box(QMessageBox::NoIcon, forms::applicationTitle(), m_state.countText(),
                    QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    forms::runModal(box, this);
}

void TForm1::N14Click()
{
    // The page in the current folder comes first. Started from the desktop's menu the
    // program works in the home folder, so without a page there the copy installed with the
    // program (share/teloria beside its bin folder) is handed over.
    const QString local = QDir::current().absoluteFilePath(kHelpPage);
    const QString installed = QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                              QStringLiteral("/../share/teloria/") + kHelpPage);
    QString text;
    if (QFileInfo::exists(local) || QFileInfo::exists(installed)) {
        const QString page = QFileInfo::exists(local) ? local : installed;
        if (QDesktopServices::openUrl(QUrl::fromLocalFile(page)))
            return;
        text = kHelpNotOpened.arg(QDir::toNativeSeparators(page));
    } else {
        text =
            kHelpNotFound.arg(QDir::toNativeSeparators(local), QDir::toNativeSeparators(installed));
    }
    QMessageBox box(QMessageBox::Warning, forms::applicationTitle(), text, QMessageBox::Ok, this);
    forms::runModal(box, this);
}

void TForm1::Edit2KeyPress(char16_t &key)
{
    key = applyVerdict(keyrules::numberField(key));
}

void TForm1::Edit3KeyPress(char16_t &key)
{
    key = applyVerdict(keyrules::commentField(key));
}

void TForm1::ListBox1KeyPress(char16_t &key)
{
    key = applyVerdict(keyrules::recordList(key, m_state.deleteEnabled()));
}

void TForm1::ListBox2KeyPress(char16_t &key)
{
    ListBox1KeyPress(key); // the two lists share their rule
}

char16_t TForm1::applyVerdict(const KeyVerdict &verdict)
{
    switch (verdict.command) {
    case KeyVerdict::Command::AddOrChange:
        BitBtn1Click();
        break;
    case KeyVerdict::Command::Delete:
        BitBtn2Click();
        break;
    case KeyVerdict::Command::None:
        break;
    }
    return verdict.character;
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        // An entry field claims Ctrl+E for itself on X11 (the end of the line) and Ctrl+Z,
        // Ctrl+Shift+Z and Ctrl+Y for its own typing: these commands' keys stay the menu's in
        // every field, so that Ctrl+Z undoes the book's last command wherever the keyboard is.
        const QKeySequence keys(static_cast<QKeyEvent *>(event)->keyCombination());
        for (const QAction *action : {importAction, exportAction, undoAction, redoAction}) {
            if (action->shortcuts().contains(keys))
                return true; // not accepted: the shortcut goes to the menu
        }
    }
    if (event->type() != QEvent::KeyPress)
        return QMainWindow::eventFilter(watched, event);
    // The Delete key in the names or numbers list does what "." does there.
    if (const auto *press = static_cast<QKeyEvent *>(event);
        (watched == ListBox1 || watched == ListBox2) && press->key() == Qt::Key_Delete &&
        (press->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        char16_t key = u'.';
        ListBox1KeyPress(key);
        return true;
    }
    const char16_t typed = forms::typedCharacter(static_cast<QKeyEvent *>(event));
    if (typed == 0)
        return false;
    char16_t key = typed;
    if (watched == Edit2)
        Edit2KeyPress(key);
    else if (watched == Edit3)
        Edit3KeyPress(key);
    else if (watched == ListBox1)
        ListBox1KeyPress(key);
    else if (watched == ListBox2)
        ListBox2KeyPress(key);
    // The main window's rules only pass a character or swallow it.
    return key == 0;
}
