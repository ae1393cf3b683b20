#include "webview2page.h"

#include "comhandler.h"
#include "webview2engine.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDebug>
#include <QtCore/QEvent>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QRegularExpression>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtNetwork/QAuthenticator>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <shlwapi.h>

namespace {

std::wstring wide(const QUrl &url)
{
    return url.toString(QUrl::FullyEncoded).toStdWString();
}

QUrl urlOf(LPWSTR text)
{
    return QUrl(WebView2::taken(text));
}

// The realm a Basic challenge names, as Qt's own authenticator has it.
QString realmOf(const QString &challenge)
{
    static const QRegularExpression realm(QStringLiteral(R"(realm\s*=\s*"((?:[^"\\]|\\.)*)\")"),
                                          QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = realm.match(challenge);
    if (!match.hasMatch())
        return QString();
    QString value = match.captured(1);
    value.replace(QRegularExpression(QStringLiteral(R"(\\(.))")), QStringLiteral("\\1"));
    return value;
}

// What a call answers once the browser behind the view is gone.
bool browserGoneError(HRESULT result)
{
    return result == HRESULT_FROM_WIN32(ERROR_INVALID_STATE) || result == RPC_E_DISCONNECTED
        || result == HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE) || result == RPC_E_SERVER_DIED
        || result == RPC_E_SERVER_DIED_DNE;
}

} // namespace

WebView2Page::WebView2Page(WebView2Engine *engine, QWidget *parent)
    : m_engine(engine), m_host(new QWidget(parent))
{
    setParent(m_host);
    // Its own HWND, the controller's parent window.
    m_host->setAttribute(Qt::WA_NativeWindow);
    m_host->setFocusPolicy(Qt::StrongFocus);
    m_host->installEventFilter(this);
    m_engine->follow(this);
}

WebView2Page::~WebView2Page()
{
    if (m_controller)
        m_controller->Close();
}

void WebView2Page::environmentReady(ICoreWebView2Environment *environment, const QString &failure)
{
    if (!environment) {
        refuse(failure);
        return;
    }
    if (!m_failure.isNull())
        return;
    m_environment = environment;
    makeController();
}

void WebView2Page::makeController()
{
    QPointer<WebView2Page> alive(this);
    const int generation = m_viewGeneration;
    const HRESULT started = withHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [alive, generation](HRESULT result, ICoreWebView2Controller *controller) -> HRESULT {
            if (!alive || generation != alive->m_viewGeneration || !alive->m_failure.isNull()) {
                // For a page gone, or a view closed since it was asked for.
                if (controller)
                    controller->Close();
                return S_OK;
            }
            if (FAILED(result) || !controller)
                alive->controllerFailed(WebView2::failure(FAILED(result) ? result : E_UNEXPECTED));
            else
                alive->made(controller);
            return S_OK;
        },
        [this](ICoreWebView2CreateCoreWebView2ControllerCompletedHandler *handler) {
            return m_environment->CreateCoreWebView2Controller(reinterpret_cast<HWND>(m_host->winId()), handler);
        });
    if (FAILED(started))
        controllerFailed(WebView2::failure(started));
}

void WebView2Page::controllerFailed(const QString &reason)
{
    // The first view refused: the runtime cannot give this page one. A view
    // made again refused: the browser's failure, on the engine's budget.
    if (!m_everMade) {
        refuse(reason);
        return;
    }
    QPointer<WebView2Page> alive(this);
    QMetaObject::invokeMethod(this, [alive, reason] {
        if (alive)
            alive->m_engine->browserGone(reason);
    }, Qt::QueuedConnection);
}

void WebView2Page::environmentGone(bool loadAgain)
{
    m_loadAgain = m_loadAgain || loadAgain;
    closeView();
    m_environment.Reset();
}

void WebView2Page::giveUp(const QString &why)
{
    closeView();
    m_environment.Reset();
    refuse(why);
}

void WebView2Page::closeView()
{
    ++m_viewGeneration;
    // Whatever was under way ended with the view: said as abandoned while
    // the page stands for the load that comes once it is made again.
    m_recovering = true;
    abandonLoad();
    m_restoreStarting = m_restoreServing = false;
    m_restoreNavigation = 0;
    m_heldNavigating = false;
    m_unstarted.clear();
    disconnect(m_screenChange);
    disconnect(m_screenScale);
    if (m_controller)
        m_controller->Close();
    m_controller.Reset();
    m_webView.Reset();
    const auto unanswered = std::exchange(m_unanswered, {});
    for (const auto &empty : unanswered)
        empty();
}

void WebView2Page::abandonLoad()
{
    if (!m_loading)
        return;
    m_loading = false;
    // Its end, if WebView2 still gives one, is not said again.
    m_unstarted.insert(m_navigation);
    LoadEvent event;
    event.kind = PageLoadOutcome::Kind::Abandoned;
    event.url = m_url;
    m_loads.call(event);
}

bool WebView2Page::isQuiet() const
{
    return m_webView && m_failure.isNull() && m_host->isVisible() && !m_loading && !m_recovering
        && m_unanswered.isEmpty() && !QApplication::activeModalWidget() && !QApplication::activePopupWidget();
}

void WebView2Page::refuse(const QString &reason)
{
    m_loading = false;
    m_pendingUrl.clear();
    if (!m_failure.isNull())
        return;
    m_failure = reason.isNull() ? QStringLiteral("") : reason;
    // Not from inside WebView2's handler: the listener deletes this page.
    QPointer<WebView2Page> alive(this);
    QMetaObject::invokeMethod(this, [alive] {
        if (!alive)
            return;
        const auto listeners = alive->m_failures;
        listeners.call(alive->m_failure);
    }, Qt::QueuedConnection);
}

void WebView2Page::made(ICoreWebView2Controller *controller)
{
    ComPtr<ICoreWebView2> webView;
    if (FAILED(controller->get_CoreWebView2(&webView)) || !webView) {
        controller->Close();
        refuse(WebView2::failure(E_NOINTERFACE));
        return;
    }
    // Every interface the page uses, or none: an older runtime is refused
    // rather than half used.
    ComPtr<ICoreWebView2_14> newest;
    if (FAILED(webView->QueryInterface(IID_ICoreWebView2_14, &newest))) {
        controller->Close();
        refuse(QStringLiteral("cette version de Microsoft Edge WebView2 est trop ancienne, il faut au moins la %1")
                   .arg(QString::fromWCharArray(WebView2::minimumRuntime)));
        return;
    }
    m_controller = controller;
    m_webView = webView;
    m_everMade = true;
    m_shown = true; // a view is made visible, at its usual memory
    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(m_webView->get_Settings(&settings))) {
        settings->put_AreDevToolsEnabled(FALSE);
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_AreDefaultContextMenusEnabled(FALSE);
        // Reload, print, find, zoom and the like are the browser's, not this
        // window's: F5 and the reload keys are heard below and go through
        // the program's own reload.
        ComPtr<ICoreWebView2Settings3> third;
        if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3, &third)))
            third->put_AreBrowserAcceleratorKeysEnabled(FALSE);
    }
    wire();
    m_engine->viewMade(m_webView.Get());
    placeBelow();
    followWidget();
    // Another screen, or the user's scale changed on this one: the bounds
    // are physical pixels, and the widget's logical size stays as it is.
    if (QWindow *window = m_host->windowHandle()) {
        m_screenChange = connect(window, &QWindow::screenChanged, this, &WebView2Page::followScreen);
        followScreen(window->screen());
    }
    if (QWidget *top = m_host->window(); top != m_host) {
        top->removeEventFilter(this);
        top->installEventFilter(this);
    }
    resume();
}

