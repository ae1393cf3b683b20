#include "window1.h"

#include "menubar1.h"
#include "page/pagechoice.h"
#include "page/bookingpage.h"
#include "core/clock.h"
#include "core/clocktimer.h"
#include "field/lastpagepicture.h"
#include "firstframe.h"
#include "pagekeeper.h"
#include "service/appid.h"
#include "service/applist.h"
#include "service/applistrequest.h"
#include "service/nextbookingpage.h"
#include "service/profilefolder.h"
#include "page/sessioncookies.h"
#include "service/systemtrust.h"
#include "unconfiguredservice.h"
#include "settings/preferencefile.h"
#include "ui/cornerkeeper.h"
#include "vantorelconfig.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtGui/QCloseEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QKeyEvent>
#include <QtGui/QScreen>
#include <QtGui/QShortcut>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtOpenGLWidgets/QOpenGLWidget>
#include <QtWidgets/QApplication>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>

#include <functional>
#include <utility>

namespace {

// Member geometry, in content-area coordinates also for the members that sit
// on a tab of the tab panel.
constexpr QRect bevelButton1Rect(248, 152, 78, 20);
constexpr QRect tabPanel1Rect(9, 8, 317, 132);
constexpr QRect htmlViewer1Rect(19, 37, 296, 95);
constexpr QRect listbox1Rect(20, 33, 297, 100);

QFont systemFont(int pointSize)
{
    QFont font = QApplication::font();
    font.setPointSize(pointSize);
    font.setBold(false);
    font.setItalic(false);
    font.setUnderline(false);
    return font;
}

} // namespace

