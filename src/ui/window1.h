#pragma once

#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtWidgets/QMainWindow>

#include <memory>

class BookingPage;
class PageEngine;
class CornerKeeper;
class ClockTimer;
class FirstFrame;
class PageKeeper;
class QMenu;
class SignIn;
class QNetworkAccessManager;
class QNetworkReply;
class QPushButton;
class QTabWidget;
class QTimer;
class QLabel;
class QTreeWidget;

// The one window: the next-booking page in a corner of the screen, and the
// list from which the app is chosen. It owns the current app id, the
// preference file's path, the service endpoint, its six members and every
// handler.
class Window1 : public QMainWindow
{
    Q_OBJECT
    Q_PROPERTY(qint64 id_app READ id_app)
    Q_PROPERTY(QString PrefFolderItem READ PrefFolderItem)
    Q_PROPERTY(QString MainURL READ MainURL CONSTANT)

public:
    static constexpr int ContentWidth = 346;
    static constexpr int ContentHeight = 181;
    static constexpr int RefreshPeriodMs = 300000;

    static QString defaultServiceUrl();

    // When the web engine, which takes most of a start, comes up: with the
    // window, or once the window's first frame is on screen. In the second
    // case HTMLViewer1() is null until webEngineStarted(), and the window
    // opens (reads its preferences, loads the page) then. The engine is the
    // page module's: when it cannot be loaded, the page is the plain one
    // built into the program, which says why below it.
    enum class EngineStart { WithWindow, AfterFirstFrame };

    // serviceRefusal: why the address found at start was refused (which
    // setting, and why); the window then asks nothing of any host.
    explicit Window1(const QString &mainUrl = defaultServiceUrl(),
                     const QString &preferencesFolder = defaultPreferencesFolder(),
                     const QString &serviceRefusal = {}, EngineStart engineStart = EngineStart::WithWindow,
                     QWidget *parent = nullptr);
    ~Window1() override;

    static QString defaultPreferencesFolder();

    qint64 id_app() const { return m_idApp; }
    // The preference file's path; empty while no preferences folder was found.
    QString PrefFolderItem() const { return m_prefFolderItem; }
    QString MainURL() const { return m_mainUrl; }

    QPushButton *BevelButton1() const { return m_bevelButton1; }
    QNetworkAccessManager *http() const { return m_http; }
    QTabWidget *TabPanel1() const { return m_tabPanel1; }
    // The page's view: the module's web engine, or the plain page's rich text.
    QWidget *HTMLViewer1() const { return m_htmlViewer1; }
    // The page behind it, null as long as HTMLViewer1() is.
    BookingPage *bookingPage() const { return m_page; }
    QTreeWidget *Listbox1() const { return m_listbox1; }
    QTimer *Timer1() const { return m_timer1; }
    QMenu *FileMenu() const;
    QAction *FileQuit() const;

    // Sign-ins asked by the service or a proxy, for the page and the app list.
    SignIn *signIn() const;

    // The content area: the 346 x 181 area below the menu bar in which the
    // members are placed.
    QWidget *contentArea() const { return centralWidget(); }

    void Vantorel();
    void CreatePref(const QString &text);
    void LoadPref();
    void ConfigApp(const QString &data);

Q_SIGNALS:
    // A failure the user must hear about (preference file). Also shown in a
    // non-modal message box and written to standard error.
    void problemReported(const QString &message);
    // The view, its page and the session's cookies exist from now on.
    void webEngineStarted();
    // The module's page gave up once made: the plain page stands in its place.
    void pageReplaced();

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private Q_SLOTS:
    void BevelButton1_Action();
    void http_PageReceived(QNetworkReply *reply);
    void TabPanel1_Change(int index);
    void Listbox1_DoubleClick(const QPoint &viewportPos);
    void Listbox1_Change();
    void Timer1_Action();

private:
    void Layout();
    void CreateControls();
    void _CreateControls0();
    void Event_Open();
    void Event_Close();

    void startWebEngine();
    // The page, its keeper and their wiring, on engine.
    void setUpPage(PageEngine *engine);
    // The module's page gave up after it was made: the plain page takes its place.
    void pageFailed(const QString &reason);
    void keepInCorner();
    // The app the preference file names, read without a word on failure:
    // the first frame's picture is chosen before the window opens.
    qint64 storedAppId() const;

    void placeInContent(QWidget *member, const QRect &contentRect);
    void placeTabMembers();
    void bindPreferences();
    void chooseRow(int row);
    void reportProblem(const QString &message);
    // Every load the user asks for goes through here first.
    void userAskedForLoad();

    qint64 m_idApp = 0;
    QString m_prefFolderItem;
    const QString m_mainUrl;
    const QString m_preferencesFolder;
    const QString m_preferenceFile; // in that folder, whether or not it is there yet
    const QString m_serviceRefusal;
    bool m_serviceHeld = false; // example or refused address: nothing is asked of it
    bool m_opened = false;
    bool m_openPending = false; // shown, and opens once the engine is up

    QPushButton *m_bevelButton1 = nullptr;
    QNetworkAccessManager *m_http = nullptr;
    QTabWidget *m_tabPanel1 = nullptr;
    QWidget *m_htmlViewer1 = nullptr;
    BookingPage *m_page = nullptr;
    // The plain page's, when no module's engine could be had.
    std::unique_ptr<PageEngine> m_plainEngine;
    bool m_pageTried = false;
    QTreeWidget *m_listbox1 = nullptr;
    QTimer *m_timer1 = nullptr;
    PageKeeper *m_pageKeeper = nullptr;
    CornerKeeper *m_cornerKeeper = nullptr;
    // Until the engine is up: the page's place, with the last page's picture.
    QWidget *m_pageStandIn = nullptr;
    QPointer<FirstFrame> m_earlyFrame;
    ClockTimer *m_engineFallback = nullptr;
    class FirstInput;
    FirstInput *m_firstInput = nullptr;

    // The app-list request under way; a newer one supersedes it.
    QPointer<QNetworkReply> m_pendingAppList;
};
