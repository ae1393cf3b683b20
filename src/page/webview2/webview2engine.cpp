#include "webview2engine.h"

#include "comhandler.h"
#include "webview2cookies.h"
#include "webview2options.h"
#include "webview2page.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QDir>
#include <QtCore/QTimer>

namespace {

// How long the session's end waits for the browser's processes, which write
// the profile out as they go.
constexpr DWORD browserExitWaitAtEndMs = 5000;

// After this marker the program's arguments are the web engine's own.
constexpr QLatin1String engineArgumentsMarker("--webEngineArgs");

} // namespace

QString WebView2Engine::refusal()
{
    LPWSTR found = nullptr;
    const HRESULT result = GetAvailableCoreWebView2BrowserVersionString(nullptr, &found);
    const QString version = WebView2::taken(found);
    if (FAILED(result))
        return WebView2::failure(result);
    if (version.isEmpty())
        return WebView2::failure(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    int order = 0;
    if (SUCCEEDED(CompareBrowserVersions(version.toStdWString().c_str(), WebView2::minimumRuntime, &order))
        && order < 0) {
        return QStringLiteral("la version %1 de Microsoft Edge WebView2 est trop ancienne, il faut au moins la %2")
            .arg(version, QString::fromWCharArray(WebView2::minimumRuntime));
    }
    return QString();
}

QString WebView2Engine::browserArguments(const QStringList &applicationArguments)
{
    const qsizetype marker = applicationArguments.indexOf(engineArgumentsMarker);
    if (marker < 0)
        return QString();
    QStringList switches;
    for (QString argument : applicationArguments.mid(marker + 1)) {
        // One command line, as Chromium's is parsed on Windows.
        if (argument.contains(u' ') || argument.contains(u'\t'))
            argument = u'"' + argument + u'"';
        switches << argument;
    }
    return switches.join(u' ');
}

WebView2Engine::WebView2Engine(const QString &profileFolder)
{
    m_clock.start();
    if (profileFolder.isEmpty()) {
        // Nothing kept between runs: a folder of this session's own.
        m_sessionFolder = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("vantorel-XXXXXX")));
        m_userDataFolder = m_sessionFolder->path();
    } else {
        m_userDataFolder = profileFolder;
        QDir().mkpath(profileFolder);
    }
    start();
}

WebView2Engine::~WebView2Engine()
{
    release();
}

void WebView2Engine::start()
{
    m_state = State::Starting;
    const int generation = ++m_generation;
    QPointer<WebView2Engine> alive(this);
    // The sign-in allow-list and whatever else the program gives its engine.
    auto *options = new WebView2Options(browserArguments(QCoreApplication::arguments()).toStdWString(),
                                        WebView2::minimumRuntime);
    const HRESULT started = withHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [alive, generation](HRESULT result, ICoreWebView2Environment *environment) -> HRESULT {
            if (alive)
                alive->created(generation, result, environment);
            return S_OK;
        },
        [this, options](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler *handler) {
            return CreateCoreWebView2EnvironmentWithOptions(
                nullptr, QDir::toNativeSeparators(m_userDataFolder).toStdWString().c_str(), options, handler);
        });
    options->Release();
    if (FAILED(started))
        created(generation, started, nullptr);
}

void WebView2Engine::created(int generation, HRESULT result, ICoreWebView2Environment *environment)
{
    if (generation != m_generation || m_state != State::Starting)
        return;
    if (FAILED(result) || !environment) {
        const QString failure = WebView2::failure(FAILED(result) ? result : E_UNEXPECTED);
        if (generation > 1) {
            // Made again after a failure: another failure, on the same budget.
            m_state = State::Ready;
            browserGone(failure);
            return;
        }
        m_state = State::Failed;
        m_failure = failure;
    } else {
        m_state = State::Ready;
        m_environment = environment;
        wire();
    }
    // Not inside WebView2's call: a page's next step makes its own.
    QMetaObject::invokeMethod(this, [this, generation] {
        if (generation != m_generation)
            return;
        for (WebView2Page *page : pages())
            page->environmentReady(m_environment.Get(), m_failure);
    }, Qt::QueuedConnection);
}

