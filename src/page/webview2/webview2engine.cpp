#include "webview2engine.h"

#include "comhandler.h"
#include "webview2cookies.h"
#include "webview2page.h"

#include <QtCore/QDir>

namespace {

// How long the session's end waits for the browser's processes, which write
// the profile out as they go.
constexpr DWORD browserExitWaitMs = 5000;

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

WebView2Engine::WebView2Engine(const QString &profileFolder)
{
    if (profileFolder.isEmpty()) {
        // Nothing kept between runs: a folder of this session's own.
        m_sessionFolder = std::make_unique<QTemporaryDir>(QDir::temp().filePath(QStringLiteral("vantorel-XXXXXX")));
        m_userDataFolder = m_sessionFolder->path();
    } else {
        m_userDataFolder = profileFolder;
        QDir().mkpath(profileFolder);
    }
    QPointer<WebView2Engine> alive(this);
    const HRESULT started = withHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [alive](HRESULT result, ICoreWebView2Environment *environment) -> HRESULT {
            if (alive)
                alive->created(result, environment);
            return S_OK;
        },
        [this](ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler *handler) {
            return CreateCoreWebView2EnvironmentWithOptions(
                nullptr, QDir::toNativeSeparators(m_userDataFolder).toStdWString().c_str(), nullptr, handler);
        });
    if (FAILED(started) && !m_done)
        created(started, nullptr);
}

WebView2Engine::~WebView2Engine()
{
    release();
}

void WebView2Engine::created(HRESULT result, ICoreWebView2Environment *environment)
{
    if (m_done)
        return;
    m_done = true;
    if (SUCCEEDED(result) && environment)
        m_environment = environment;
    else
        m_failure = WebView2::failure(FAILED(result) ? result : E_UNEXPECTED);
    // Not inside WebView2's call: a page's next step makes its own.
    QMetaObject::invokeMethod(this, [this] {
        const auto waiting = std::exchange(m_waiting, {});
        for (const auto &[context, ready] : waiting) {
            if (context)
                ready(m_environment.Get(), m_failure);
        }
    }, Qt::QueuedConnection);
}

void WebView2Engine::whenReady(QObject *context, Ready ready)
{
    if (m_done && m_waiting.isEmpty())
        ready(m_environment.Get(), m_failure);
    else
        m_waiting.append({context, std::move(ready)});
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
        if (SUCCEEDED(second->get_CookieManager(&manager)) && manager)
            static_cast<WebView2Cookies *>(cookies())->setManager(manager.Get());
    }
    UINT32 id = 0;
    if (!m_browserProcess && SUCCEEDED(webView->get_BrowserProcessId(&id)) && id)
        m_browserProcess = OpenProcess(SYNCHRONIZE, FALSE, id);
}

void WebView2Engine::loadEnded()
{
    if (m_cookies)
        m_cookies->readAgain();
}

void WebView2Engine::release()
{
    // Every page, and with it its controller, is gone: dropping the last
    // reference to the environment lets the browser end.
    if (m_cookies)
        m_cookies->drop();
    m_environment.Reset();
    m_waiting.clear();
    if (m_browserProcess) {
        // A plain wait on the process, no message loop: the browser writes
        // the profile and ends by itself, COM is still up (Qt ends it with
        // the application), and a browser that hangs costs at most the limit.
        WaitForSingleObject(m_browserProcess, browserExitWaitMs);
        CloseHandle(m_browserProcess);
        m_browserProcess = nullptr;
    }
    m_sessionFolder.reset();
}
