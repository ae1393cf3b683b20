#include "pagekeeper.h"

#include "applistfailureline.h"
#include "page/bookingpage.h"
#include "core/clock.h"
#include "field/lastpagepicture.h"
#include "firstframe.h"
#include "service/nextbookingpage.h"
#include "field/freshnesskeeper.h"
#include "field/rendererrecovery.h"
#include "page/pageloadoutcome.h"
#include "newwindowlinks.h"
#include "offlinenotice.h"
#include "service/systemtrust.h"
#include "signinprompt.h"

#include <QtCore/QDebug>
#include <QtCore/QEvent>
#include <QtCore/QLoggingCategory>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

#include <utility>

Q_LOGGING_CATEGORY(lcPage, "vantorel.page", QtWarningMsg)

PageKeeper::PageKeeper(BookingPage *page, QWidget *pagePlace, QWidget *list, QNetworkAccessManager *http,
                       QWidget *window, const QString &service)
    : QObject(window)
    , m_page(page)
    , m_view(pagePlace)
    , m_freshness(new FreshnessKeeper(this))
    , m_recovery(new RendererRecovery(this))
    , m_notice(new OfflineNotice(pagePlace))
    , m_listFailure(new AppListFailureLine(list))
    , m_signIn(new SignIn(std::make_unique<SignInPrompt>(window), this))
    , m_service(service)
{
    setObjectName(QStringLiteral("PageKeeper"));
    connect(m_freshness, &FreshnessKeeper::offline, m_notice, &OfflineNotice::showOffline);
    connect(m_freshness, &FreshnessKeeper::online, m_notice, &OfflineNotice::clear);
    connect(m_freshness, &FreshnessKeeper::reloadRequested, this, &PageKeeper::reloadRequested);
    connect(m_freshness, &FreshnessKeeper::stopRequested, this, &PageKeeper::stopUnanswered);
    connect(m_recovery, &RendererRecovery::reloadDue, this, &PageKeeper::reloadAfterRenderer);
    connect(m_signIn, &SignIn::requestLeftUnsigned, this, &PageKeeper::leftUnsigned);
    connect(m_signIn, &SignIn::answerReady, this, &PageKeeper::answerReady);
    m_signIn->watch(http);
    if (!page)
        return;

    // What the page hears and is asked, in one place.
    page->listenLoads(this, [this](const BookingPage::LoadEvent &load) {
        ++m_loadsSeen;
        loadingChanged(load);
    });
    page->listenRefusedRedirects(this, [this] { m_freshness->expectFailure(); });
    page->listenRendererGone(this, [this](const QString &why) { rendererGone(why); });
    page->answerNewWindow(this, &NewWindowLinks::open);
    page->answerCertificate(this, [this](const BookingPage::CertificateQuestion &question) {
        return certificateError(question.complaint, question.chain, question.host);
    });
    m_signIn->watch(page);
}

PageKeeper::~PageKeeper() = default;

void PageKeeper::userAskedForLoad()
{
    m_signIn->userAskedForLoad();
}

void PageKeeper::watchAppList(QNetworkReply *reply)
{
    m_listReply = reply;
    m_listFailure->watch(reply);
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        if (reply != m_listReply || !m_whenListEnds)
            return;
        // After the window has read this reply: the next one replaces it.
        QTimer::singleShot(0, this, std::exchange(m_whenListEnds, nullptr));
    });
}

void PageKeeper::setNextTickSource(std::function<qint64()> msToNextTick)
{
    m_freshness->setNextTickSource(std::move(msToNextTick));
}

BookingPage *PageKeeper::page() const
{
    return m_view ? m_page : nullptr;
}

void PageKeeper::setState(State state)
{
    if (state == m_state)
        return;
    qCDebug(lcPage) << "page:" << m_state << "->" << state;
    m_state = state;
}

void PageKeeper::loadingChanged(const BookingPage::LoadEvent &load)
{
    if (load.kind != PageLoadOutcome::Kind::Started) {
        dropOtherAppsPicture();
        loadEnded(load);
        return;
    }
    // Any other load replaces the putting back.
    if (m_state == State::PuttingBack && load.putBack)
        return;
    setState(State::Loading);
    m_refusedCause.clear();
    m_refusedBrief.clear();
    appPageStarted(load.url);
    m_freshness->loadStarted();
    dropOtherAppsPicture();
}

