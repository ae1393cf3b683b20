#include "plainpage.h"

#include "plainbrowser.h"
#include "plainencoding.h"
#include "plainmarkup.h"
#include "core/clock.h"
#include "core/clocktimer.h"
#include "service/applistrequest.h"
#include "service/pagerequest.h"

#include <QtCore/QBuffer>
#include <QtCore/QDebug>
#include <QtCore/QLoggingCategory>
#include <QtGui/QImageReader>
#include <QtGui/QTextDocument>
#include <QtNetwork/QAuthenticator>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QSslConfiguration>
#include <QtNetwork/QSslError>
#include <QtWidgets/QScrollBar>

#include <utility>

// What the page shows, for a test that reads the window from outside.
Q_LOGGING_CATEGORY(lcPlainPage, "vantorel.plainpage", QtWarningMsg)

namespace {

using Complaint = SystemTrust::EngineComplaint;

// What a put-back or held page stands at, as the engine's setHtml does.
const QUrl shownHere(QStringLiteral("data:text/html;charset=UTF-8,"));

Complaint complaintOf(const QList<QSslError> &errors)
{
    for (const QSslError &error : errors) {
        switch (error.error()) {
        case QSslError::UnableToGetIssuerCertificate:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::CertificateUntrusted:
        case QSslError::CertificateRejected:
            // Gravest: it hides the others, as the engine's complaint does.
            return Complaint::Authority;
        default:
            break;
        }
    }
    for (const QSslError &error : errors) {
        switch (error.error()) {
        case QSslError::HostNameMismatch:
            return Complaint::Name;
        case QSslError::CertificateExpired:
        case QSslError::CertificateNotYetValid:
            return Complaint::Date;
        case QSslError::CertificateRevoked:
            return Complaint::Revoked;
        default:
            break;
        }
    }
    return Complaint::Other;
}

// The verdict's own refusal, as the engine would have put it.
Complaint complaintOf(SystemTrust::Fault fault)
{
    using Fault = SystemTrust::Fault;
    switch (fault) {
    case Fault::UnknownAuthority:
        return Complaint::Authority;
    case Fault::Expired:
    case Fault::NotYetValid:
        return Complaint::Date;
    case Fault::OtherName:
    case Fault::NoName:
        return Complaint::Name;
    case Fault::Revoked:
        return Complaint::Revoked;
    case Fault::Weak:
        return Complaint::Weak;
    case Fault::WeakKey:
        return Complaint::WeakKey;
    default:
        return Complaint::Other;
    }
}

QString textPage(const QString &text)
{
    return QStringLiteral("<html><body><p style=\"margin: 4px 6px\">%1</p></body></html>").arg(text.toHtmlEscaped());
}

template <class List, class Call>
void callEach(List &listeners, Call call)
{
    // A listener may add another, or its context may go meanwhile.
    std::erase_if(listeners, [](const auto &listener) { return !listener.context; });
    const auto now = listeners;
    for (const auto &listener : now) {
        if (listener.context)
            call(listener.call);
    }
}

} // namespace

PlainPage::PlainPage(QNetworkAccessManager *http, const QString &why, QWidget *parent)
    : m_http(http)
    , m_browser(new PlainBrowser(lineText(why), [this](const QUrl &name) { return image(name); }, parent))
{
    setParent(m_browser);
    connect(m_browser, &QTextBrowser::anchorClicked, this, &PlainPage::linkFollowed);
    connect(m_http, &QNetworkAccessManager::authenticationRequired, this, &PlainPage::signInAsked);
}

PlainPage::~PlainPage()
{
    // The manager's listeners may be going with this page: they hear
    // nothing of what it abandons as it goes.
    if (m_reply)
        m_reply->blockSignals(true);
    dropReply();
    for (const QPointer<QNetworkReply> &reply : std::as_const(m_imageReplies)) {
        if (reply) {
            reply->disconnect(this);
            reply->abort();
        }
    }
}