void WebView2Engine::wire()
{
    QPointer<WebView2Engine> alive(this);
    withHandler<ICoreWebView2NewBrowserVersionAvailableEventHandler>(
        IID_ICoreWebView2NewBrowserVersionAvailableEventHandler,
        [alive](ICoreWebView2Environment *, IUnknown *) -> HRESULT {
            if (alive && !alive->m_newVersion) {
                alive->m_newVersion = true;
                qInfo().noquote() << QStringLiteral("Une version plus récente de Microsoft Edge WebView2 est "
                                                    "installée : la page passera dessus au prochain moment calme.");
            }
            return S_OK;
        },
        [this](auto *handler) { return m_environment->add_NewBrowserVersionAvailable(handler, &m_versionToken); });
    // Raised once every process of the browser has ended and its folder is
    // free, for a failure or for a normal end (every view closed).
    ComPtr<ICoreWebView2Environment5> fifth;
    m_exitWired = SUCCEEDED(m_environment->QueryInterface(IID_ICoreWebView2Environment5, &fifth))
        && SUCCEEDED(withHandler<ICoreWebView2BrowserProcessExitedEventHandler>(
            IID_ICoreWebView2BrowserProcessExitedEventHandler,
            [alive](ICoreWebView2Environment *, ICoreWebView2BrowserProcessExitedEventArgs *args) -> HRESULT {
                COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind = COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED;
                args->get_BrowserProcessExitKind(&kind);
                if (alive)
                    QMetaObject::invokeMethod(alive, [alive, kind] {
                        if (alive)
                            alive->browserExited(kind);
                    }, Qt::QueuedConnection);
                return S_OK;
            },
            [&](auto *handler) { return fifth->add_BrowserProcessExited(handler, &m_exitToken); }));
}

void WebView2Engine::unwire()
{
    if (!m_environment)
        return;
    m_environment->remove_NewBrowserVersionAvailable(m_versionToken);
    ComPtr<ICoreWebView2Environment5> fifth;
    if (m_exitWired && SUCCEEDED(m_environment->QueryInterface(IID_ICoreWebView2Environment5, &fifth)))
        fifth->remove_BrowserProcessExited(m_exitToken);
    m_exitWired = false;
}

void WebView2Engine::follow(WebView2Page *page)
{
    m_pages.append(page);
    switch (m_state) {
    case State::Ready:
        page->environmentReady(m_environment.Get(), QString());
        break;
    case State::Failed:
        page->environmentReady(nullptr, m_failure);
        break;
    default:
        break; // told when one is made
    }
}

QList<WebView2Page *> WebView2Engine::pages() const
{
    QList<WebView2Page *> live;
    for (const QPointer<WebView2Page> &page : m_pages) {
        if (page)
            live << page;
    }
    return live;
}

BookingPage *WebView2Engine::makePage(QWidget *parent)
{
    return new WebView2Page(this, parent);
}

PageCookies *WebView2Engine::cookies()
{
    if (!m_cookies)
        m_cookies = std::make_unique<WebView2Cookies>();
    return m_cookies.get();
}

QObject *WebView2Engine::profile()
{
    return this;
}

void WebView2Engine::viewMade(ICoreWebView2 *webView)
{
    ComPtr<ICoreWebView2_2> second;
    if (SUCCEEDED(webView->QueryInterface(IID_ICoreWebView2_2, &second))) {
        ComPtr<ICoreWebView2CookieManager> manager;
        if (SUCCEEDED(second->get_CookieManager(&manager)) && manager) {
            // The newest view's: a view closed may take its manager with it.
            auto *store = static_cast<WebView2Cookies *>(cookies());
            store->managerGone();
            store->setManager(manager.Get());
        }
    }
    // A browser made again is another process: the one waited for at the end.
    UINT32 id = 0;
    if (SUCCEEDED(webView->get_BrowserProcessId(&id)) && id && id != m_browserId) {
        if (m_browserProcess)
            CloseHandle(m_browserProcess);
        m_browserProcess = OpenProcess(SYNCHRONIZE, FALSE, id);
        m_browserId = id;
    }
}

void WebView2Engine::loadEnded()
{
    if (m_cookies)
        m_cookies->readAgain();
}

