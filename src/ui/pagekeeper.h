#pragma once

#include "page/pageloadoutcome.h"
#include "field/signin.h"
#include "service/systemtrust.h"
#include "page/bookingpage.h"

#include <QtCore/QDateTime>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QUrl>

#include <functional>
#include <optional>

class AppListFailureLine;
class FirstFrame;
class FreshnessKeeper;
class OfflineNotice;
class RendererRecovery;
class QNetworkAccessManager;
class QNetworkReply;
class QWidget;

// Everything the page and the app list need beyond loading and posting: it
// keeps the page current through outages, sleep and network changes, shows
// the offline notice and the list's failure line, signs in, sends new
// windows to the browser, and gives the page the system's trust in
// certificates (saying what failed when a certificate is refused). The window hands over its page, list and network
// access manager once they are set up, and tells it when the user asked for
// a load; it says when the page or the list should be asked for again.
class PageKeeper : public QObject
{
    Q_OBJECT

public:
    // page: null when the page module could not be loaded; pagePlace is then
    // what stands at the page's place, and the list is kept alone. service:
    // the address whose app pages the view shows.
    PageKeeper(BookingPage *page, QWidget *pagePlace, QWidget *list, QNetworkAccessManager *http,
               QWidget *window, const QString &service = {});
    ~PageKeeper() override;

    // The one way in for a load the user asked for: Raffraichir, F5, the
    // Configuer tab, choosing an app. A sign-in the user cancelled is asked again.
    void userAskedForLoad();

    // reply: the app-list request just sent.
    void watchAppList(QNetworkReply *reply);

    // How long until the next five-minute tick, to tell the user the earlier try.
    void setNextTickSource(std::function<qint64()> msToNextTick);

    SignIn *signIn() const { return m_signIn; }

    // Keeps a picture of the last sound page of service's current app (asked
    // of appId when needed) in the web profile's folder, and shows it from
    // the first frame of the next start until the live page is on screen.
    // shownAlready: the picture that the window put at the page's place
    // before the view existed, which moves onto the view.
    void keepPictures(const QString &service, std::function<qint64()> appId,
                      const QString &folder, FirstFrame *shownAlready = nullptr);
    FirstFrame *firstFrame() const { return m_firstFrame; }

    // Where the load under way stands, as far as keeping the page goes: what
    // its end will mean. Each change is said on vantorel.page (debug).
    enum class State {
        Idle,        // no load under way
        Loading,     // a load under way, its end to be judged
        SignInLeft,  // the load under way met a sign-in left to the user: the service answered
        Stopping,    // the load under way had no answer in time, already counted as failed
        PuttingBack, // the load under way puts the last sound page (or nothing) back
    };
    Q_ENUM(State)
    State state() const { return m_state; }

Q_SIGNALS:
    // The app's page should be loaded again (a retry, the world came back).
    void reloadRequested();
    // The app list should be asked for again (a sign-in was answered).
    void appListRequested();
    // The page cannot be kept on its engine (its renderers keep going): the
    // window puts the plain page in its place. reason, in French.
    void gaveUp(const QString &reason);

private:
    // The page while its view lives.
    BookingPage *page() const;
    void setState(State state);
    void loadEnded(const BookingPage::LoadEvent &load);
    void judgeEnd(const BookingPage::LoadEvent &load);
    void putBackLastSound();
    void rendererGone(const QString &why);
    void restoreAfterRenderer();
    void reloadAfterRenderer();
    bool otherAppShown() const { return !m_shownAppPage.isEmpty() && m_shownAppPage != m_appPage; }
    void loadingChanged(const BookingPage::LoadEvent &load);
    bool certificateError(SystemTrust::EngineComplaint complaint, const QList<QSslCertificate> &chain,
                          const QString &host);
    void stopUnanswered();
    void answerReady(SignIn::Source source);
    void leftUnsigned(SignIn::Source source);
    void loadAgainSigned();
    void dropOtherAppsPicture();
    void appPageStarted(const QUrl &url);
    void soundPageShown(const QUrl &url, bool keep);
    void takePicture(const QUrl &url);
    bool pictureWanted(const QUrl &url, qint64 app) const;
    void keepPicture(const QImage &image, qint64 app);

    BookingPage *m_page = nullptr;
    QPointer<QWidget> m_view;
    FirstFrame *m_firstFrame = nullptr;
    QString m_pictureService;
    std::function<qint64()> m_pictureAppId;
    QString m_picturePath;
    qint64 m_pictureTakenMs = -1; // monotonic
    std::optional<qint64> m_pictureKeptFor; // the app the file was last checked for
    int m_renderWait = 0;          // counts the sound loads, so that a stale wait does nothing
    int m_loadsSeen = 0;           // counts every load event, so that a late picture of another is dropped
    FreshnessKeeper *m_freshness = nullptr;
    RendererRecovery *m_recovery = nullptr;
    OfflineNotice *m_notice = nullptr;
    AppListFailureLine *m_listFailure = nullptr;
    SignIn *m_signIn = nullptr;
    QPointer<QNetworkReply> m_listReply;

    State m_state = State::Idle;
    // What the view is still owed since its renderer went with its document.
    enum class Renderer {
        Whole,                // nothing
        PutBackDue,           // the last sound page, once no load is under way; the reload comes in its time
        PutBackDueThenReload, // the same, then the app's page at once
        ReloadAfterPutBack,   // the put back under way, then the app's page
    };
    Renderer m_renderer = Renderer::Whole;
    // A sign-in was answered while its load still ran: loaded again, signed,
    // once that load has ended. The same for the app list, after this reply.
    std::function<void()> m_whenLoadEnds;
    std::function<void()> m_whenListEnds;
    QString m_refusedCause;       // the load under way met this refused certificate
    QString m_refusedBrief;
    QString m_lastReport;         // said once on standard error while it stays the same
    QString m_soundHtml;
    QUrl m_soundUrl;
    const QString m_service;
    QUrl m_appPage;               // the app page the view stands for: the last one asked for
    QUrl m_shownAppPage;          // the app page whose content the view holds; empty: none yet
};