void WebView2Page::placeBelow()
{
    // WebView2 draws in a child window of its own, made above the host's
    // other children: put under them, so that what the program lays over the
    // page (the last page's picture, the offline notice) is not covered.
    const HWND host = reinterpret_cast<HWND>(m_host->winId());
    QList<HWND> programs;
    for (const QWidget *child : m_host->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child->internalWinId())
            programs << reinterpret_cast<HWND>(child->internalWinId());
    }
    QList<HWND> theirs;
    for (HWND child = GetWindow(host, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (!programs.contains(child))
            theirs << child;
    }
    for (HWND child : theirs)
        SetWindowPos(child, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void WebView2Page::resume()
{
    if (!m_heldHtml.isNull()) {
        m_recovering = false;
        showHeld();
    } else if (m_recovering) {
        restore();
    } else if (m_putBackPending) {
        navigate(m_putBackUrl);
    } else if (m_pendingUrl.isValid() && !m_pendingStop) {
        navigate(std::exchange(m_pendingUrl, QUrl()));
    }
}

void WebView2Page::restore()
{
    const bool loadAgain = std::exchange(m_loadAgain, false) || (m_pendingUrl.isValid() && !m_pendingStop);
    m_pendingUrl.clear();
    if (m_putBackPending) {
        // The program's own put-back, not yet shown: heard as it asked it.
        m_recovering = false;
        navigate(m_putBackUrl);
        return;
    }
    switch (m_wish) {
    case Wish::PutBack:
        restoreSilently(m_wishHtml, m_wishUrl, false);
        return;
    case Wish::Load:
        // The last page stays in view (put back as it was read), and what
        // the program last asked for is loaded again through its own load.
        if (!m_keptHtml.isEmpty() && (m_keptUrl == m_url || m_keptUrl == m_wishUrl)) {
            restoreSilently(m_keptHtml, m_keptUrl, loadAgain);
            return;
        }
        m_recovering = false;
        if (loadAgain)
            navigate(m_wishUrl);
        return;
    case Wish::None:
        break;
    }
    m_recovering = false;
}

void WebView2Page::restoreSilently(const QString &html, const QUrl &url, bool loadAfter)
{
    m_recovering = true;
    m_restoreHtml = html;
    m_restoreUrl = url;
    m_loadAfterRestore = loadAfter;
    m_restoreStarting = true;
    m_restoreServing = !url.isEmpty();
    m_url = url.isEmpty() ? QUrl(QStringLiteral("about:blank")) : url;
    outsideHandlers([this, html, url] {
        if (url.isEmpty())
            heard(m_webView->NavigateToString(html.toStdWString().c_str()), "NavigateToString");
        else
            heard(m_webView->Navigate(wide(url).c_str()), "Navigate");
    });
}

void WebView2Page::heard(HRESULT result, const char *call)
{
    if (SUCCEEDED(result))
        return;
    const QString why = WebView2::failure(result);
    if (!browserGoneError(result)) {
        // Not the browser's end: this load did not start, the next one will.
        qWarning().noquote() << QStringLiteral("Microsoft Edge WebView2 : %1 refusé : %2.")
                                    .arg(QString::fromLatin1(call), why);
        return;
    }
    // Its browser is gone, though it did not say so: made again, and what
    // the program asked loaded again.
    QPointer<WebView2Page> alive(this);
    QMetaObject::invokeMethod(this, [alive, why] {
        if (alive)
            alive->m_engine->browserGone(QStringLiteral("son navigateur ne répond plus (%1)").arg(why));
    }, Qt::QueuedConnection);
}

namespace {

// One event of a view, handed to on while the page still holds the view it
// was added to (alive gives the page then, or nothing).
template <typename Handler, typename Alive, typename Args, typename Register>
void listen(REFIID iid, const Alive &alive, void (WebView2Page::*on)(Args *), Register &&registration)
{
    withHandler<Handler>(
        iid,
        [alive, on](auto *, Args *args) -> HRESULT {
            if (WebView2Page *current = alive())
                (current->*on)(args);
            return S_OK;
        },
        std::forward<Register>(registration));
}

} // namespace

void WebView2Page::wire()
{
    // Handlers of this view only: a view closed may still be heard from.
    QPointer<WebView2Page> page(this);
    const int generation = m_viewGeneration;
    const auto alive = [page, generation]() -> WebView2Page * {
        return page && page->m_viewGeneration == generation ? page.data() : nullptr;
    };
    EventRegistrationToken token;
    ICoreWebView2 *view = m_webView.Get();
    listen<ICoreWebView2NavigationStartingEventHandler>(
        IID_ICoreWebView2NavigationStartingEventHandler, alive, &WebView2Page::onStarting,
        [&](auto *handler) { return view->add_NavigationStarting(handler, &token); });
    listen<ICoreWebView2NavigationCompletedEventHandler>(
        IID_ICoreWebView2NavigationCompletedEventHandler, alive, &WebView2Page::onCompleted,
        [&](auto *handler) { return view->add_NavigationCompleted(handler, &token); });
    // The put-back page's own address answers with the kept HTML.
    view->AddWebResourceRequestedFilter(L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
    listen<ICoreWebView2WebResourceRequestedEventHandler>(
        IID_ICoreWebView2WebResourceRequestedEventHandler, alive, &WebView2Page::onResource,
        [&](auto *handler) { return view->add_WebResourceRequested(handler, &token); });
    listen<ICoreWebView2NewWindowRequestedEventHandler>(
        IID_ICoreWebView2NewWindowRequestedEventHandler, alive, &WebView2Page::onNewWindow,
        [&](auto *handler) { return view->add_NewWindowRequested(handler, &token); });
    listen<ICoreWebView2ProcessFailedEventHandler>(
        IID_ICoreWebView2ProcessFailedEventHandler, alive, &WebView2Page::onProcessFailed,
        [&](auto *handler) { return view->add_ProcessFailed(handler, &token); });
    listen<ICoreWebView2AcceleratorKeyPressedEventHandler>(
        IID_ICoreWebView2AcceleratorKeyPressedEventHandler, alive, &WebView2Page::onKey,
        [&](auto *handler) { return m_controller->add_AcceleratorKeyPressed(handler, &token); });
    listen<ICoreWebView2MoveFocusRequestedEventHandler>(
        IID_ICoreWebView2MoveFocusRequestedEventHandler, alive, &WebView2Page::onMoveFocus,
        [&](auto *handler) { return m_controller->add_MoveFocusRequested(handler, &token); });
    ComPtr<ICoreWebView2_10> tenth;
    if (SUCCEEDED(view->QueryInterface(IID_ICoreWebView2_10, &tenth))) {
        listen<ICoreWebView2BasicAuthenticationRequestedEventHandler>(
            IID_ICoreWebView2BasicAuthenticationRequestedEventHandler, alive, &WebView2Page::onSignIn,
            [&](auto *handler) { return tenth->add_BasicAuthenticationRequested(handler, &token); });
    }
    ComPtr<ICoreWebView2_14> fourteenth;
    if (SUCCEEDED(view->QueryInterface(IID_ICoreWebView2_14, &fourteenth))) {
        listen<ICoreWebView2ServerCertificateErrorDetectedEventHandler>(
            IID_ICoreWebView2ServerCertificateErrorDetectedEventHandler, alive, &WebView2Page::onCertificate,
            [&](auto *handler) { return fourteenth->add_ServerCertificateErrorDetected(handler, &token); });
    }
}

void WebView2Page::onProcessFailed(ICoreWebView2ProcessFailedEventArgs *args)
{
    const InHandler inside(m_handlerDepth);
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
    args->get_ProcessFailedKind(&kind);
    // The other kinds (a frame's renderer, the GPU's or a utility process)
    // leave the page as it is: the browser starts them again itself.
    if (kind != COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED
        && kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED
        && kind != COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE)
        return;
    // Not from inside the view's own handler: the view may be closed.
    QPointer<WebView2Page> alive(this);
    const int generation = m_viewGeneration;
    QMetaObject::invokeMethod(this, [alive, generation, kind] {
        if (!alive || generation != alive->m_viewGeneration || !alive->m_webView || !alive->m_failure.isNull())
            return;
        WebView2Page *page = alive;
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
            page->m_engine->browserGone(QStringLiteral("son navigateur s'est arrêté"));
            return;
        }
        // An unresponsive renderer is said again every few seconds while it lasts.
        if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE && page->m_recovering)
            return;
        const bool ended = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
        int delay = 0;
        if (!page->m_engine->recoveryAllowed(&delay, ended ? QStringLiteral("le rendu de la page s'est arrêté")
                                                           : QStringLiteral("le rendu de la page ne répond plus")))
            return;
        page->m_loadAgain = true;
        if (ended) {
            // WebView2 made the renderer again, on its error page: the page
            // goes back in view and is loaded again, on the same view.
            page->m_recovering = true;
            page->abandonLoad();
            const int kept = page->m_viewGeneration;
            QTimer::singleShot(delay, page, [page, kept] {
                if (kept == page->m_viewGeneration && page->m_webView && page->m_failure.isNull())
                    page->restore();
            });
            return;
        }
        // A hung renderer ends with its view: a new view, then the same.
        page->closeView();
        const int closed = page->m_viewGeneration;
        QTimer::singleShot(delay, page, [page, closed] {
            if (closed == page->m_viewGeneration && page->m_environment && page->m_failure.isNull())
                page->makeController();
        });
    }, Qt::QueuedConnection);
}

void WebView2Page::onKey(ICoreWebView2AcceleratorKeyPressedEventArgs *args)
{
    const InHandler inside(m_handlerDepth);
    COREWEBVIEW2_KEY_EVENT_KIND kind = COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN;
    UINT key = 0;
    args->get_KeyEventKind(&kind);
    args->get_VirtualKey(&key);
    // The browser's reload keys: F5 however modified, and Ctrl+R. With Alt
    // they are the system's (SYSTEM_KEY_DOWN).
    const bool control = GetKeyState(VK_CONTROL) < 0;
    const bool system = kind == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_DOWN
                        || kind == COREWEBVIEW2_KEY_EVENT_KIND_SYSTEM_KEY_UP;
    if (system || !(key == VK_F5 || (control && key == 'R')))
        return;
    args->put_Handled(TRUE);
    COREWEBVIEW2_PHYSICAL_KEY_STATUS status{};
    args->get_PhysicalKeyStatus(&status);
    if (kind != COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN || status.WasKeyDown)
        return; // its release, or a key held down
    QPointer<WebView2Page> alive(this);
    QMetaObject::invokeMethod(this, [alive] {
        if (alive)
            alive->reloadKeyPressed();
    }, Qt::QueuedConnection);
}

void WebView2Page::reloadKeyPressed()
{
    // The window's own reload key, as if Qt had had the keyboard: F5 is what
    // the window reloads with wherever the focus is.
    QCoreApplication::postEvent(m_host, new QKeyEvent(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier));
    QCoreApplication::postEvent(m_host, new QKeyEvent(QEvent::KeyRelease, Qt::Key_F5, Qt::NoModifier));
}

void WebView2Page::onMoveFocus(ICoreWebView2MoveFocusRequestedEventArgs *args)
{
    const InHandler inside(m_handlerDepth);
    COREWEBVIEW2_MOVE_FOCUS_REASON reason = COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC;
    args->get_Reason(&reason);
    if (reason != COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT && reason != COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS)
        return;
    // Tab past the page's last element, or Shift+Tab before its first: the
    // window's next or previous control, not round inside the page.
    args->put_Handled(TRUE);
    QPointer<WebView2Page> alive(this);
    const bool forward = reason == COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT;
    QMetaObject::invokeMethod(this, [alive, forward] {
        if (alive)
            alive->leaveView(forward);
    }, Qt::QueuedConnection);
}

void WebView2Page::leaveView(bool forward)
{
    QWidget *top = m_host->window();
    QWidget *next = m_host;
    do {
        next = forward ? next->nextInFocusChain() : next->previousInFocusChain();
    } while (next != m_host
             && !(next->window() == top && next->isVisible() && next->isEnabled()
                  && (next->focusPolicy() & Qt::TabFocus) && !next->focusProxy()));
    if (next == m_host)
        return;
    // Qt's focus first, then Windows' back from WebView2's window to the
    // program's, without sending the keyboard back into the view.
    m_leaving = true;
    next->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    const HWND window = reinterpret_cast<HWND>(top->winId());
    if (GetFocus() != window)
        SetFocus(window);
    m_leaving = false;
}

void WebView2Page::followScreen(QScreen *screen)
{
    disconnect(m_screenScale);
    if (screen)
        m_screenScale = connect(screen, &QScreen::logicalDotsPerInchChanged, this, &WebView2Page::followWidget);
    followWidget();
}

void WebView2Page::followWidget()
{
    if (!m_controller)
        return;
    // WebView2's bounds are in the parent window's physical pixels.
    const qreal scale = m_host->devicePixelRatioF();
    RECT bounds{0, 0, LONG(qRound(m_host->width() * scale)), LONG(qRound(m_host->height() * scale))};
    m_controller->put_Bounds(bounds);
    // Hidden with its tab, and while its window is minimised, which Qt
    // counts as visible still; at a lower memory target while hidden.
    const bool shown = m_host->isVisible() && !(m_host->window()->windowState() & Qt::WindowMinimized);
    m_controller->put_IsVisible(shown);
    if (std::exchange(m_shown, shown) != shown) {
        ComPtr<ICoreWebView2_19> nineteenth;
        if (SUCCEEDED(m_webView->QueryInterface(IID_ICoreWebView2_19, &nineteenth)))
            nineteenth->put_MemoryUsageTargetLevel(shown ? COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_NORMAL
                                                         : COREWEBVIEW2_MEMORY_USAGE_TARGET_LEVEL_LOW);
    }
}

bool WebView2Page::eventFilter(QObject *watched, QEvent *event)
{
    if (m_controller) {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            if (watched == m_host)
                followWidget();
            break;
        case QEvent::Move:
            // The top-level window moved: WebView2 places its own pop-ups.
            m_controller->NotifyParentWindowPositionChanged();
            break;
        case QEvent::WindowStateChange:
            if (watched != m_host)
                followWidget();
            break;
        case QEvent::FocusIn:
            if (watched == m_host && !m_leaving) {
                // Tabbed into, the page's first element (or last) takes it.
                const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
                m_controller->MoveFocus(reason == Qt::TabFocusReason       ? COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT
                                        : reason == Qt::BacktabFocusReason ? COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS
                                                                           : COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            }
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

void WebView2Page::outsideHandlers(std::function<void()> step)
{
    // What a listener asks from inside a WebView2 handler (a load after a
    // load's end) runs once that handler has returned.
    if (m_handlerDepth == 0) {
        step();
        return;
    }
    QPointer<WebView2Page> alive(this);
    QMetaObject::invokeMethod(this, [alive, step = std::move(step)] {
        if (alive && alive->m_webView)
            step();
    }, Qt::QueuedConnection);
}

QWidget *WebView2Page::view() const
{
    return m_host;
}

void WebView2Page::navigate(const QUrl &url)
{
    m_url = url;
    outsideHandlers([this, url] { heard(m_webView->Navigate(wide(url).c_str()), "Navigate"); });
}

void WebView2Page::load(const QUrl &url)
{
    if (!m_heldHtml.isNull()) {
        showHeld();
        return;
    }
    m_putBackPending = false;
    m_pendingStop = false;
    if (!m_failure.isNull())
        return;
    m_wish = Wish::Load;
    m_wishUrl = url;
    m_loadAfterRestore = false; // this load is the one
    if (!m_webView) {
        m_pendingUrl = url;
        m_url = url;
        return;
    }
    navigate(url);
}

void WebView2Page::stop()
{
    if (m_webView)
        outsideHandlers([this] { m_webView->Stop(); });
    else
        m_pendingStop = true;
}

bool WebView2Page::isLoading() const
{
    return m_loading || (m_recovering && m_failure.isNull())
        || (!m_webView && m_failure.isNull() && m_pendingUrl.isValid() && !m_pendingStop);
}

QUrl WebView2Page::url() const
{
    return m_url;
}

void WebView2Page::putBack(const QString &html, const QUrl &baseUrl)
{
    if (!m_heldHtml.isNull() || !m_failure.isNull())
        return;
    m_pendingUrl.clear();
    m_wish = Wish::PutBack;
    m_wishHtml = html;
    m_wishUrl = baseUrl;
    m_loadAfterRestore = false;
    if (baseUrl.isEmpty()) {
        // No address to serve it at: as a document of its own.
        m_putBackPending = false;
        if (m_webView) {
            m_url = QUrl(QStringLiteral("about:blank"));
            outsideHandlers([this, html] {
                heard(m_webView->NavigateToString(html.toStdWString().c_str()), "NavigateToString");
            });
        }
        return;
    }
    m_putBackHtml = html;
    m_putBackUrl = baseUrl;
    m_putBackPending = true;
    if (m_webView)
        navigate(baseUrl);
    else
        m_url = baseUrl;
}

void WebView2Page::onResource(ICoreWebView2WebResourceRequestedEventArgs *args)
{
    const InHandler inside(m_handlerDepth);
    if (!m_putBackPending && !m_restoreServing)
        return;
    ComPtr<ICoreWebView2WebResourceRequest> request;
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Request(&request)) || FAILED(request->get_Uri(&uri)))
        return;
    const QUrl url = urlOf(uri);
    if (m_restoreServing && url == m_restoreUrl) {
        m_restoreServing = false;
        serve(args, m_restoreHtml);
        return;
    }
    if (!m_putBackPending || url != m_putBackUrl)
        return;
    m_putBackPending = false;
    serve(args, m_putBackHtml);
}

void WebView2Page::serve(ICoreWebView2WebResourceRequestedEventArgs *args, const QString &html)
{
    const QByteArray body = html.toUtf8();
    ComPtr<IStream> content;
    content.Attach(SHCreateMemStream(reinterpret_cast<const BYTE *>(body.constData()), UINT(body.size())));
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (content
        && SUCCEEDED(m_environment->CreateWebResourceResponse(content.Get(), 200, L"OK",
                                                              L"Content-Type: text/html; charset=utf-8",
                                                              &response)))
        args->put_Response(response.Get());
}

void WebView2Page::takeHtml(QObject *context, std::function<void(const QString &)> done)
{
    if (!m_webView) {
        QMetaObject::invokeMethod(context, [done] { done(QString()); }, Qt::QueuedConnection);
        return;
    }
    QPointer<QObject> alive(context);
    QPointer<WebView2Page> self(this);
    const int ask = ++m_nextAsk;
    const QUrl at = m_url;
    auto given = std::make_shared<bool>(false);
    auto give = [alive, self, ask, at, given, done = std::move(done)](const QString &html) {
        if (std::exchange(*given, true))
            return;
        if (self) {
            self->m_unanswered.remove(ask);
            // What the program keeps of its last page, the page keeps too:
            // put back in view should the engine fail under it.
            if (!html.isEmpty()) {
                self->m_keptHtml = html;
                self->m_keptUrl = at;
            }
        }
        if (alive)
            QMetaObject::invokeMethod(alive, [done, html] { done(html); }, Qt::QueuedConnection);
    };
    m_unanswered.insert(ask, [give] { give(QString()); });
    const HRESULT started = withHandler<ICoreWebView2ExecuteScriptCompletedHandler>(
        IID_ICoreWebView2ExecuteScriptCompletedHandler,
        [give](HRESULT result, LPCWSTR json) -> HRESULT {
            // The script's value comes as JSON: one string.
            QString html;
            if (SUCCEEDED(result) && json) {
                const QByteArray wrapped = "[" + QString::fromWCharArray(json).toUtf8() + "]";
                html = QJsonDocument::fromJson(wrapped).array().at(0).toString();
            }
            give(html);
            return S_OK;
        },
        [this](auto *handler) {
            return m_webView->ExecuteScript(L"document.documentElement.outerHTML", handler);
        });
    if (FAILED(started))
        give(QString());
}

void WebView2Page::takePicture(QObject *context, std::function<void(const QImage &)> done)
{
    // WebView2 draws in its own window, out of Qt's reach: its picture comes
    // back later, as a PNG.
    QPointer<QObject> alive(context);
    QPointer<WebView2Page> self(this);
    const int ask = ++m_nextAsk;
    auto given = std::make_shared<bool>(false);
    auto give = [alive, self, ask, given, done = std::move(done)](const QImage &image) {
        if (std::exchange(*given, true))
            return;
        if (self)
            self->m_unanswered.remove(ask);
        if (alive)
            QMetaObject::invokeMethod(alive, [done, image] { done(image); }, Qt::QueuedConnection);
    };
    ComPtr<IStream> stream;
    if (!m_webView || FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) {
        give(QImage());
        return;
    }
    m_unanswered.insert(ask, [give] { give(QImage()); });
    const HRESULT started = withHandler<ICoreWebView2CapturePreviewCompletedHandler>(
        IID_ICoreWebView2CapturePreviewCompletedHandler,
        [give, stream](HRESULT result) -> HRESULT {
            QImage image;
            HGLOBAL memory = nullptr;
            STATSTG stat{};
            if (SUCCEEDED(result) && SUCCEEDED(GetHGlobalFromStream(stream.Get(), &memory))
                && SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME))) {
                if (const void *data = GlobalLock(memory)) {
                    image = QImage::fromData(static_cast<const uchar *>(data), int(stat.cbSize.QuadPart), "PNG");
                    GlobalUnlock(memory);
                }
            }
            give(image);
            return S_OK;
        },
        [&](auto *handler) {
            return m_webView->CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG, stream.Get(), handler);
        });
    if (FAILED(started))
        give(QImage());
}

