#pragma once

#include "page/bookingpage.h"

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPair>
#include <QtCore/QPointer>
#include <QtCore/QStringList>

#include <functional>

class QLabel;

// A module's page that does what the test tells it, when it tells it: what a
// real engine does in its own time (a load's end, a picture drawn out of the
// program's reach, a browser that fails to start) comes when the test says.
class ScriptedPage : public QObject, public BookingPage
{
public:
    explicit ScriptedPage(QWidget *parent);

    // What the window asked of it.
    QList<QUrl> asked;

    // Says event to the page's listeners, as the engine would.
    void report(const LoadEvent &event);
    // Answers the pictures asked so far with image; how many there were.
    int givePictures(const QImage &image);
    int picturesAsked() const { return int(m_pictures.size()); }
    // Its browser did not start after all.
    void giveUp(const QString &reason);
    // Its renderer went (died, or was ended for not answering).
    void loseRenderer(const QString &why);
    // What was put back, in order; its load is told by the test (report).
    QStringList putBacks;

    QWidget *view() const override;
    void load(const QUrl &url) override;
    void stop() override {}
    bool isLoading() const override { return m_loading; }
    QUrl url() const override { return m_url; }
    void putBack(const QString &html, const QUrl &baseUrl) override;
    void takeHtml(QObject *context, std::function<void(const QString &)> done) override;
    void takePicture(QObject *context, std::function<void(const QImage &)> done) override;
    void hold(const QString &) override {}
    void listenLoads(QObject *context, std::function<void(const LoadEvent &)> heard) override;
    void listenRefusedRedirects(QObject *, std::function<void()>) override {}
    void answerSignIn(QObject *, std::function<void(const QUrl &, QAuthenticator *, const QString &)>) override {}
    void answerCertificate(QObject *, std::function<bool(const CertificateQuestion &)>) override {}
    void answerNewWindow(QObject *, std::function<void(const QUrl &)>) override {}
    void listenFailure(QObject *context, std::function<void(const QString &)> heard) override;
    void listenRendererGone(QObject *context, std::function<void(const QString &)> heard) override;

private:
    template <typename F>
    using Listener = QPair<QPointer<QObject>, F>;

    QLabel *m_view;
    QUrl m_url;
    bool m_loading = false;
    QList<Listener<std::function<void(const LoadEvent &)>>> m_loads;
    QList<Listener<std::function<void(const QImage &)>>> m_pictures;
    QList<Listener<std::function<void(const QString &)>>> m_failures;
    QList<Listener<std::function<void(const QString &)>>> m_rendererGone;
};

// The module's engine for ScriptedPages, its cookie store counting what the
// list's jar gives it.
class ScriptedEngine : public PageEngine, public PageCookies
{
public:
    BookingPage *makePage(QWidget *parent) override;
    PageCookies *cookies() override { return this; }
    QObject *profile() override { return nullptr; }
    void release() override {}

    void setCookie(const QNetworkCookie &cookie, const QUrl &) override { given.append(cookie.name()); }
    void deleteCookie(const QNetworkCookie &, const QUrl &) override {}
    void loadAll() override {}
    void listen(QObject *, std::function<void(const QNetworkCookie &)>,
                std::function<void(const QNetworkCookie &)>) override {}

    QPointer<ScriptedPage> page; // the last made
    QList<QByteArray> given;     // the names of the cookies given, in order
};