// Sees every event of the application while it lives, and calls then() at
// the first press or key meant for the window.
class Window1::FirstInput : public QObject
{
public:
    FirstInput(QWidget *window, std::function<void()> then)
        : QObject(window)
        , m_window(window)
        , m_then(std::move(then))
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::ShortcutOverride:
            if (watched->isWidgetType() && static_cast<QWidget *>(watched)->window() == m_window) {
                // then() may delete this filter: nothing of it is used after.
                const auto then = m_then;
                then();
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    QWidget *m_window;
    std::function<void()> m_then;
};

QString Window1::defaultServiceUrl()
{
    return QString::fromUtf8(VantorelConfig::serviceUrl);
}

QString Window1::defaultPreferencesFolder()
{
    return PreferenceFile::defaultFolder();
}

Window1::Window1(const QString &mainUrl, const QString &preferencesFolder, const QString &serviceRefusal,
                 EngineStart engineStart, QWidget *parent)
    : QMainWindow(parent)
    , m_mainUrl(mainUrl)
    , m_preferencesFolder(preferencesFolder)
    , m_preferenceFile(PreferenceFile::pathIn(preferencesFolder))
    , m_serviceRefusal(serviceRefusal)
{
    Layout();
    CreateControls();
    if (engineStart == EngineStart::WithWindow) {
        startWebEngine();
        return;
    }
    // The engine's start holds the event loop for a good part of a second:
    // the window shows first, with the last page's picture at the page's place.
    m_pageStandIn = new QWidget(m_tabPanel1->widget(0));
    m_pageStandIn->setObjectName(QStringLiteral("PageStandIn"));
    placeInContent(m_pageStandIn, htmlViewer1Rect);
    m_pageStandIn->installEventFilter(this);
    // Qt WebEngine's view drawn through OpenGL needs the window on that path
    // from the start, which a hidden widget of that kind gives it, or the
    // window is made again when the view comes. On it, a native child such as
    // WebView2's makes its ancestors and their siblings native windows that Qt
    // never draws (or that cover the view): only that engine's module takes it.
    if (PageChoice::moduleDrawsThroughOpenGl())
        (new QOpenGLWidget(m_pageStandIn))->hide();
    if (UnconfiguredService::notice(m_mainUrl, m_serviceRefusal).isEmpty()) {
        // Decided at its first paint, on the stand-in or on the view: sized as the page.
        m_earlyFrame = new FirstFrame(m_pageStandIn, nullptr, [this]() -> std::optional<LastPagePicture::Picture> {
            return LastPagePicture::read(LastPagePicture::path(ProfileFolder::keepingFolder()), m_mainUrl,
                                         storedAppId(), m_earlyFrame->devicePixelRatioF(), m_earlyFrame->size());
        });
    }
    // Whatever the user does first needs the page: a press or a key on the
    // window brings the engine up before any handler runs.
    m_firstInput = new FirstInput(this, [this] { startWebEngine(); });
}

Window1::~Window1()
{
    // A reply that ends as the members go (the page's, aborted) must reach no
    // handler of a window that is no longer whole.
    m_http->disconnect(this);
}

void Window1::Layout()
{
    setMenuBar(MenuBar1::instance());

    auto *content = new QWidget(this);
    content->setObjectName(QStringLiteral("content"));
    content->setFixedSize(ContentWidth, ContentHeight);
    setCentralWidget(content);
    // The window is the content area plus the menu bar, and cannot be resized.
    layout()->setSizeConstraint(QLayout::SetFixedSize);

    setWindowTitle(QStringLiteral("Vantorel"));
    // A title bar with a minimize button only: no close, maximize or full-screen.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);
}

void Window1::CreateControls()
{
    _CreateControls0();
}

void Window1::_CreateControls0()
{
    QWidget *content = centralWidget();

    m_bevelButton1 = new QPushButton(content);
    m_bevelButton1->setObjectName(QStringLiteral("BevelButton1"));
    m_bevelButton1->setText(QStringLiteral("Raffraichir"));
    m_bevelButton1->setFont(systemFont(10));
    m_bevelButton1->setFocusPolicy(Qt::NoFocus);
    m_bevelButton1->setAutoDefault(false);
    m_bevelButton1->setGeometry(bevelButton1Rect);
    m_bevelButton1->setAccessibleName(QStringLiteral("Raffraichir"));
    m_bevelButton1->setAccessibleDescription(
        QStringLiteral("Recharge la page de la prochaine réservation (touche F5, où que soit le focus)"));
    connect(m_bevelButton1, &QPushButton::clicked, this, &Window1::BevelButton1_Action);
    // The button never takes the focus: F5 is the keyboard's way to it, and
    // presses it, so that the key is the button in every respect.
    auto *refreshKey = new QShortcut(QKeySequence(Qt::Key_F5), this);
    refreshKey->setContext(Qt::WindowShortcut);
    connect(refreshKey, &QShortcut::activated, m_bevelButton1, &QPushButton::click);

    m_http = new QNetworkAccessManager(this);
    m_http->setObjectName(QStringLiteral("http"));
    m_http->setRedirectPolicy(QNetworkRequest::SameOriginRedirectPolicy);
    connect(m_http, &QNetworkAccessManager::finished, this, &Window1::http_PageReceived);
    // The list trusts no more than the page: what a browser would refuse
    // never gets the request, nor the session's cookies.
    SystemTrust::guard(m_http);

    m_tabPanel1 = new QTabWidget(content);
    m_tabPanel1->setObjectName(QStringLiteral("TabPanel1"));
    m_tabPanel1->setFont(systemFont(9));
    m_tabPanel1->setGeometry(tabPanel1Rect);
    for (const QString &caption : {QStringLiteral("Vantorel"), QStringLiteral("Configuer")}) {
        auto *page = new QWidget;
        page->setObjectName(QStringLiteral("TabPanel1Page%1").arg(m_tabPanel1->count() + 1));
        page->installEventFilter(this); // keeps the members at their content coordinates
        m_tabPanel1->addTab(page, caption);
    }
    m_tabPanel1->setCurrentIndex(0);
    m_tabPanel1->setAccessibleName(QStringLiteral("Vantorel et Configuer"));
    connect(m_tabPanel1, &QTabWidget::currentChanged, this, &Window1::TabPanel1_Change);

    m_listbox1 = new QTreeWidget(m_tabPanel1->widget(1));
    m_listbox1->setObjectName(QStringLiteral("Listbox1"));
    m_listbox1->setFont(systemFont(9));
    m_listbox1->setColumnCount(3);
    m_listbox1->setHeaderLabels({QStringLiteral("Nom"), QStringLiteral("id"), QString()});
    m_listbox1->setColumnHidden(1, true);
    m_listbox1->setColumnHidden(2, true);
    m_listbox1->header()->setSectionResizeMode(QHeaderView::Fixed);
    m_listbox1->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_listbox1->header()->setSectionsMovable(false);
    m_listbox1->header()->setSectionsClickable(false);
    m_listbox1->setRootIsDecorated(false);
    m_listbox1->setItemsExpandable(false);
    m_listbox1->setUniformRowHeights(true);
    m_listbox1->setAllColumnsShowFocus(true);
    m_listbox1->setSelectionMode(QAbstractItemView::SingleSelection);
    m_listbox1->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_listbox1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_listbox1->setDragEnabled(false);
    m_listbox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_listbox1->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    placeInContent(m_listbox1, listbox1Rect);
    m_listbox1->setAccessibleName(QStringLiteral("Liste des apps"));
    m_listbox1->setAccessibleDescription(
        QStringLiteral("Double-cliquez sur une app, ou appuyez sur Entrée, pour suivre ses réservations"));
    m_listbox1->installEventFilter(this);
    m_listbox1->viewport()->installEventFilter(this);
    connect(m_listbox1, &QTreeWidget::itemSelectionChanged, this, &Window1::Listbox1_Change);

    m_timer1 = new QTimer(this);
    m_timer1->setObjectName(QStringLiteral("Timer1"));
    m_timer1->setSingleShot(false);
    m_timer1->setInterval(RefreshPeriodMs);
    m_timer1->start();
    connect(m_timer1, &QTimer::timeout, this, &Window1::Timer1_Action);

}

void Window1::startWebEngine()
{
    if (std::exchange(m_pageTried, true))
        return;
    delete std::exchange(m_firstInput, nullptr);
    if (m_engineFallback)
        m_engineFallback->stop();
    // The module's engine, or the plain page built in where none loads.
    PageEngine *engine = PageChoice::engine(m_http, m_plainEngine);
    // One session for the page and the list: the profile's cookies, both ways.
    m_http->setCookieJar(new SessionCookies(engine->cookies()));
    setUpPage(engine);
    // The loads the user asks for: the button (F5 presses it), the Configuer
    // tab and choosing an app (chooseRow). Their questions come later, from
    // the network, so these may follow the handlers.
    connect(m_bevelButton1, &QPushButton::clicked, this, &Window1::userAskedForLoad);
    connect(m_tabPanel1, &QTabWidget::currentChanged, this, [this](int index) {
        if (index != 1)
            return;
        userAskedForLoad();
        // TabPanel1_Change has just sent it.
        if (m_pendingAppList)
            m_pageKeeper->watchAppList(m_pendingAppList);
    });
    if (m_pageStandIn) {
        // The picture is on the view now; the stand-in goes in the same turn,
        // so nothing is painted between the two.
        m_pageStandIn->removeEventFilter(this);
        delete std::exchange(m_pageStandIn, nullptr);
    }
    emit webEngineStarted();
    if (std::exchange(m_openPending, false))
        Event_Open();
}

void Window1::setUpPage(PageEngine *engine)
{
    m_page = engine->makePage(m_tabPanel1->widget(0));
    m_htmlViewer1 = m_page->view();
    m_htmlViewer1->setObjectName(QStringLiteral("HTMLViewer1"));
    m_htmlViewer1->setAccessibleName(QStringLiteral("Prochaine réservation"));
    placeInContent(m_htmlViewer1, htmlViewer1Rect);
    m_htmlViewer1->show(); // the window may be on screen already
    QWidget *pagePlace = m_htmlViewer1;
    // An example or refused address: the page and the list say so and ask nothing.
    m_serviceHeld = UnconfiguredService::hold(m_mainUrl, m_serviceRefusal, m_page, m_listbox1);

    // The page's field behaviour, on the members as they now stand.
    m_pageKeeper = new PageKeeper(m_page, pagePlace, m_listbox1, m_http, this, m_mainUrl);
    m_pageKeeper->setNextTickSource([timer = m_timer1] { return qint64(timer->remainingTime()); });
    // The last page's picture, in the profile's folder, from the next start's first frame.
    if (!m_serviceHeld)
        m_pageKeeper->keepPictures(m_mainUrl, [this] { return m_idApp; }, ProfileFolder::keepingFolder(),
                                   m_earlyFrame.data());
    // The page Vantorel would load, without taking the user off the tab in front.
    connect(m_pageKeeper, &PageKeeper::reloadRequested, this,
            [this] {
                if (m_page)
                    m_page->load(NextBookingPage::url(m_mainUrl, m_idApp));
            });
    connect(m_pageKeeper, &PageKeeper::appListRequested, this, [this] {
        TabPanel1_Change(1);
        if (m_pendingAppList)
            m_pageKeeper->watchAppList(m_pendingAppList);
    });
    // From the window's own event, so that the page and its keeper are
    // deleted outside any call of theirs: the engine that failed after the
    // page was made, and a page whose renderers keep going.
    const auto failed = [this](const QString &reason) {
        QMetaObject::invokeMethod(this, [this, reason] { pageFailed(reason); }, Qt::QueuedConnection);
    };
    m_page->listenFailure(m_pageKeeper, failed);
    connect(m_pageKeeper, &PageKeeper::gaveUp, this, failed);
}

void Window1::pageFailed(const QString &reason)
{
    if (m_plainEngine)
        return; // the plain page is already the one
    const QString why = QStringLiteral("Le moteur web n'est pas utilisé : %1.").arg(reason);
    qWarning().noquote() << why;
    // The jar keeps what the list was given, and hands no more to a profile
    // that has no browser behind it.
    if (auto *jar = qobject_cast<SessionCookies *>(m_http->cookieJar()))
        jar->leaveProfile();
    delete std::exchange(m_pageKeeper, nullptr);
    delete std::exchange(m_htmlViewer1, nullptr); // with its page
    m_page = nullptr;
    m_plainEngine = PageChoice::plainInstead(m_http, why);
    setUpPage(m_plainEngine.get());
    if (m_pendingAppList)
        m_pageKeeper->watchAppList(m_pendingAppList);
    // What the failed page was asked to show, on the tab the user is on.
    if (m_opened && !m_serviceHeld)
        m_page->load(NextBookingPage::url(m_mainUrl, m_idApp));
    emit pageReplaced();
}

void Window1::keepInCorner()
{
    if (m_cornerKeeper)
        return;
    // Into the corner now, and back into it whenever the screens change.
    m_cornerKeeper = new CornerKeeper(this, centralWidget());
    m_cornerKeeper->open();
}

qint64 Window1::storedAppId() const
{
    if (m_preferenceFile.isEmpty() || !QFileInfo(m_preferenceFile).isFile())
        return 0;
    const PreferenceFile::ReadResult read = PreferenceFile::readFirstLine(m_preferenceFile);
    return read.firstLine ? AppId::fromText(*read.firstLine) : 0;
}

QMenu *Window1::FileMenu() const
{
    return menuBar()->findChild<QMenu *>(QStringLiteral("FileMenu"));
}

QAction *Window1::FileQuit() const
{
    return menuBar()->findChild<QAction *>(QStringLiteral("FileQuit"));
}

void Window1::placeInContent(QWidget *member, const QRect &contentRect)
{
    const QPoint parentOrigin = member->parentWidget()->mapTo(centralWidget(), QPoint(0, 0));
    member->setGeometry(contentRect.translated(-parentOrigin));
}

void Window1::placeTabMembers()
{
    if (m_htmlViewer1)
        placeInContent(m_htmlViewer1, htmlViewer1Rect);
    if (m_listbox1)
        placeInContent(m_listbox1, listbox1Rect);
    if (m_pageStandIn)
        placeInContent(m_pageStandIn, htmlViewer1Rect);
}

bool Window1::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_pageTried) {
        if (watched == m_pageStandIn && event->type() == QEvent::Paint) {
            // After this frame has gone out.
            QTimer::singleShot(0, this, &Window1::startWebEngine);
        }
    }
    if (m_tabPanel1 && watched->parent() && watched->parent()->parent() == m_tabPanel1
        && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) {
        placeTabMembers();
    } else if (m_listbox1 && watched == m_listbox1->viewport()
               && event->type() == QEvent::MouseButtonDblClick) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton)
            Listbox1_DoubleClick(mouse->position().toPoint());
    } else if (watched == m_listbox1 && event->type() == QEvent::KeyPress) {
        // Return, or Enter on the main keys or the keypad, on the selected row
        // chooses it, as a double-click does. A current row that a Ctrl-click
        // left unselected is not a choice.
        const auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
            QTreeWidgetItem *item = m_listbox1->currentItem();
            if (item && item->isSelected())
                chooseRow(m_listbox1->indexOfTopLevelItem(item));
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void Window1::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (m_opened)
        return;
    m_opened = true;
    if (m_pageTried) {
        Event_Open();
        return;
    }
    // In its corner from the first frame; it opens once the engine is up,
    // after that frame, or after a second if the window is never painted.
    keepInCorner();
    m_openPending = true;
    m_engineFallback = Clock::instance()->createTimer(this);
    connect(m_engineFallback, &ClockTimer::timeout, this, &Window1::startWebEngine);
    m_engineFallback->start(1000);
}