void WebView2Page::hold(const QString &html)
{
    m_heldHtml = html.isNull() ? QStringLiteral("") : html;
    m_pendingUrl.clear();
    m_putBackPending = false;
    // Shown at once, even if the window's first load never gets this far.
    showHeld();
}

void WebView2Page::showHeld()
{
    if (m_heldQueued || !m_webView)
        return;
    m_heldQueued = true;
    // Not from inside WebView2's navigation handler.
    QMetaObject::invokeMethod(this, [this] {
        m_heldQueued = false;
        if (!m_webView)
            return; // shown on the view made next
        m_heldNavigating = true;
        m_url = QUrl(QStringLiteral("about:blank"));
        heard(m_webView->NavigateToString(m_heldHtml.toStdWString().c_str()), "NavigateToString");
    }, Qt::QueuedConnection);
}

void WebView2Page::onStarting(ICoreWebView2NavigationStartingEventArgs *args)
{
    const InHandler inside(m_handlerDepth);
    LPWSTR uri = nullptr;
    args->get_Uri(&uri);
    const QUrl url = urlOf(uri);
    BOOL redirected = FALSE;
    args->get_IsRedirected(&redirected);
    UINT64 id = 0;
    args->get_NavigationId(&id);

    if (m_restoreStarting && !redirected) {
        // The page put back unheard: the program hears only what follows.
        m_restoreStarting = false;
        m_restoreNavigation = id;
        return;
    }
    if (!m_heldHtml.isNull()) {
        const bool own = !redirected && std::exchange(m_heldNavigating, false);
        if (!own) {
            // Only the held page's own document is let through.
            args->put_Cancel(TRUE);
            m_unstarted.insert(id);
            showHeld();
            return;
        }
    }
    if (redirected) {
        // As for the app list: no redirect takes the page from https down to
        // an address where anyone on the way could answer in the service's name.
        if (url.scheme() != QLatin1String("https")) {
            args->put_Cancel(TRUE);
            m_refusedRedirects.call();
            return;
        }
        m_url = url;
        return;
    }
    m_navigation = id;
    m_loading = true;
    m_recovering = false;
    m_loadAfterRestore = false;
    // NavigateToString's document starts from a data: address; the put-back
    // is the kept html served at its own address: neither is the service's answer.
    m_ownLoad = url.scheme() == QLatin1String("data") || !m_heldHtml.isNull()
                || (m_putBackPending && url == m_putBackUrl);
    m_url = url.scheme() == QLatin1String("data") ? QUrl(QStringLiteral("about:blank")) : url;
    LoadEvent event;
    event.kind = PageLoadOutcome::Kind::Started;
    event.url = m_url;
    event.putBack = m_ownLoad;
    m_loads.call(event);
}

