#pragma once

#include "page/bookingpage.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSet>
#include <QtGui/QImage>

#include <memory>
#include <vector>

class PlainBrowser;
class QNetworkAccessManager;
class QNetworkReply;

// The page without a web engine: the service's answer in Qt's rich text,
// asked through the app list's own network access manager, so that the
// cookies, the sign-in, the certificate verdict, the proxy and the time-out
// are the list's. No script runs. Loads end as the engine's do, in the
// events of BookingPage, delivered from the event loop in the order they
// happened.
class PlainPage : public QObject, public BookingPage
{
    Q_OBJECT

public:
    // Bounds on what a service, or anyone answering in its name, can make
    // the program hold: beyond them a page is refused in French, an image
    // left out.
    static constexpr qint64 maxPageBytes = 2 * 1024 * 1024;
    static constexpr qint64 maxImageBytes = 2 * 1024 * 1024;
    static constexpr int maxImages = 16;
    static constexpr int maxImageSide = 4096; // pixels, either way
    // The images of the page on screen, decoded, all told: 16 MiB at 32 bits.
    static constexpr qint64 maxDecodedPixels = 4 * 1024 * 1024;
    static constexpr int maxRedirects = 5;

    // why: the reason no web engine could be had, for the line below the page.
    PlainPage(QNetworkAccessManager *http, const QString &why, QWidget *parent);
    ~PlainPage() override;

    // The line below the page: plain form, no scripts, and why.
    static QString lineText(const QString &why);
    // What the page shows for an answer it refuses to show.
    static QString tooLargeText();
    static QString notAPageText(const QString &type);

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

    // The images the page holds decoded, for tests and benches.
    QList<QImage> imagesHeld() const { return m_images.values(); }

private:
    template <class F>
    struct Listener
    {
        QPointer<QObject> context;
        F call;
    };

    void send(const QUrl &url);
    // Cuts Qt Network's own sends again of reply's request (see the .cpp).
    struct Sending
    {
        bool out = false;      // the request has gone out on this hop
        bool answered = false; // a sign-in question met since: the answer goes out again
        bool spare = true;     // see m_signedIn
    };
    std::shared_ptr<Sending> sendOnce(QNetworkReply *reply);
    void dropReply(); // the reply under way, without a word from it
    void received();
    void take(QNetworkReply *reply);
    // Gives reply the transfer time-out from now, all told; ended when it runs out.
    void whole(QNetworkReply *reply, std::function<void()> ended);
    void ended();
    void certificateRefused(SystemTrust::EngineComplaint complaint, const QList<QSslCertificate> &chain,
                            const QString &host);
    void signInAsked(QNetworkReply *reply, QAuthenticator *authenticator);
    void show(const QString &html, const QUrl &base);
    void showAnswer(const QByteArray &body, const QByteArray &contentType, const QUrl &base);
    void linkFollowed(const QUrl &link);
    void report(const LoadEvent &event);
    void reportRefusedRedirect();
    void deliver();

    QVariant image(const QUrl &name);
    void fetchImage(const QUrl &name, const QUrl &url);
    // name's image as the page holds it: no wider than the view, in device pixels.
    QImage decodedImage(QByteArray *bytes, const QUrl &url) const;
    qint64 pixelsHeld() const;

    QNetworkAccessManager *m_http;
    PlainBrowser *m_browser;

    QPointer<QNetworkReply> m_reply;
    QUrl m_url;
    QByteArray m_body;
    bool m_tooLarge = false;
    bool m_certificateAsked = false;
    bool m_stopped = false; // by stop(), not by its time-out
    std::shared_ptr<Sending> m_sending; // the page's request's
    // Credentials were given: the manager may answer a 401 from its memory,
    // asking no one, and send the answer again on a new connection.
    bool m_signedIn = false;

    QString m_html;   // what the page shows, as given
    QUrl m_base;      // what its links and images are relative to
    bool m_held = false;

    // The images of the page on screen, and only those: asked for once each,
    // at most maxImages, maxDecodedPixels in all.
    quint64 m_document = 0;
    QSet<QUrl> m_imagesAsked;
    QHash<QUrl, QImage> m_images;
    QList<QPointer<QNetworkReply>> m_imageReplies;

    // Events wait here for the event loop, which then hands them on in order.
    struct Pending
    {
        bool refusedRedirect = false;
        LoadEvent load;
    };
    QList<Pending> m_pending;
    bool m_deliveryQueued = false;

    std::vector<Listener<std::function<void(const LoadEvent &)>>> m_loadListeners;
    std::vector<Listener<std::function<void()>>> m_redirectListeners;
    std::vector<Listener<std::function<void(const QUrl &, QAuthenticator *, const QString &)>>> m_signInListeners;
    std::vector<Listener<std::function<bool(const CertificateQuestion &)>>> m_certificateListeners;
    std::vector<Listener<std::function<void(const QUrl &)>>> m_newWindowListeners;
};