QString PlainPage::lineText(const QString &why)
{
    QString reason = why;
    // The module's own words begin with what it can no longer show alone.
    const QString lead = QStringLiteral("Le moteur web n'est pas utilisé : ");
    if (reason.startsWith(lead))
        reason = reason.mid(lead.size());
    if (reason.endsWith(u'.'))
        reason.chop(1);
    QString line = QStringLiteral("Page en version simple, sans scripts");
    if (!reason.isEmpty())
        line += QStringLiteral(" : ") + reason;
    return line + u'.';
}

QString PlainPage::tooLargeText()
{
    return QStringLiteral("La page du service dépasse %1 Mio : elle n'est pas affichée.")
        .arg(maxPageBytes / (1024 * 1024));
}

QString PlainPage::notAPageText(const QString &type)
{
    return QStringLiteral("Le service a répondu autre chose qu'une page (« %1 ») : rien n'est affiché.")
        .arg(type.isEmpty() ? QStringLiteral("type inconnu") : type);
}

QWidget *PlainPage::view() const
{
    return m_browser;
}

void PlainPage::load(const QUrl &url)
{
    if (m_held)
        return; // nothing but the held page, which is on screen
    const QUrl replaced = m_reply ? m_url : QUrl();
    dropReply();
    m_url = url;
    LoadEvent started;
    started.url = url;
    report(started);
    if (replaced.isValid()) {
        LoadEvent abandoned;
        abandoned.kind = PageLoadOutcome::Kind::Abandoned;
        abandoned.url = replaced;
        report(abandoned);
    }
    send(url);
}