void PageKeeper::loadEnded(const BookingPage::LoadEvent &load)
{
    const bool putBackEnded = m_state == State::PuttingBack;
    judgeEnd(load);
    if (load.kind == PageLoadOutcome::Kind::Sound && !load.putBack) {
        // The booking is back, in whatever renderer.
        m_renderer = Renderer::Whole;
        m_recovery->pageShown();
    } else if (putBackEnded && m_renderer == Renderer::ReloadAfterPutBack) {
        m_renderer = Renderer::Whole;
        QTimer::singleShot(0, this, &PageKeeper::reloadAfterRenderer);
    }
    restoreAfterRenderer();
}

// What the end of a load means depends on what the load was: a put-back ends
// quietly, a stopped load was already counted as failed, and any other is the
// service's answer, or the network's failure, to judge.
void PageKeeper::judgeEnd(const BookingPage::LoadEvent &load)
{
    using Kind = PageLoadOutcome::Kind;
    const Kind kind = load.kind;
    switch (m_state) {
    case State::PuttingBack:
        setState(State::Idle);
        return;
    case State::Stopping:
        setState(State::Idle);
        // What the stopped load left in place is no page of this app's.
        if (otherAppShown())
            putBackLastSound();
        return;
    case State::Idle:
    case State::Loading:
    case State::SignInLeft:
        break;
    }
    // Replaced by a newer load, whose end decides.
    if (kind == Kind::Abandoned && page() && page()->isLoading())
        return;
    const bool signInMet = m_state == State::SignInLeft;
    setState(State::Idle);
    // Said before the keeper tells the notice; any other end is no
    // certificate's doing, and the last word on it until the next one.
    if (kind == Kind::Failed && load.certificateRefused && !m_refusedCause.isEmpty()) {
        m_notice->setCause(m_refusedCause, m_refusedBrief);
    } else if (kind != Kind::Abandoned) {
        m_notice->setCause(QString(), QString());
        m_lastReport.clear();
    }
    m_freshness->loadEnded(kind);
    if (m_firstFrame && signInMet)
        m_firstFrame->drop(); // the sign-in's own page, not the booking of an earlier session
    if (kind == Kind::Sound)
        m_shownAppPage = m_appPage;
    if (kind == Kind::Sound && !signInMet) {
        // An error the service sent is shown, but never kept as its page.
        soundPageShown(load.url, load.served);
        m_soundUrl = load.url;
        page()->takeHtml(this, [this, url = load.url](const QString &html) {
            if (m_soundUrl == url)
                m_soundHtml = html;
        });
    }
    // A gateway's body was put on screen in the service's name: take it away.
    // A failure below HTTP leaves the document in place, which after a change
    // of app is another app's: take that away too.
    if (kind == Kind::Failed && (load.httpStatusFailure || otherAppShown()))
        putBackLastSound();
    if (m_whenLoadEnds)
        QTimer::singleShot(0, this, std::exchange(m_whenLoadEnds, nullptr));
}

// The last sound page of this app, or nothing when there is none (another
// app's was the last).
void PageKeeper::putBackLastSound()
{
    m_shownAppPage = m_appPage;
    setState(State::PuttingBack);
    if (!page())
        return;
    if (m_soundHtml.isEmpty())
        page()->putBack(QString(), QUrl());
    else
        page()->putBack(m_soundHtml, m_soundUrl);
}

// The view lost its document with its renderer: the last sound page goes
// back at once, so that the booking stays in view, and the app's page is
// loaded again through the window, as any load, when the recovery says.
// No outage: the freshness keeper hears only the loads.
void PageKeeper::rendererGone(const QString &why)
{
    const RendererRecovery::Step step = m_recovery->rendererGone();
    qCDebug(lcPage) << "renderer gone:" << step << m_recovery->waitMs() << "ms," << why;
    if (step == RendererRecovery::Step::GiveUp) {
        emit gaveUp(RendererRecovery::givingUpText(why));
        return;
    }
    if (step == RendererRecovery::Step::ReloadNow) {
        qWarning().noquote() << QStringLiteral("La page a perdu le programme qui la dessine : %1 ; elle est "
                                               "rechargée.").arg(why);
        m_renderer = Renderer::PutBackDueThenReload;
    } else {
        qWarning().noquote() << QStringLiteral("La page a perdu le programme qui la dessine : %1 ; elle sera "
                                               "rechargée dans %2 s.").arg(why).arg((m_recovery->waitMs() + 500) / 1000);
        m_renderer = Renderer::PutBackDue;
    }
    restoreAfterRenderer();
}

