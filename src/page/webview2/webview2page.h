#pragma once

#include "page/bookingpage.h"
#include "webview2sdk.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtGui/QImage>

#include <functional>

class QScreen;
class WebView2Engine;

// One page on WebView2: its controller hosted in a native child window that
// follows the view widget. WebView2's events become the program's listeners
// and answers; every follow-up that may reach WebView2 again is queued, so
// that no handler runs inside another. When the engine's own processes fail
// (its renderer ends or hangs, its browser ends), the view is made again as
// needed, the last page put back in it unheard, and what the program last
// asked for loaded again.
class WebView2Page : public QObject, public BookingPage
{
    Q_OBJECT

public:
    WebView2Page(WebView2Engine *engine, QWidget *parent);
    ~WebView2Page() override;

    // What the end of a navigation means for keeping the page current:
    // status is the HTTP status (0 when none came), error WebView2's own.
    // How a navigation ended, in the words every page judges.
    static PageLoadOutcome::Ending endingOf(bool success, int status, COREWEBVIEW2_WEB_ERROR_STATUS error);
    static SystemTrust::EngineComplaint complaintOf(COREWEBVIEW2_WEB_ERROR_STATUS error);

    QWidget *view() const override;
    void load(const QUrl &url) override;
    void stop() override;
    bool isLoading() const override;
    QUrl url() const override;
    void putBack(const QString &html, const QUrl &baseUrl) override;
    void takeHtml(QObject *context, std::function<void(const QString &)> done) override;
    void takePicture(QObject *context, std::function<void(const QImage &)> done) override;
    void hold(const QString &html) override;
    void listenLoads(QObject *context, std::function<void(const LoadEvent &)> heard) override;
    void listenRefusedRedirects(QObject *context, std::function<void()> heard) override;
    void answerSignIn(QObject *context,
                      std::function<void(const QUrl &, QAuthenticator *, const QString &)> answer) override;
    void answerCertificate(QObject *context, std::function<bool(const CertificateQuestion &)> answer) override;
    void answerNewWindow(QObject *context, std::function<void(const QUrl &)> answer) override;
    void listenFailure(QObject *context, std::function<void(const QString &)> heard) override;
    void listenRendererGone(QObject *context, std::function<void(const QString &)> heard) override;

    // What the engine tells its pages. An environment to make the view on,
    // or none and why (the page then fails).
    void environmentReady(ICoreWebView2Environment *environment, const QString &failure);
    // The environment goes: the view is closed, and made again on the next
    // one; loadAgain: the program's last load is then asked again, not only
    // its last page put back.
    void environmentGone(bool loadAgain);
    // The engine gave up: the page fails, with why.
    void giveUp(const QString &why);
    // Nothing under way the user would see go: the view in front (or its
    // window minimised), no load, no dialog, nothing asked of the view.
    bool isQuiet() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // What the program last asked the view to show, made again after the
    // engine's own failures.
    enum class Wish { None, Load, PutBack };

    void makeController();
    void made(ICoreWebView2Controller *controller);
    void resume();
    void closeView();
    void abandonLoad();
    void restore();
    void restoreSilently(const QString &html, const QUrl &url, bool loadAfter);
    void heard(HRESULT result, const char *call);
    void placeBelow();
    void leaveView(bool forward);
    void reloadKeyPressed();
    void controllerFailed(const QString &reason);
    void serve(ICoreWebView2WebResourceRequestedEventArgs *args, const QString &html);
    void refuse(const QString &reason);
    void wire();
    void followWidget();
    void followScreen(QScreen *screen);
    void navigate(const QUrl &url);
    void outsideHandlers(std::function<void()> step);
    void showHeld();
    void heardLoad(const LoadEvent &event);