void Window1::closeEvent(QCloseEvent *event)
{
    QMainWindow::closeEvent(event);
    if (event->isAccepted())
        Event_Close();
}

void Window1::Event_Open()
{
    placeTabMembers();
    keepInCorner();
    bindPreferences();
    Vantorel();
}

void Window1::Event_Close()
{
    QCoreApplication::exit(0);
}

void Window1::bindPreferences()
{
    if (const QString reason = PreferenceFile::ensureFolder(m_preferencesFolder); !reason.isEmpty()) {
        reportProblem(tr("Le dossier de préférences « %1 » n'est pas utilisable (%2) : "
                         "l'app choisie ne pourra pas être retenue.")
                          .arg(QDir::toNativeSeparators(m_preferencesFolder), reason));
        return;
    }
    m_prefFolderItem = m_preferenceFile;
    // Exists is true for a folder too: reading it then fails and is reported.
    if (QFileInfo::exists(m_prefFolderItem))
        LoadPref();
    else
        CreatePref(QString());
}

void Window1::LoadPref()
{
    const PreferenceFile::ReadResult read = PreferenceFile::readFirstLine(m_prefFolderItem);
    if (!read.firstLine) {
        reportProblem(tr("Impossible de lire le fichier de préférences « %1 » : %2.")
                          .arg(QDir::toNativeSeparators(m_prefFolderItem), read.error));
        return;
    }
    m_idApp = AppId::fromText(*read.firstLine);
}