// A load under way when the renderer went ends first: it may bring the
// booking back in a new renderer by itself.
void PageKeeper::restoreAfterRenderer()
{
    if (m_renderer != Renderer::PutBackDue && m_renderer != Renderer::PutBackDueThenReload)
        return;
    if (!page() || page()->isLoading())
        return;
    m_renderer = m_renderer == Renderer::PutBackDueThenReload ? Renderer::ReloadAfterPutBack : Renderer::Whole;
    putBackLastSound();
}

void PageKeeper::reloadAfterRenderer()
{
    // A load under way (the user's, a retry) stands for it.
    if (!page() || page()->isLoading())
        return;
    emit reloadRequested();
}

bool PageKeeper::certificateError(SystemTrust::EngineComplaint complaint, const QList<QSslCertificate> &chain,
                                  const QString &host)
{
    const SystemTrust::Verdict verdict = SystemTrust::judgePage(complaint, chain, host);
    if (verdict.accepted)
        return true;
    m_refusedCause = SystemTrust::pageText(verdict);
    m_refusedBrief = SystemTrust::shortReason(verdict);
    const QString report = SystemTrust::report(verdict, QStringLiteral("la page"));
    if (report != std::exchange(m_lastReport, report))
        qWarning().noquote() << report;
    return false;
}

void PageKeeper::stopUnanswered()
{
    // No answer in time is the network's doing, whatever failed before.
    m_notice->setCause(QString(), QString());
    m_lastReport.clear();
    if (!page() || !page()->isLoading())
        return;
    setState(State::Stopping);
    page()->stop();
}

void PageKeeper::leftUnsigned(SignIn::Source source)
{
    if (source == SignIn::Source::Page) {
        // The service answered; the user may take their time.
        if (m_state == State::Idle || m_state == State::Loading)
            setState(State::SignInLeft);
        m_freshness->loadMetSignIn();
    } else {
        m_listFailure->excuseCurrent();
    }
}

void PageKeeper::answerReady(SignIn::Source source)
{
    if (source == SignIn::Source::Page) {
        if (page() && page()->isLoading())
            m_whenLoadEnds = [this] { loadAgainSigned(); };
        else
            loadAgainSigned();
    } else if (m_listReply && m_listReply->isRunning()) {
        m_whenListEnds = [this] { emit appListRequested(); };
    } else {
        emit appListRequested();
    }
}

void PageKeeper::loadAgainSigned()
{
    if (!page())
        return;
    // The address that asked, which a followed link may have made another
    // than the app's page.
    const QUrl url = page()->url();
    if (url.isValid() && url.scheme() != QLatin1String("data"))
        page()->load(url);
    else
        emit reloadRequested();
}

void PageKeeper::keepPictures(const QString &service, std::function<qint64()> appId, const QString &folder,
                              FirstFrame *shownAlready)
{
    if (!page() || m_firstFrame)
        return;
    m_pictureService = service;
    m_pictureAppId = std::move(appId);
    m_picturePath = LastPagePicture::path(folder);
    QWidget *view = m_view;
    if (shownAlready) {
        m_firstFrame = shownAlready;
        m_firstFrame->moveOnto(view, m_notice);
        if (const auto taken = m_firstFrame->pictureTakenAt())
            m_freshness->pageShownFrom(*taken);
    } else {
        m_firstFrame = new FirstFrame(view, m_notice, [this, view]() -> std::optional<LastPagePicture::Picture> {
            return LastPagePicture::read(m_picturePath, m_pictureService, m_pictureAppId(),
                                         view->devicePixelRatioF(), view->size());
        });
        m_firstFrame->show();
    }
    connect(m_firstFrame, &FirstFrame::pictureShown, m_freshness, &FreshnessKeeper::pageShownFrom);
    connect(m_freshness, &FreshnessKeeper::offline, m_firstFrame, [this] { m_firstFrame->setLineShown(false); });
}

// The window exists to say whether this app is booked: from the first load
// of another app's page, nothing of the one before stands for it, neither the
// page put back after a failure nor its time in the offline line.
void PageKeeper::appPageStarted(const QUrl &url)
{
    if (!NextBookingPage::isAppPage(url, m_service) || url == m_appPage)
        return;
    const bool other = !m_appPage.isEmpty();
    m_appPage = url;
    if (!other) {
        m_shownAppPage = url; // whatever the view holds, it stands for the first app
        return;
    }
    m_soundHtml.clear();
    m_soundUrl.clear();
    m_freshness->pageReplaced();
}