    void onStarting(ICoreWebView2NavigationStartingEventArgs *args);
    void onCompleted(ICoreWebView2NavigationCompletedEventArgs *args);
    void onResource(ICoreWebView2WebResourceRequestedEventArgs *args);
    void onSignIn(ICoreWebView2BasicAuthenticationRequestedEventArgs *args);
    void onCertificate(ICoreWebView2ServerCertificateErrorDetectedEventArgs *args);
    void onNewWindow(ICoreWebView2NewWindowRequestedEventArgs *args);
    void onProcessFailed(ICoreWebView2ProcessFailedEventArgs *args);
    void onKey(ICoreWebView2AcceleratorKeyPressedEventArgs *args);
    void onMoveFocus(ICoreWebView2MoveFocusRequestedEventArgs *args);

    WebView2Engine *m_engine;
    QWidget *m_host;
    ComPtr<ICoreWebView2Environment> m_environment;
    ComPtr<ICoreWebView2Controller> m_controller;
    ComPtr<ICoreWebView2> m_webView;
    QMetaObject::Connection m_screenScale;
    bool m_everMade = false; // a view was made once: a later failure to make one is the engine's
    bool m_shown = true;     // as last told to WebView2
    bool m_leaving = false;  // the keyboard goes from the view to the window's next control
    int m_viewGeneration = 0; // counts the views made and closed, so that a late answer for one goes
    QMetaObject::Connection m_screenChange;
    // Scripts and pictures asked of the view and not yet answered, each with
    // its empty answer, given if the view closes first.
    QHash<int, std::function<void()>> m_unanswered;
    int m_nextAsk = 0;

    Wish m_wish = Wish::None;
    QUrl m_wishUrl;
    QString m_wishHtml;
    // The last page read for the program (takeHtml), at the address it was read at.
    QString m_keptHtml;
    QUrl m_keptUrl;
    // The view is being made again or put back after a failure of the
    // engine's: what was under way ended with it.
    bool m_recovering = false;
    bool m_loadAgain = false;
    // A page put back unheard: no load event for it, its own html at its address.
    QString m_restoreHtml;
    QUrl m_restoreUrl;
    bool m_restoreStarting = false;
    bool m_restoreServing = false;
    quint64 m_restoreNavigation = 0;
    bool m_loadAfterRestore = false;

    // Asked before the view was made.
    QUrl m_pendingUrl;
    bool m_pendingStop = false;

    // The navigation under way (by WebView2's id) and the address it is at.
    bool m_loading = false;
    quint64 m_navigation = 0;
    bool m_ownLoad = false; // the navigation under way shows the program's own html
    QUrl m_url;
    QUrl m_navigationUrl;

    // A page put back: served at its own address by the next request for it.
    QString m_putBackHtml;
    QUrl m_putBackUrl;
    bool m_putBackPending = false;

    // Held: only m_heldHtml is shown, nothing else is loaded.
    QString m_heldHtml;
    bool m_heldNavigating = false;
    bool m_heldQueued = false;

    // How deep in WebView2's handlers the page is.
    int m_handlerDepth = 0;
    struct InHandler
    {
        explicit InHandler(int &depth) : depth(depth) { ++depth; }
        ~InHandler() { --depth; }
        int &depth;
    };
    // Cancelled before their start was said: their end is not said either.
    QSet<quint64> m_unstarted;
    // The address whose certificate WebView2 refused, before it asked.
    QUrl m_certificateFailed;

    template <typename... Args>
    struct Listeners
    {
        QList<QPair<QPointer<QObject>, std::function<void(Args...)>>> entries;
        void call(Args... args) const
        {
            const auto copy = entries;
            for (const auto &[context, heard] : copy) {
                if (context)
                    heard(args...);
            }
        }
    };
    Listeners<const LoadEvent &> m_loads;
    Listeners<> m_refusedRedirects;
    QList<QPair<QPointer<QObject>, std::function<void(const QUrl &, QAuthenticator *, const QString &)>>> m_signIn;
    QList<QPair<QPointer<QObject>, std::function<bool(const CertificateQuestion &)>>> m_certificate;
    Listeners<const QUrl &> m_newWindow;
    // Why no view could be made, said to the listeners; null while none failed.
    QString m_failure;
    Listeners<const QString &> m_failures;
};