void Window1::CreatePref(const QString &text)
{
    if (m_prefFolderItem.isEmpty()) {
        reportProblem(tr("Le choix n'a pas été enregistré : aucun dossier de préférences."));
        return;
    }
    const QString error = PreferenceFile::write(m_prefFolderItem, text);
    if (!error.isEmpty()) {
        reportProblem(tr("Impossible d'enregistrer le fichier de préférences « %1 » : %2.")
                          .arg(QDir::toNativeSeparators(m_prefFolderItem), error));
    }
}

void Window1::userAskedForLoad()
{
    m_pageKeeper->userAskedForLoad();
}

SignIn *Window1::signIn() const
{
    return m_pageKeeper ? m_pageKeeper->signIn() : nullptr;
}

void Window1::reportProblem(const QString &message)
{
    qWarning().noquote() << message;
    emit problemReported(message);
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Vantorel"), message,
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

void Window1::Vantorel()
{
    if (m_page)
        m_page->load(NextBookingPage::url(m_mainUrl, m_idApp));
    m_tabPanel1->setCurrentIndex(0);
}

void Window1::BevelButton1_Action()
{
    Vantorel();
}

void Window1::Timer1_Action()
{
    Vantorel();
}

void Window1::TabPanel1_Change(int index)
{
    if (index != 1)
        return;
    if (m_serviceHeld)
        return; // the list area already says why
    if (QNetworkReply *older = m_pendingAppList) {
        m_pendingAppList = nullptr;
        older->abort();
    }
    m_pendingAppList = m_http->post(AppListRequest::request(m_mainUrl),
                                    AppListRequest::body(m_idApp));
    AppListRequest::bound(m_pendingAppList);
}

void Window1::http_PageReceived(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply != m_pendingAppList)
        return; // superseded by a newer request
    m_pendingAppList = nullptr;
    if (!AppListRequest::isServiceAnswer(*reply))
        return;
    // UTF-8 whatever the headers say.
    ConfigApp(QString::fromUtf8(reply->readAll()));
}