bool WebView2Engine::recoveryAllowed(int *delayMs, const QString &why)
{
    if (m_state == State::Failed || m_state == State::Released)
        return false;
    const qint64 now = m_clock.elapsed();
    while (!m_failures.isEmpty() && m_failures.first() < now - failureWindowMs)
        m_failures.removeFirst();
    m_failures.append(now);
    const qsizetype count = m_failures.size();
    qWarning().noquote() << QStringLiteral("Microsoft Edge WebView2 : %1.").arg(why);
    if (count >= maxFailures) {
        giveUp(QStringLiteral("Microsoft Edge WebView2 a échoué %1 fois en moins de %2 minutes (%3)")
                   .arg(count)
                   .arg(failureWindowMs / 60000)
                   .arg(why));
        return false;
    }
    *delayMs = count == 1 ? 0 : firstRecoveryStepMs << (count - 2);
    return true;
}

void WebView2Engine::browserGone(const QString &why)
{
    if (m_state != State::Ready && m_state != State::Starting)
        return; // already made again, or given up
    int delay = 0;
    if (!recoveryAllowed(&delay, why))
        return;
    renew(delay, true);
}

void WebView2Engine::browserExited(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind)
{
    if (m_state == State::Renewing) {
        if (!std::exchange(m_browserEnded, true))
            startAgain();
        return;
    }
    // A normal end follows the last view closed, which a page makes again
    // by itself; only a failure is the browser's own.
    if (kind == COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED) {
        m_browserEnded = true;
        browserGone(QStringLiteral("son navigateur s'est arrêté"));
    }
}

void WebView2Engine::renew(int delayMs, bool loadAgain)
{
    const bool ended = m_state == State::Ready && m_browserEnded;
    m_state = State::Renewing;
    m_renewDelayMs = delayMs;
    m_browserEnded = ended;
    const int renewal = ++m_renewal;
    // The folder is the browser's until it has ended: every view closed
    // first, then its end awaited.
    for (WebView2Page *page : pages())
        page->environmentGone(loadAgain);
    if (m_cookies)
        m_cookies->managerGone();
    if (m_browserEnded || !m_exitWired) {
        m_browserEnded = true;
        startAgain();
        return;
    }
    QTimer::singleShot(browserExitWaitMs, this, [this, renewal] {
        if (renewal == m_renewal && m_state == State::Renewing && !std::exchange(m_browserEnded, true))
            startAgain();
    });
}

void WebView2Engine::startAgain()
{
    unwire();
    m_environment.Reset();
    if (m_browserProcess)
        CloseHandle(m_browserProcess);
    m_browserProcess = nullptr;
    m_browserId = 0;
    const int renewal = m_renewal;
    QTimer::singleShot(m_renewDelayMs, this, [this, renewal] {
        if (renewal != m_renewal || m_state != State::Renewing)
            return;
        m_browserEnded = false;
        start();
    });
}

void WebView2Engine::giveUp(const QString &why)
{
    m_state = State::Failed;
    m_failure = why;
    ++m_renewal;
    unwire();
    for (WebView2Page *page : pages())
        page->giveUp(why);
}

void WebView2Engine::pageSettled()
{
    if (!m_newVersion || m_state != State::Ready || m_settleQueued)
        return;
    // Once the program has read what it reads of a page it was shown (its
    // html, its picture), and only if the user is still not busy with it.
    m_settleQueued = true;
    QTimer::singleShot(2000, this, [this] {
        m_settleQueued = false;
        if (!m_newVersion || m_state != State::Ready || !quiet())
            return;
        m_newVersion = false;
        qInfo().noquote() << QStringLiteral("La page passe sur la nouvelle version de Microsoft Edge WebView2.");
        renew(0, false);
    });
}

bool WebView2Engine::quiet() const
{
    const QList<WebView2Page *> all = pages();
    return std::all_of(all.cbegin(), all.cend(), [](const WebView2Page *page) { return page->isQuiet(); });
}

void WebView2Engine::release()
{
    // Every page, and with it its controller, is gone: dropping the last
    // reference to the environment lets the browser end.
    m_state = State::Released;
    ++m_renewal;
    if (m_cookies)
        m_cookies->drop();
    unwire();
    m_environment.Reset();
    if (m_browserProcess) {
        // A plain wait on the process, no message loop: the browser writes
        // the profile and ends by itself, COM is still up (Qt ends it with
        // the application), and a browser that hangs costs at most the limit.
        WaitForSingleObject(m_browserProcess, browserExitWaitAtEndMs);
        CloseHandle(m_browserProcess);
        m_browserProcess = nullptr;
    }
    m_sessionFolder.reset();
}
