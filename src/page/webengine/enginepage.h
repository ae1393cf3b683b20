#pragma once

#include "page/bookingpage.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

class QWebEngineLoadingInfo;
class QWebEngineProfile;
class QWebEngineView;

// The page on Qt WebEngine: a view on the shared profile, whose page's
// signals become the program's listeners and answers.
class EnginePage : public QObject, public BookingPage
{
    Q_OBJECT

public:
    EnginePage(QWebEngineProfile *profile, QWidget *parent);

    // What the end of a load means for keeping the page current.
    // How a load that is no longer under way ended, in the words every page judges.
    static PageLoadOutcome::Ending endingOf(const QWebEngineLoadingInfo &info);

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

    // Renderers that end, one after another, without ever having been seen
    // alive: the engine cannot start them, and this page gives up.
    static constexpr int rendererStartsBeforeGivingUp = 2;
    static QString rendererNeverStartsText();

Q_SIGNALS:
    void gaveUp(const QString &reason);

private:
    void showHeld();
    void noteRenderer();
    void rendererEnded();

    QWebEngineView *m_view;
    QString m_heldHtml;
    bool m_heldQueued = false;
    bool m_putBackLoad = false; // the load under way is setHtml's
    bool m_rendererSeen = false; // alive since the page was made or the last one ended
    int m_rendererStartsFailed = 0; // in a row
    QString m_failure; // why this page gave up; null while it has not
};