void PlainPage::send(const QUrl &url)
{
    m_body.clear();
    m_tooLarge = false;
    m_certificateAsked = false;
    m_stopped = false;
    QNetworkRequest request(url);
    PageRequest::mark(request);
    request.setTransferTimeout(AppListRequest::transferTimeoutMs());
    // Any https address, as the engine follows; never down to http, which
    // Qt Network refuses before connecting anywhere.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(maxRedirects);
    request.setRawHeader("Accept", "text/html,application/xhtml+xml,text/plain;q=0.9,*/*;q=0.1");
    QNetworkReply *reply = m_http->get(request);
    m_reply = reply;
    m_sending = sendOnce(reply);
    // The transfer's own time-out restarts with every byte: a page that
    // trickles in has the same time as one that never comes, all told.
    whole(reply, [this, reply] {
        if (reply == m_reply)
            reply->abort();
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        if (reply != m_reply)
            return;
        bool known = false;
        const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && length > maxPageBytes) {
            m_tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::readyRead, this, &PlainPage::received);
    connect(reply, &QNetworkReply::redirected, this, [this, reply] {
        if (reply == m_reply)
            m_body.clear(); // the redirect's own body
    });
    connect(reply, &QNetworkReply::sslErrors, this, [this, reply](const QList<QSslError> &errors) {
        if (reply != m_reply)
            return;
        QList<QSslCertificate> chain = reply->sslConfiguration().peerCertificateChain();
        for (const QSslError &error : errors) {
            if (chain.isEmpty() && !error.certificate().isNull())
                chain.append(error.certificate());
        }
        m_certificateAsked = true;
        // Qt Network reads the store the verdict reads: its refusal stands,
        // whatever the answer, and nothing is sent.
        certificateRefused(complaintOf(errors), chain, reply->url().host());
    });
    connect(reply, &QNetworkReply::finished, this, &PlainPage::ended);
}

// Qt Network sends a request again, up to three times more, when its
// connection closes before the whole answer, whatever the method (its HTTP
// channel in Qt 6.4; no request attribute turns that off): at every try of a
// service that reset connections, four requests went out. Each send again
// goes out on a new connection, whose handshake ends in encrypted(), which
// Qt delivers before a byte of the request is written, the moment its
// documentation gives for abort(). Once this hop's request is out, such a
// handshake is Qt sending it again, and the reply ends there, failed: the
// retry schedule alone tries again. A sign-in's answer also goes out on a
// new connection when the service closed its own after the 401: let through,
// and once the page has signed in, one such per hop, since the manager may
// then answer a 401 from its memory without a word.
std::shared_ptr<PlainPage::Sending> PlainPage::sendOnce(QNetworkReply *reply)
{
    auto sending = std::make_shared<Sending>();
    connect(reply, &QNetworkReply::requestSent, this, [sending] { sending->out = true; });
    connect(reply, &QNetworkReply::redirected, this, [sending] { *sending = Sending(); });
    connect(reply, &QNetworkReply::encrypted, this, [this, reply, sending] {
        if (!std::exchange(sending->out, false))
            return;
        if (std::exchange(sending->answered, false))
            return;
        if (m_signedIn && std::exchange(sending->spare, false))
            return;
        qCInfo(lcPlainPage).noquote() << "Qt's own send again cut:" << reply->url().toDisplayString();
        reply->abort();
    });
    return sending;
}

void PlainPage::dropReply()
{
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    if (!reply)
        return;
    reply->disconnect(this);
    reply->abort();
    // The manager's own listeners delete it too; a second deleteLater does nothing.
    reply->deleteLater();
}

void PlainPage::received()
{
    if (m_reply && sender() == m_reply)
        take(m_reply);
}

void PlainPage::take(QNetworkReply *reply)
{
    if (m_tooLarge || !reply->isOpen())
        return;
    m_body += reply->readAll();
    if (m_body.size() > maxPageBytes) {
        m_tooLarge = true;
        m_body.clear();
        reply->abort();
    }
}

void PlainPage::whole(QNetworkReply *reply, std::function<void()> ended)
{
    ClockTimer *deadline = Clock::instance()->createTimer(reply);
    connect(deadline, &ClockTimer::timeout, this, std::move(ended));
    deadline->start(AppListRequest::transferTimeoutMs());
}

void PlainPage::ended()
{
    QNetworkReply *reply = m_reply;
    if (!reply || sender() != reply)
        return;
    take(reply);
    m_reply = nullptr;
    reply->deleteLater();

    using Kind = PageLoadOutcome::Kind;
    using Way = PageLoadOutcome::Ending::Way;
    LoadEvent end;
    end.url = reply->url();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    PageLoadOutcome::Ending ending;
    if (const auto refusal = SystemTrust::refusalOf(reply)) {
        // The verdict refused what Qt Network let through, before anything was sent.
        certificateRefused(complaintOf(refusal->fault), reply->sslConfiguration().peerCertificateChain(),
                           refusal->host);
        ending.way = Way::CertificateRefused;
    } else if (m_certificateAsked && reply->error() == QNetworkReply::SslHandshakeFailedError) {
        ending.way = Way::CertificateRefused;
    } else if (reply->error() == QNetworkReply::InsecureRedirectError) {
        // As for the app list: no one on the way answers in the service's
        // name. Ended as the engine ends it, as if cancelled.
        reportRefusedRedirect();
        ending.way = Way::Cancelled;
    } else if (m_tooLarge) {
        qWarning().noquote() << QStringLiteral("Vantorel : page refusée, plus de %1 octets : %2")
                                    .arg(maxPageBytes).arg(end.url.toDisplayString());
        show(textPage(tooLargeText()), end.url);
        ending.way = Way::AnsweredUnshown;
    } else if (!AppListRequest::isServiceAnswer(*reply)) {
        // Cancelled by stop(); by its time-out it failed.
        ending.way = m_stopped ? Way::Cancelled : Way::NetworkFailed;
    } else {
        ending = {.way = Way::Answered, .httpStatus = status, .succeeded = reply->error() == QNetworkReply::NoError};
        // A gateway's page speaks for no one: the last page stays.
        if (!PageLoadOutcome::isGatewayStatus(status))
            showAnswer(m_body, reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), end.url);
    }
    const PageLoadOutcome::Outcome outcome = PageLoadOutcome::judge(ending);
    end.kind = outcome.kind;
    end.certificateRefused = outcome.certificateRefused;
    end.httpStatusFailure = outcome.httpStatusFailure;
    end.served = outcome.served;
    m_body.clear();
    if (end.kind == Kind::Sound) {
        m_url = end.url;
        qCInfo(lcPlainPage).noquote() << "shown" << status << end.url.toString() << ":"
                                      << m_browser->toPlainText().simplified().left(300);
    }
    report(end);
}

