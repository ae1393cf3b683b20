#pragma once

#include "pageloadoutcome.h"
#include "service/systemtrust.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtGui/QImage>
#include <QtNetwork/QNetworkCookie>
#include <QtNetwork/QSslCertificate>

#include <functional>

class QAuthenticator;
class QObject;
class QWidget;

// The page, as the program sees it: the web engine lives in a module loaded
// after the window's first frame (src/page/), and the program reaches it only
// through these classes. They hold no engine type and need nothing of the
// program's own code, so that the module carries no second copy of it.
//
// Every listener is given a context object: it is dropped when the context
// goes, as a Qt connection is.

// The page's cookie store, as the app list's cookie jar keeps step with it.
class PageCookies
{
public:
    virtual ~PageCookies() = default;

    virtual void setCookie(const QNetworkCookie &cookie, const QUrl &origin) = 0;
    virtual void deleteCookie(const QNetworkCookie &cookie, const QUrl &origin) = 0;
    // Asks the store to announce the cookies it holds, through added.
    virtual void loadAll() = 0;
    virtual void listen(QObject *context, std::function<void(const QNetworkCookie &)> added,
                        std::function<void(const QNetworkCookie &)> removed) = 0;
};

// One page view and what happens on it.
class BookingPage
{
public:
    virtual ~BookingPage() = default;

    // The view: HTMLViewer1. It owns this object.
    virtual QWidget *view() const = 0;

    // Loading.
    virtual void load(const QUrl &url) = 0;
    virtual void stop() = 0;
    virtual bool isLoading() const = 0;
    virtual QUrl url() const = 0;
    // Puts html back in place of what the page shows, as if loaded from baseUrl.
    virtual void putBack(const QString &html, const QUrl &baseUrl) = 0;
    virtual void takeHtml(QObject *context, std::function<void(const QString &)> done) = 0;
    // What the view shows, as an image: done is called once, after this
    // returns (some engines draw out of the program's reach and answer
    // later), with a null image when there is none.
    virtual void takePicture(QObject *context, std::function<void(const QImage &)> done) = 0;
    // From now on, shows only html and loads nothing else.
    virtual void hold(const QString &html) = 0;

    // How loads start and end. What putBack and hold put in place loads too:
    // its events say putBack, and never served, which only the network's
    // answer gives.
    struct LoadEvent
    {
        PageLoadOutcome::Kind kind = PageLoadOutcome::Kind::Started;
        QUrl url;
        bool certificateRefused = false; // failed on the certificate
        bool httpStatusFailure = false;  // the status the server sent says it failed
        bool served = false;             // the network answered with no error or a 2xx status
        bool putBack = false;            // the program's own html (putBack, hold), not the network's
    };
    virtual void listenLoads(QObject *context, std::function<void(const LoadEvent &)> heard) = 0;

    // A redirect to an address that is not https, refused: the load ends as
    // if cancelled, though the service did not answer soundly.
    virtual void listenRefusedRedirects(QObject *context, std::function<void()> heard) = 0;

    // The questions the page asks, answered before the call returns. Sign-in:
    // proxyHost is empty for the site's own question; a null authenticator
    // on return declines.
    virtual void answerSignIn(QObject *context,
                              std::function<void(const QUrl &url, QAuthenticator *authenticator,
                                                 const QString &proxyHost)> answer) = 0;
    // The certificate the engine refused: accepted when the answer is true.
    struct CertificateQuestion
    {
        SystemTrust::EngineComplaint complaint = SystemTrust::EngineComplaint::Other;
        QList<QSslCertificate> chain;
        QString host;
    };
    virtual void answerCertificate(QObject *context, std::function<bool(const CertificateQuestion &)> answer) = 0;
    // A link or script asked for a new window; no page is made for it.
    virtual void answerNewWindow(QObject *context, std::function<void(const QUrl &)> answer) = 0;

    // The engine could not make this page after all (its browser did not
    // start once the page was made): reason, in French. The page then shows
    // and loads nothing, and the program puts another in its place.
    virtual void listenFailure(QObject *context, std::function<void(const QString &reason)> heard) = 0;

    // The program that draws the page (its renderer) is gone: it died
    // (killed, crashed, out of memory), or the page ended it for not
    // answering. why, in French. What the view showed went with it; the
    // next load brings a renderer back. A load it cut short ends as
    // abandoned, never as failed: it says nothing of the network or the
    // service. Said from the event loop, after that load's end when it came
    // with the renderer's. Pages without a renderer of their own never say it.
    virtual void listenRendererGone(QObject *context, std::function<void(const QString &why)> heard) = 0;
};

// What the module gives: pages on one web profile, and that profile's end.
class PageEngine
{
public:
    // Raised whenever these classes change, so that a module of another
    // build is refused rather than called wrongly.
    static constexpr int interfaceVersion = 4;

    virtual ~PageEngine() = default;

    // A view in parent, on the profile, its page's settings in place.
    virtual BookingPage *makePage(QWidget *parent) = 0;
    virtual PageCookies *cookies() = 0;
    // The web profile itself, for tests and benches that look into it.
    virtual QObject *profile() = 0;
    // Deletes the profile, which writes the session's cookies; every page
    // must be gone.
    virtual void release() = 0;
};

// The module's two functions, found by name.
#define VANTOREL_PAGE_INTERFACE_VERSION_SYMBOL "vantorelPageInterfaceVersion"
#define VANTOREL_PAGE_ENGINE_SYMBOL "vantorelPageEngine"
using VantorelPageInterfaceVersion = int (*)();
// profileFolder: where the profile keeps the session; empty to keep nothing.
using VantorelPageEngineFactory = PageEngine *(*)(const QString &profileFolder);
// Optional: when the factory gave no engine, why not (UTF-8, French), for
// the page's place.
#define VANTOREL_PAGE_REFUSAL_SYMBOL "vantorelPageEngineRefusal"
using VantorelPageRefusal = const char *(*)();