PageLoadOutcome::Ending WebView2Page::endingOf(bool success, int status, COREWEBVIEW2_WEB_ERROR_STATUS error)
{
    using Way = PageLoadOutcome::Ending::Way;
    if (error == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED)
        return {.way = Way::Cancelled};
    if (status > 0 || success)
        return {.way = Way::Answered, .httpStatus = status, .succeeded = bool(success)};
    switch (error) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
        return {.way = Way::CertificateRefused};
    case COREWEBVIEW2_WEB_ERROR_STATUS_VALID_AUTHENTICATION_CREDENTIALS_REQUIRED:
        // The sign-in declined: the service answered with its 401.
        return {.way = Way::AnsweredUnshown};
    default:
        return {.way = Way::NetworkFailed};
    }
}

void WebView2Page::onCompleted(ICoreWebView2NavigationCompletedEventArgs *args)
{
    const InHandler inside(m_handlerDepth);
    UINT64 id = 0;
    args->get_NavigationId(&id);
    if (id && id == m_restoreNavigation) {
        m_restoreNavigation = 0;
        m_restoreServing = false;
        m_recovering = false;
        if (std::exchange(m_loadAfterRestore, false) && m_wish == Wish::Load)
            navigate(m_wishUrl);
        return;
    }
    if (m_unstarted.remove(id))
        return;
    BOOL success = FALSE;
    args->get_IsSuccess(&success);
    COREWEBVIEW2_WEB_ERROR_STATUS error = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    args->get_WebErrorStatus(&error);
    int status = 0;
    ComPtr<ICoreWebView2NavigationCompletedEventArgs2> second;
    if (SUCCEEDED(args->QueryInterface(IID_ICoreWebView2NavigationCompletedEventArgs2, &second)))
        second->get_HttpStatusCode(&status);
    if (id == m_navigation)
        m_loading = false;
    const PageLoadOutcome::Outcome outcome = PageLoadOutcome::judge(endingOf(success, status, error));
    LoadEvent event;
    event.url = m_url;
    event.kind = outcome.kind;
    event.certificateRefused = outcome.certificateRefused;
    event.httpStatusFailure = outcome.httpStatusFailure;
    event.served = outcome.served;
    if (id == m_navigation && m_ownLoad) {
        event.putBack = true;
        event.served = false;
    }
    if (event.certificateRefused)
        m_certificateFailed = m_url;
    m_engine->loadEnded();
    m_loads.call(event);
    // A moment the engine may move to a newer runtime at.
    if (event.kind == PageLoadOutcome::Kind::Sound && event.served)
        m_engine->pageSettled();
}

