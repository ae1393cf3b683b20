#include "webview2page.h"

#include "comhandler.h"
#include "webview2engine.h"

#include <QtCore/QEvent>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QRegularExpression>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtNetwork/QAuthenticator>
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

} // namespace

WebView2Page::WebView2Page(WebView2Engine *engine, QWidget *parent)
    : m_engine(engine), m_host(new QWidget(parent))
{
    setParent(m_host);
    // Its own HWND, the controller's parent window.
    m_host->setAttribute(Qt::WA_NativeWindow);
    m_host->setFocusPolicy(Qt::StrongFocus);
    m_host->installEventFilter(this);
    m_engine->whenReady(this, [this](ICoreWebView2Environment *environment, const QString &failure) {
        ready(environment, failure);
    });
}

WebView2Page::~WebView2Page()
{
    if (m_controller)
        m_controller->Close();
}

void WebView2Page::ready(ICoreWebView2Environment *environment, const QString &failure)
{
    if (!environment) {
        refuse(failure);
        return;
    }
    m_environment = environment;
    QPointer<WebView2Page> alive(this);
    const HRESULT started = withHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [alive](HRESULT result, ICoreWebView2Controller *controller) -> HRESULT {
            if (!alive) {
                if (controller)
                    controller->Close();
                return S_OK;
            }
            if (FAILED(result) || !controller)
                alive->refuse(WebView2::failure(FAILED(result) ? result : E_UNEXPECTED));
            else
                alive->made(controller);
            return S_OK;
        },
        [this](ICoreWebView2CreateCoreWebView2ControllerCompletedHandler *handler) {
            return m_environment->CreateCoreWebView2Controller(reinterpret_cast<HWND>(m_host->winId()), handler);
        });
    if (FAILED(started))
        refuse(WebView2::failure(started));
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
    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(m_webView->get_Settings(&settings))) {
        settings->put_AreDevToolsEnabled(FALSE);
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_AreDefaultContextMenusEnabled(FALSE);
    }
    wire();
    m_engine->viewMade(m_webView.Get());
    followWidget();
    // Another screen, or the user's scale changed on this one: the bounds
    // are physical pixels, and the widget's logical size stays as it is.
    if (QWindow *window = m_host->windowHandle()) {
        connect(window, &QWindow::screenChanged, this, &WebView2Page::followScreen);
        followScreen(window->screen());
    }
    if (QWidget *top = m_host->window(); top != m_host)
        top->installEventFilter(this);

    if (!m_heldHtml.isNull())
        showHeld();
    else if (m_putBackPending)
        navigate(m_putBackUrl);
    else if (m_pendingUrl.isValid() && !m_pendingStop)
        navigate(std::exchange(m_pendingUrl, QUrl()));
}

