#pragma once

#include "page/bookingpage.h"

#include <QtCore/QObject>
#include <QtCore/QPointer>

class QTimer;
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
    void listenRendererGone(QObject *context, std::function<void(const QString &)> heard) override;

    // Renderers that end, one after another, without ever having been seen
    // alive: the engine cannot start them, and this page gives up.
    static constexpr int rendererStartsBeforeGivingUp = 2;
    static QString rendererNeverStartsText();

    // A load under way this long has its renderer, when that renderer has
    // already shown a page, asked for a trivial answer, and again as often
    // while the load lasts; one that gives none within answerWithinMs is
    // stuck (stopped, a script that never returns) and is ended, then told
    // gone. A slow network only makes the load longer: its renderer still
    // answers. A renderer still starting is never asked.
    static constexpr int probeAfterMs = 5000;
    static constexpr int answerWithinMs = 5000;

Q_SIGNALS:
    void gaveUp(const QString &reason);
    void rendererGone(const QString &why);

private:
    void showHeld();
    void noteRenderer();
    void rendererEnded(int status, int exitCode);
    void probeRenderer();
    void probeUnanswered();

    QWebEngineView *m_view;
    QString m_heldHtml;
    bool m_heldQueued = false;
    bool m_putBackLoad = false; // the load under way is setHtml's
    bool m_rendererSeen = false; // alive since the page was made or the last one ended
    int m_rendererStartsFailed = 0; // in a row
    bool m_loadUnderWay = false; // since its start, as the engine told it
    bool m_loadCut = false; // the load under way outlived its renderer: its failure is no network's
    QTimer *m_probeTimer;
    QTimer *m_answerTimer;
    quint64 m_probesSent = 0;
    quint64 m_probe = 0; // the probe awaiting its answer; 0: none
    qint64 m_probedPid = 0;
    qint64 m_loadedPid = 0; // the renderer that ended the last load soundly
    bool m_endedUnanswered = false; // the renderer's end to come is this page's doing
    QString m_failure; // why this page gave up; null while it has not
};