void WebView2Page::onSignIn(ICoreWebView2BasicAuthenticationRequestedEventArgs *args)
{
    const InHandler inside(m_handlerDepth);
    LPWSTR uri = nullptr, challenge = nullptr;
    args->get_Uri(&uri);
    args->get_Challenge(&challenge);
    const QUrl url = urlOf(uri);
    QAuthenticator authenticator;
    authenticator.setRealm(realmOf(WebView2::taken(challenge)));
    // WebView2 does not say whether the site or a proxy asks: taken as the site's.
    bool asked = false;
    const auto answers = m_signIn;
    for (const auto &[context, answer] : answers) {
        if (!context)
            continue;
        answer(url, &authenticator, QString());
        asked = true;
        break;
    }
    ComPtr<ICoreWebView2BasicAuthenticationResponse> response;
    if (!asked || authenticator.isNull() || FAILED(args->get_Response(&response))) {
        args->put_Cancel(TRUE);
        return;
    }
    response->put_UserName(authenticator.user().toStdWString().c_str());
    response->put_Password(authenticator.password().toStdWString().c_str());
}

SystemTrust::EngineComplaint WebView2Page::complaintOf(COREWEBVIEW2_WEB_ERROR_STATUS error)
{
    using Complaint = SystemTrust::EngineComplaint;
    switch (error) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_IS_INVALID:
        // WebView2's word for a chain it could not build to a trusted root
        // as for most other faults.
        return Complaint::Authority;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_COMMON_NAME_IS_INCORRECT:
        return Complaint::Name;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_EXPIRED:
        return Complaint::Date;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CERTIFICATE_REVOKED:
        return Complaint::Revoked;
    default:
        return Complaint::Other;
    }
}