void Window1::ConfigApp(const QString &data)
{
    m_listbox1->clear();
    const QList<AppEntry> entries = AppList::parse(data);
    QList<QTreeWidgetItem *> rows;
    rows.reserve(entries.size());
    for (const AppEntry &entry : entries) {
        auto *row = new QTreeWidgetItem(QStringList{entry.name, entry.idText});
        rows.append(row);
    }
    m_listbox1->addTopLevelItems(rows);
    const qsizetype selected = AppList::selectedRow(entries, AppId::toText(m_idApp));
    if (selected >= 0)
        m_listbox1->setCurrentItem(rows.at(selected));
}

void Window1::Listbox1_Change()
{
    const QList<QTreeWidgetItem *> selected = m_listbox1->selectedItems();
    if (selected.isEmpty())
        return; // no row: nothing to take the app from
    m_idApp = AppId::fromText(selected.first()->text(1));
}

void Window1::Listbox1_DoubleClick(const QPoint &viewportPos)
{
    QTreeWidgetItem *item = m_listbox1->itemAt(viewportPos);
    if (!item)
        return; // below the last row: no app to choose
    chooseRow(m_listbox1->indexOfTopLevelItem(item));
}

void Window1::chooseRow(int row)
{
    const QTreeWidgetItem *item = m_listbox1->topLevelItem(row);
    if (!item)
        return;
    m_idApp = AppId::fromText(item->text(1));
    userAskedForLoad();
    Vantorel();
    m_tabPanel1->setCurrentIndex(0);
    CreatePref(AppId::toText(m_idApp));
}