void PlainPage::certificateRefused(SystemTrust::EngineComplaint complaint, const QList<QSslCertificate> &chain,
                                   const QString &host)
{
    const CertificateQuestion question{complaint, chain, host};
    callEach(m_certificateListeners, [&](const auto &answer) { answer(question); });
}

void PlainPage::signInAsked(QNetworkReply *reply, QAuthenticator *authenticator)
{
    // The page's own question only: an image's is declined, the list's is the list's.
    if (!reply || reply != m_reply)
        return;
    callEach(m_signInListeners, [&](const auto &answer) {
        // The manager gives up on the authenticator left as it came, and must
        // not have it replaced: the listener answers on a copy.
        QAuthenticator asked(*authenticator);
        answer(reply->url(), &asked, QString());
        if (asked.isNull() || asked.user().isEmpty())
            return;
        // Emptied first: the manager tries again only on a changed answer.
        authenticator->setUser(QString());
        authenticator->setPassword(QString());
        authenticator->setUser(asked.user());
        authenticator->setPassword(asked.password());
        if (m_sending)
            m_sending->answered = true;
        m_signedIn = true;
    });
}

void PlainPage::showAnswer(const QByteArray &body, const QByteArray &contentType, const QUrl &base)
{
    const QByteArray type = contentType.split(';').value(0).trimmed().toLower();
    QByteArray charset;
    for (const QByteArray &parameter : contentType.split(';').mid(1)) {
        const QByteArray trimmed = parameter.trimmed();
        if (trimmed.toLower().startsWith("charset="))
            charset = trimmed.mid(8).trimmed().replace('"', "");
    }
    const bool html = type == "text/html" || type == "application/xhtml+xml"
        || (type.isEmpty() && body.trimmed().startsWith('<'));
    if (html) {
        show(PlainEncoding::decode(body, charset, true), base);
    } else if (type.startsWith("text/") || (type.isEmpty() && body.isEmpty())) {
        show(QStringLiteral("<html><body><pre style=\"white-space: pre-wrap\">%1</pre></body></html>")
                 .arg(PlainEncoding::decode(body, charset, false).toHtmlEscaped()),
             base);
    } else {
        show(textPage(notAPageText(QString::fromLatin1(type))), base);
    }
}

void PlainPage::show(const QString &html, const QUrl &base)
{
    for (const QPointer<QNetworkReply> &reply : std::as_const(m_imageReplies)) {
        if (reply) {
            reply->disconnect(this);
            reply->abort();
        }
    }
    m_imageReplies.clear();
    m_imagesAsked.clear();
    const PlainMarkup::Bounded bounded = PlainMarkup::bound(html);
    // Those of the page before that this one names too (a page put back,
    // the same page again) stay, and count among its own; the others go.
    QSet<QUrl> named;
    for (const QString &source : bounded.images)
        named.insert(base.resolved(QUrl(source)));
    m_images.removeIf([&named](const auto &image) { return !named.contains(image.key()); });
    for (auto image = m_images.cbegin(); image != m_images.cend(); ++image)
        m_imagesAsked.insert(image.key());
    ++m_document;
    m_html = html;
    m_base = base;
    // Qt's layout is given what it can lay out in bounded time, and the page
    // says above itself what was left out.
    QString laidOut = bounded.html;
    if (const QString note = bounded.note(); !note.isEmpty()) {
        qCInfo(lcPlainPage).noquote() << note;
        laidOut.prepend(QStringLiteral("<p style=\"margin: 2px 6px; color: #555555; font-size: small\">%1</p>")
                            .arg(note.toHtmlEscaped()));
    }
    m_browser->document()->clear();
    m_browser->setHtml(laidOut);
    m_browser->verticalScrollBar()->setValue(0);
}

void PlainPage::stop()
{
    if (!m_reply)
        return;
    m_stopped = true;
    m_reply->abort(); // its end says Abandoned
}

bool PlainPage::isLoading() const
{
    return m_reply;
}