void WebView2Page::onCertificate(ICoreWebView2ServerCertificateErrorDetectedEventArgs *args)
{
    const InHandler inside(m_handlerDepth);
    COREWEBVIEW2_WEB_ERROR_STATUS error = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    args->get_ErrorStatus(&error);
    LPWSTR uri = nullptr;
    args->get_RequestUri(&uri);
    const QUrl url = urlOf(uri);
    CertificateQuestion question;
    question.complaint = complaintOf(error);
    question.host = url.host();
    ComPtr<ICoreWebView2Certificate> certificate;
    if (SUCCEEDED(args->get_ServerCertificate(&certificate)) && certificate) {
        LPWSTR pem = nullptr;
        if (SUCCEEDED(certificate->ToPemEncoding(&pem)))
            question.chain << QSslCertificate::fromData(WebView2::taken(pem).toLatin1(), QSsl::Pem);
        ComPtr<ICoreWebView2StringCollection> issuers;
        if (SUCCEEDED(certificate->get_PemEncodedIssuerCertificateChain(&issuers)) && issuers) {
            UINT count = 0;
            issuers->get_Count(&count);
            for (UINT i = 0; i < count; ++i) {
                LPWSTR issuer = nullptr;
                if (SUCCEEDED(issuers->GetValueAtIndex(i, &issuer)))
                    question.chain << QSslCertificate::fromData(WebView2::taken(issuer).toLatin1(), QSsl::Pem);
            }
        }
    }
    bool accepted = false;
    const auto answers = m_certificate;
    for (const auto &[context, answer] : answers) {
        if (context) {
            accepted = answer(question);
            break;
        }
    }
    args->put_Action(accepted ? COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_ALWAYS_ALLOW
                              : COREWEBVIEW2_SERVER_CERTIFICATE_ERROR_ACTION_CANCEL);
    if (accepted && m_certificateFailed == url) {
        // WebView2 ended the navigation before it asked: loaded again, the
        // host's certificate now allowed for the session.
        m_certificateFailed.clear();
        QPointer<WebView2Page> alive(this);
        QMetaObject::invokeMethod(this, [alive, url] { if (alive) alive->load(url); }, Qt::QueuedConnection);
    }
}

