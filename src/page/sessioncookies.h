#pragma once

#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkCookieJar>

class PageCookies;

// The app-list request's cookie jar, kept in step with the web profile's
// cookie store both ways: what the page's site sets is sent with the list
// request, and what the list reply sets or deletes reaches the page. Which
// cookies go with a request is QNetworkCookieJar's own rule (host, path,
// secure, expiry), so a cookie of another host never reaches the service.
//
// The profile never tells which cookies it read from disk (see the
// constructor), so the jar keeps its own copy of the cookies that have an
// expiry, in keptFile, and starts from it: a session kept from an earlier run
// goes with the first list request of the next, however soon it is sent.
//
// Nor does the profile tell a cookie's SameSite: the jar's copy of a cookie
// the page set has none, and never replaces the profile's own. A run that
// closes its window closes the profile after it, which writes its whole
// store then; only a run that did not (killed, crashed) may have left the
// profile without cookies of its last moments, and only those are handed
// back at the next start, with every attribute the jar knows.
class SessionCookies : public QNetworkCookieJar
{
    Q_OBJECT

public:
    // Far more than a service's cookies: a kept file past it is not ours.
    static constexpr qint64 maxKeptBytes = 1 << 20;

    // store: the page's, or null while there is no page. keptFile: empty to
    // keep nothing between runs; what stands there and cannot be read as the
    // kept copy is ignored, once said on standard error.
    explicit SessionCookies(PageCookies *store, const QString &keptFile = defaultKeptFile(),
                            QObject *parent = nullptr);
    ~SessionCookies() override;

    // Beside the web profile's own files; empty for a profile that keeps nothing.
    static QString defaultKeptFile();

    bool setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url) override;

    // The profile's page is gone for good and another page shares this jar:
    // nothing more goes to the profile or comes from it, and what it was
    // given but may not have written is kept here.
    void leaveProfile();

private:
    // From the profile: taken in without being handed back, so that no change
    // goes round in a loop.
    void takeFromProfile(const QNetworkCookie &cookie);
    void dropFromProfile(const QNetworkCookie &cookie);

    void readKept();
    void handKeptToProfile();
    void giveToProfile(const QNetworkCookie &cookie, const QUrl &origin);
    void keepSoon(const QNetworkCookie &changed);
    void writeKept(bool closing = false);

    PageCookies *m_store;
    const QString m_keptFile;
    // Cookies the profile may not have written yet (name, domain, path).
    QSet<QString> m_mayLack;
    // Given to the profile, whose announcement of them has not come back:
    // the one announcement that tells their SameSite, as the jar gave it.
    QList<QNetworkCookie> m_given;
    // Changes come in bursts (one per Set-Cookie line): one write for them all.
    QTimer m_keepTimer;
    QString m_lastFailure; // of the last save of the kept copy, empty when it was written
};