// Another app chosen: its picture is not this one's, on screen or on disk.
void PageKeeper::dropOtherAppsPicture()
{
    if (!m_firstFrame || !m_pictureAppId)
        return;
    const qint64 app = m_pictureAppId();
    if (m_firstFrame->pictureAppId().value_or(app) != app)
        m_firstFrame->drop();
    if (m_pictureKeptFor != app && LastPagePicture::storedAppId(m_picturePath).value_or(app) != app)
        LastPagePicture::remove(m_picturePath);
    m_pictureKeptFor = app;
}

// The view shows the new page once its renderer has drawn it, a frame or two
// after the load ended: until then the picture stays, or the user would see
// the empty view between the two.
void PageKeeper::soundPageShown(const QUrl &url, bool keep)
{
    if (!m_firstFrame || !m_view)
        return;
    const int wait = ++m_renderWait;
    QWidget *surface = m_view->focusProxy() ? m_view->focusProxy() : m_view.data();
    auto *frames = new QObject(this);
    auto done = [this, frames, wait, url, keep] {
        if (frames->property("done").toBool())
            return;
        frames->setProperty("done", true);
        frames->deleteLater();
        if (wait != m_renderWait)
            return;
        m_firstFrame->drop();
        // Once the view is on screen alone, so that the picture is of the page.
        QTimer::singleShot(50, this, [this, wait, url, keep] {
            if (wait == m_renderWait && keep)
                takePicture(url);
        });
    };
    struct FrameCounter : QObject
    {
        std::function<void()> done;
        int frames = 0;
        bool eventFilter(QObject *, QEvent *event) override
        {
            if (event->type() == QEvent::Paint && ++frames == 2)
                QTimer::singleShot(0, this, done);
            return false;
        }
    };
    auto *counter = new FrameCounter;
    counter->setParent(frames);
    counter->done = done;
    surface->installEventFilter(counter);
    // Headless, or a renderer that draws nothing new: not for ever.
    QTimer::singleShot(1000, frames, done);
}

bool PageKeeper::pictureWanted(const QUrl &url, qint64 app) const
{
    // Only the app's own page as the service sent it: not a followed link,
    // a put-back, a notice over it, a load under way or a sign-in's page.
    return page() && m_pictureAppId && m_pictureAppId() == app && url == NextBookingPage::url(m_pictureService, app)
        && page()->url() == url && !page()->isLoading() && !m_notice->isVisible() && !m_firstFrame->isVisible()
        && m_state != State::PuttingBack && m_state != State::SignInLeft && !m_freshness->isOffline()
        && m_view->isVisible();
}

void PageKeeper::takePicture(const QUrl &url)
{
    if (!page() || !m_pictureAppId || m_picturePath.isEmpty())
        return;
    Clock *clock = Clock::instance();
    if (!LastPagePicture::due(m_pictureTakenMs, clock->monotonicMs()))
        return;
    const qint64 app = m_pictureAppId();
    if (!pictureWanted(url, app))
        return;
    const int load = m_loadsSeen;
    page()->takePicture(this, [this, url, app, load](const QImage &image) {
        // The page may have moved on while the picture was made.
        if (load != m_loadsSeen || !pictureWanted(url, app))
            return;
        keepPicture(image, app);
    });
}

void PageKeeper::keepPicture(const QImage &image, qint64 app)
{
    // A view that drew nothing (no display to render on) gives one colour.
    const QRgb first = image.isNull() ? 0 : image.pixel(0, 0);
    bool plain = true;
    for (int y = 0; plain && y < image.height(); y += 3)
        for (int x = 0; plain && x < image.width(); x += 3)
            plain = image.pixel(x, y) == first;
    if (plain)
        return;
    Clock *clock = Clock::instance();
    m_pictureTakenMs = clock->monotonicMs();
    const QString error = LastPagePicture::write(
        m_picturePath, {m_pictureService, app, clock->now(), image});
    if (!error.isEmpty()) {
        qCWarning(lcFirstFrame).noquote() << "picture not kept:" << error;
        return;
    }
    m_pictureKeptFor = app;
    qCInfo(lcFirstFrame, "picture taken");
}