QUrl PlainPage::url() const
{
    return m_url;
}

void PlainPage::putBack(const QString &html, const QUrl &baseUrl)
{
    if (m_held)
        return;
    const QUrl replaced = m_reply ? m_url : QUrl();
    dropReply();
    LoadEvent started;
    started.url = shownHere;
    started.putBack = true;
    report(started);
    if (replaced.isValid()) {
        LoadEvent abandoned;
        abandoned.kind = PageLoadOutcome::Kind::Abandoned;
        abandoned.url = replaced;
        report(abandoned);
    }
    show(html, baseUrl);
    m_url = shownHere;
    LoadEvent end;
    end.kind = PageLoadOutcome::Kind::Sound;
    end.url = shownHere;
    end.putBack = true;
    report(end); // not served: nothing came from the network
}

void PlainPage::takeHtml(QObject *context, std::function<void(const QString &)> done)
{
    QPointer<QObject> alive(context);
    QMetaObject::invokeMethod(this, [alive, done = std::move(done), html = m_html] {
        if (alive)
            done(html);
    }, Qt::QueuedConnection);
}

void PlainPage::takePicture(QObject *context, std::function<void(const QImage &)> done)
{
    QMetaObject::invokeMethod(context, [done = std::move(done), image = m_browser->grab().toImage()] { done(image); },
                              Qt::QueuedConnection);
}

void PlainPage::listenFailure(QObject *, std::function<void(const QString &)>)
{
    // Nothing outside the program to start.
}

void PlainPage::listenRendererGone(QObject *, std::function<void(const QString &)>)
{
    // Drawn by the program itself: no renderer to lose.
}

void PlainPage::hold(const QString &html)
{
    dropReply();
    m_held = true;
    LoadEvent started;
    started.url = shownHere;
    started.putBack = true;
    report(started);
    show(html, QUrl());
    m_url = shownHere;
    LoadEvent end;
    end.kind = PageLoadOutcome::Kind::Sound;
    end.url = shownHere;
    end.putBack = true;
    report(end);
}

void PlainPage::linkFollowed(const QUrl &link)
{
    const QUrl target = m_base.resolved(link);
    if (link.isRelative() && link.path().isEmpty() && link.hasFragment()) {
        m_browser->scrollToAnchor(link.fragment());
        return;
    }
    // The service's own site in the page, as the engine would load it; any
    // other address goes to the browser as a new window's does.
    const bool sameSite = target.scheme() == QLatin1String("https") && m_base.scheme() == target.scheme()
        && target.host().compare(m_base.host(), Qt::CaseInsensitive) == 0
        && target.port(443) == m_base.port(443);
    if (sameSite && !m_held) {
        load(target);
        return;
    }
    callEach(m_newWindowListeners, [&](const auto &answer) { answer(target); });
}

void PlainPage::report(const LoadEvent &event)
{
    m_pending.append(Pending{false, event});
    if (!std::exchange(m_deliveryQueued, true))
        QMetaObject::invokeMethod(this, &PlainPage::deliver, Qt::QueuedConnection);
}

void PlainPage::reportRefusedRedirect()
{
    m_pending.append(Pending{true, {}});
    if (!std::exchange(m_deliveryQueued, true))
        QMetaObject::invokeMethod(this, &PlainPage::deliver, Qt::QueuedConnection);
}

void PlainPage::deliver()
{
    m_deliveryQueued = false;
    // A listener may load again: what that reports waits for the next turn.
    const QList<Pending> now = std::exchange(m_pending, {});
    QPointer<PlainPage> alive(this);
    for (const Pending &pending : now) {
        if (!alive)
            return;
        if (pending.refusedRedirect)
            callEach(m_redirectListeners, [](const auto &heard) { heard(); });
        else
            callEach(m_loadListeners, [&](const auto &heard) { heard(pending.load); });
    }
}