void WebView2Page::wire()
{
    QPointer<WebView2Page> alive(this);
    EventRegistrationToken token;
    ICoreWebView2 *view = m_webView.Get();
    withHandler<ICoreWebView2NavigationStartingEventHandler>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [alive](ICoreWebView2 *, ICoreWebView2NavigationStartingEventArgs *args) -> HRESULT {
            if (alive)
                alive->onStarting(args);
            return S_OK;
        },
        [&](auto *handler) { return view->add_NavigationStarting(handler, &token); });
    withHandler<ICoreWebView2NavigationCompletedEventHandler>(
        IID_ICoreWebView2NavigationCompletedEventHandler,
        [alive](ICoreWebView2 *, ICoreWebView2NavigationCompletedEventArgs *args) -> HRESULT {
            if (alive)
                alive->onCompleted(args);
            return S_OK;
        },
        [&](auto *handler) { return view->add_NavigationCompleted(handler, &token); });
    // The put-back page's own address answers with the kept HTML.
    view->AddWebResourceRequestedFilter(L"*", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
    withHandler<ICoreWebView2WebResourceRequestedEventHandler>(
        IID_ICoreWebView2WebResourceRequestedEventHandler,
        [alive](ICoreWebView2 *, ICoreWebView2WebResourceRequestedEventArgs *args) -> HRESULT {
            if (alive)
                alive->onResource(args);
            return S_OK;
        },
        [&](auto *handler) { return view->add_WebResourceRequested(handler, &token); });
    withHandler<ICoreWebView2NewWindowRequestedEventHandler>(
        IID_ICoreWebView2NewWindowRequestedEventHandler,
        [alive](ICoreWebView2 *, ICoreWebView2NewWindowRequestedEventArgs *args) -> HRESULT {
            if (alive)
                alive->onNewWindow(args);
            return S_OK;
        },
        [&](auto *handler) { return view->add_NewWindowRequested(handler, &token); });
    ComPtr<ICoreWebView2_10> tenth;
    if (SUCCEEDED(view->QueryInterface(IID_ICoreWebView2_10, &tenth))) {
        withHandler<ICoreWebView2BasicAuthenticationRequestedEventHandler>(
            IID_ICoreWebView2BasicAuthenticationRequestedEventHandler,
            [alive](ICoreWebView2 *, ICoreWebView2BasicAuthenticationRequestedEventArgs *args) -> HRESULT {
                if (alive)
                    alive->onSignIn(args);
                return S_OK;
            },
            [&](auto *handler) { return tenth->add_BasicAuthenticationRequested(handler, &token); });
    }
    ComPtr<ICoreWebView2_14> fourteenth;
    if (SUCCEEDED(view->QueryInterface(IID_ICoreWebView2_14, &fourteenth))) {
        withHandler<ICoreWebView2ServerCertificateErrorDetectedEventHandler>(
            IID_ICoreWebView2ServerCertificateErrorDetectedEventHandler,
            [alive](ICoreWebView2 *, ICoreWebView2ServerCertificateErrorDetectedEventArgs *args) -> HRESULT {
                if (alive)
                    alive->onCertificate(args);
                return S_OK;
            },
            [&](auto *handler) { return fourteenth->add_ServerCertificateErrorDetected(handler, &token); });
    }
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
    m_controller->put_IsVisible(m_host->isVisible());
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
        case QEvent::FocusIn:
            if (watched == m_host)
                m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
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
    outsideHandlers([this, url] { m_webView->Navigate(wide(url).c_str()); });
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
    return m_loading || (!m_webView && m_failure.isNull() && m_pendingUrl.isValid() && !m_pendingStop);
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
    if (baseUrl.isEmpty()) {
        // No address to serve it at: as a document of its own.
        m_putBackPending = false;
        if (m_webView) {
            m_url = QUrl(QStringLiteral("about:blank"));
            outsideHandlers([this, html] { m_webView->NavigateToString(html.toStdWString().c_str()); });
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
    if (!m_putBackPending)
        return;
    ComPtr<ICoreWebView2WebResourceRequest> request;
    LPWSTR uri = nullptr;
    if (FAILED(args->get_Request(&request)) || FAILED(request->get_Uri(&uri)))
        return;
    if (urlOf(uri) != m_putBackUrl)
        return;
    m_putBackPending = false;
    const QByteArray body = m_putBackHtml.toUtf8();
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
    withHandler<ICoreWebView2ExecuteScriptCompletedHandler>(
        IID_ICoreWebView2ExecuteScriptCompletedHandler,
        [alive, done = std::move(done)](HRESULT result, LPCWSTR json) -> HRESULT {
            // The script's value comes as JSON: one string.
            QString html;
            if (SUCCEEDED(result) && json) {
                const QByteArray wrapped = "[" + QString::fromWCharArray(json).toUtf8() + "]";
                html = QJsonDocument::fromJson(wrapped).array().at(0).toString();
            }
            if (alive)
                QMetaObject::invokeMethod(alive, [done, html] { done(html); }, Qt::QueuedConnection);
            return S_OK;
        },
        [this](auto *handler) {
            return m_webView->ExecuteScript(L"document.documentElement.outerHTML", handler);
        });
}

void WebView2Page::takePicture(QObject *context, std::function<void(const QImage &)> done)
{
    // WebView2 draws in its own window, out of Qt's reach: its picture comes
    // back later, as a PNG.
    QPointer<QObject> alive(context);
    auto given = std::make_shared<bool>(false);
    auto give = [alive, given, done = std::move(done)](const QImage &image) {
        if (alive && !std::exchange(*given, true))
            QMetaObject::invokeMethod(alive, [done, image] { done(image); }, Qt::QueuedConnection);
    };
    ComPtr<IStream> stream;
    if (!m_webView || FAILED(CreateStreamOnHGlobal(nullptr, TRUE, &stream))) {
        give(QImage());
        return;
    }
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
        m_heldNavigating = true;
        m_url = QUrl(QStringLiteral("about:blank"));
        m_webView->NavigateToString(m_heldHtml.toStdWString().c_str());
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

void WebView2Page::listenRendererGone(QObject *context, std::function<void(const QString &)> heard)
{
    m_rendererGone.entries.append({context, std::move(heard)});
}

void WebView2Page::answerNewWindow(QObject *context, std::function<void(const QUrl &)> answer)
{
    m_newWindow.entries.append({context, std::move(answer)});
}