void WebView2Page::onNewWindow(ICoreWebView2NewWindowRequestedEventArgs *args)
{
    const InHandler inside(m_handlerDepth);
    LPWSTR uri = nullptr;
    args->get_Uri(&uri);
    const QUrl url = urlOf(uri);
    // Handled with no window given: WebView2 makes none.
    args->put_Handled(TRUE);
    QPointer<WebView2Page> alive(this);
    QMetaObject::invokeMethod(this, [alive, url] { if (alive) alive->m_newWindow.call(url); }, Qt::QueuedConnection);
}

void WebView2Page::listenLoads(QObject *context, std::function<void(const LoadEvent &)> heard)
{
    m_loads.entries.append({context, std::move(heard)});
}

void WebView2Page::listenRefusedRedirects(QObject *context, std::function<void()> heard)
{
    m_refusedRedirects.entries.append({context, std::move(heard)});
}

void WebView2Page::answerSignIn(QObject *context,
                                std::function<void(const QUrl &, QAuthenticator *, const QString &)> answer)
{
    m_signIn.append({context, std::move(answer)});
}

void WebView2Page::answerCertificate(QObject *context, std::function<bool(const CertificateQuestion &)> answer)
{
    m_certificate.append({context, std::move(answer)});
}

void WebView2Page::listenFailure(QObject *context, std::function<void(const QString &)> heard)
{
    if (!m_failure.isNull()) {
        // Failed as it was made, before anyone listened.
        QMetaObject::invokeMethod(context, [heard, reason = m_failure] { heard(reason); }, Qt::QueuedConnection);
        return;
    }
    m_failures.entries.append({context, std::move(heard)});
}

void WebView2Page::listenRendererGone(QObject *, std::function<void(const QString &)>)
{
    // Never said: this page loads again itself after a renderer's end
    // (onProcessFailed), on the engine's bound.
}

void WebView2Page::answerNewWindow(QObject *context, std::function<void(const QUrl &)> answer)
{
    m_newWindow.entries.append({context, std::move(answer)});
}