QVariant PlainPage::image(const QUrl &name)
{
    const QUrl url = m_base.resolved(name);
    if (const auto found = m_images.constFind(url); found != m_images.constEnd())
        return *found;
    // Only what the engine would fetch over TLS, never a local file.
    if (url.scheme() != QLatin1String("https") || m_imagesAsked.contains(url)
        || m_imagesAsked.size() >= maxImages)
        return {};
    m_imagesAsked.insert(url);
    // Not from within the document's layout.
    QMetaObject::invokeMethod(this, [this, name, url, document = m_document] {
        if (document == m_document)
            fetchImage(name, url);
    }, Qt::QueuedConnection);
    return {};
}

void PlainPage::fetchImage(const QUrl &name, const QUrl &url)
{
    QNetworkRequest request(url);
    PageRequest::mark(request);
    request.setTransferTimeout(AppListRequest::transferTimeoutMs());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(maxRedirects);
    QNetworkReply *reply = m_http->get(request);
    (void)sendOnce(reply);
    m_imageReplies.append(reply);
    whole(reply, [reply] { reply->abort(); });
    auto body = std::make_shared<QByteArray>();
    connect(reply, &QNetworkReply::redirected, this, [body] { body->clear(); });
    connect(reply, &QNetworkReply::readyRead, this, [reply, body] {
        *body += reply->readAll();
        if (body->size() > maxImageBytes) {
            body->clear();
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, body, name, url, document = m_document] {
        reply->deleteLater();
        m_imageReplies.removeAll(reply);
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (document != m_document || reply->error() != QNetworkReply::NoError || status < 200 || status >= 300)
            return;
        if (reply->isOpen())
            *body += reply->readAll();
        if (body->size() > maxImageBytes)
            return;
        const QImage image = decodedImage(body.get(), url);
        if (image.isNull())
            return;
        m_images.insert(url, image);
        QTextDocument *document = m_browser->document();
        document->addResource(QTextDocument::ImageResource, name, image);
        // Laid out again with the image in its place.
        document->markContentsDirty(0, document->characterCount());
    });
}

QImage PlainPage::decodedImage(QByteArray *bytes, const QUrl &url) const
{
    QBuffer buffer(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || size.width() > maxImageSide || size.height() > maxImageSide)
        return {};
    // Shown at most as wide as the view, as a browser's max-width: 100%; held
    // at most as many pixels as the view's screen gives that width.
    const qreal ratio = m_browser->devicePixelRatioF();
    const int room = qMax(1, m_browser->viewport()->width());
    const qreal shownWidth = qMin<qreal>(size.width(), room);
    const int heldWidth = qMin(size.width(), qMax(1, qRound(room * ratio)));
    const QSize held(heldWidth, qMax(1, qRound(qreal(size.height()) * heldWidth / size.width())));
    if (pixelsHeld() + qint64(held.width()) * held.height() > maxDecodedPixels) {
        qCInfo(lcPlainPage).noquote() << "image left out, past the page's pixels:" << url.toDisplayString();
        return {};
    }
    if (held != size)
        reader.setScaledSize(held);
    QImage image = reader.read();
    if (image.isNull())
        return {};
    image.setDevicePixelRatio(held.width() / shownWidth);
    return image;
}

qint64 PlainPage::pixelsHeld() const
{
    qint64 pixels = 0;
    for (const QImage &image : m_images)
        pixels += qint64(image.width()) * image.height();
    return pixels;
}

void PlainPage::listenLoads(QObject *context, std::function<void(const LoadEvent &)> heard)
{
    m_loadListeners.push_back({context, std::move(heard)});
}

void PlainPage::listenRefusedRedirects(QObject *context, std::function<void()> heard)
{
    m_redirectListeners.push_back({context, std::move(heard)});
}

void PlainPage::answerSignIn(QObject *context,
                             std::function<void(const QUrl &, QAuthenticator *, const QString &)> answer)
{
    m_signInListeners.push_back({context, std::move(answer)});
}

void PlainPage::answerCertificate(QObject *context, std::function<bool(const CertificateQuestion &)> answer)
{
    m_certificateListeners.push_back({context, std::move(answer)});
}

void PlainPage::answerNewWindow(QObject *context, std::function<void(const QUrl &)> answer)
{
    m_newWindowListeners.push_back({context, std::move(answer)});
}
