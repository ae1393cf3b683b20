#include "sessioncookies.h"

#include "service/profilefolder.h"
#include "settings/preferencefile.h"
#include "bookingpage.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>

#include <algorithm>

namespace {

// Ends a kept line whose cookie the profile may not have written: the run
// ended without closing it. Any other reader takes it for an attribute it
// does not know, and ignores it.
const QByteArray handBackMark = QByteArrayLiteral("; Vantorel-HandBack");

QString identity(const QNetworkCookie &cookie)
{
    return QString::fromLatin1(cookie.name()) + u'\n' + cookie.domain() + u'\n' + cookie.path();
}

} // namespace

SessionCookies::SessionCookies(PageCookies *store, const QString &keptFile, QObject *parent)
    : QNetworkCookieJar(parent)
    , m_store(store)
    , m_keptFile(keptFile)
{
    m_keepTimer.setSingleShot(true);
    m_keepTimer.setInterval(0);
    connect(&m_keepTimer, &QTimer::timeout, this, [this] { writeKept(); });
    readKept();
    if (!m_store)
        return;
    handKeptToProfile();
    m_store->listen(
        this,
        [this](const QNetworkCookie &cookie) {
            if (m_store)
                takeFromProfile(cookie);
        },
        [this](const QNetworkCookie &cookie) {
            if (m_store)
                dropFromProfile(cookie);
        });
    // With Qt 6.4 (Chromium 102) this brings nothing, whenever it is called:
    // the engine inserts the cookies it reads from disk without announcing
    // them, and loadAllCookies() asks for them without taking the answer.
    // Hence the kept copy. An engine that does announce them adds them here.
    m_store->loadAll();
}

SessionCookies::~SessionCookies()
{
    // The profile closes after the window and writes its whole store: what
    // the jar kept needs no handing back.
    if (!m_keptFile.isEmpty() && (m_keepTimer.isActive() || (m_store && !m_mayLack.isEmpty())))
        writeKept(true);
}

void SessionCookies::leaveProfile()
{
    if (!m_store)
        return;
    m_store = nullptr;
    m_given.clear();
    // Its listeners check the store: a late announcement changes nothing.
    if (!m_keptFile.isEmpty() && !m_mayLack.isEmpty())
        writeKept();
}

QString SessionCookies::defaultKeptFile()
{
    const QString folder = ProfileFolder::keepingFolder();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(QStringLiteral("app list cookies"));
}

bool SessionCookies::setCookiesFromUrl(const QList<QNetworkCookie> &cookieList, const QUrl &url)
{
    bool added = false;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QNetworkCookie &received : cookieList) {
        QNetworkCookie cookie = received;
        cookie.normalize(url);
        if (!validateCookie(cookie, url))
            continue; // for another host, or a whole domain suffix: neither kept nor passed on
        // An expiry in the past is how a site deletes a cookie; the jar's own
        // insertCookie drops the old one then.
        const bool deletion = !cookie.isSessionCookie() && cookie.expirationDate() < now;
        added = QNetworkCookieJar::insertCookie(cookie) || added;
        if (deletion)
            m_mayLack.remove(identity(cookie));
        else
            m_mayLack.insert(identity(cookie));
        keepSoon(cookie);
        if (!m_store)
            continue;
        // Without a Domain attribute the cookie stays the host's alone in the
        // profile too, rather than becoming one for its subdomains.
        if (deletion) {
            QNetworkCookie forProfile = cookie;
            if (received.domain().isEmpty())
                forProfile.setDomain(QString());
            m_store->deleteCookie(forProfile, url);
        } else {
            giveToProfile(cookie, url);
        }
    }
    return added;
}

void SessionCookies::giveToProfile(const QNetworkCookie &cookie, const QUrl &origin)
{
    m_given.append(cookie);
    // A host's own cookie is given without its domain, or the profile would
    // make it one for its subdomains too.
    QNetworkCookie forProfile = cookie;
    if (!cookie.domain().startsWith(u'.'))
        forProfile.setDomain(QString());
    m_store->setCookie(forProfile, origin);
}

void SessionCookies::takeFromProfile(const QNetworkCookie &announced)
{
    QNetworkCookie cookie = announced;
    for (qsizetype i = 0; i < m_given.size(); ++i) {
        if (m_given.at(i).hasSameIdentifier(cookie)) {
            const QNetworkCookie given = m_given.takeAt(i);
            if (given.value() == cookie.value())
                cookie.setSameSitePolicy(given.sameSitePolicy());
            break;
        }
    }
    QNetworkCookieJar::insertCookie(cookie);
    m_mayLack.insert(identity(cookie));
    keepSoon(cookie);
}

void SessionCookies::dropFromProfile(const QNetworkCookie &cookie)
{
    // The profile drops its own copy as it takes the one the jar gave it:
    // the jar holds that one already.
    const bool replaced = std::any_of(m_given.cbegin(), m_given.cend(), [&](const QNetworkCookie &given) {
        return given.hasSameIdentifier(cookie);
    });
    if (replaced)
        return;
    QNetworkCookieJar::deleteCookie(cookie);
    m_mayLack.remove(identity(cookie));
    keepSoon(cookie);
}

void SessionCookies::readKept()
{
    if (m_keptFile.isEmpty())
        return;
    const QFileInfo info(m_keptFile);
    if (!info.exists())
        return; // none yet
    // A pipe would hold the start until something writes into it, a device
    // would be read without end: neither is opened. The profile's own
    // cookies still come.
    QString ignored = PreferenceFile::notAFileReason(info);
    const QString tooLarge = tr("il dépasse 1 Mio, bien plus que les cookies d'un service");
    if (ignored.isEmpty() && info.size() > maxKeptBytes)
        ignored = tooLarge;
    QByteArray kept;
    if (ignored.isEmpty()) {
        QFile file(m_keptFile);
        if (!file.open(QIODevice::ReadOnly)) {
            ignored = file.errorString();
        } else {
            // At most the limit, whatever the file has become since.
            kept = file.read(maxKeptBytes + 1);
            if (file.error() != QFileDevice::NoError)
                ignored = file.errorString();
            else if (kept.size() > maxKeptBytes)
                ignored = tooLarge;
        }
    }
    if (!ignored.isEmpty()) {
        qWarning().noquote() << tr("Le fichier des cookies gardés « %1 » est ignoré : %2.")
                                    .arg(QDir::toNativeSeparators(m_keptFile), ignored);
        return;
    }
    // One cookie a line, in the Set-Cookie form with its domain, path,
    // expiry and SameSite when the jar knew it, and the mark. A file of an
    // earlier version has no SameSite and no mark: its cookies are the
    // profile's too, and stay the profile's own.
    for (const QByteArray &line : kept.split('\n')) {
        const bool handBack = line.trimmed().endsWith(handBackMark);
        for (const QNetworkCookie &cookie : QNetworkCookie::parseCookies(line)) {
            if (cookie.isSessionCookie() || cookie.domain().isEmpty())
                continue;
            if (QNetworkCookieJar::insertCookie(cookie) && handBack) // an expired one is dropped
                m_mayLack.insert(identity(cookie));
        }
    }
}

// The engine writes its cookies out lazily: a run that ended without closing
// the profile can leave a cookie of its last moments out of its store, while
// the kept copy has it. Handed back, the page's first load carries the same
// session as the list's first request.
void SessionCookies::handKeptToProfile()
{
    for (const QNetworkCookie &cookie : allCookies()) {
        if (!m_mayLack.contains(identity(cookie)))
            continue;
        // A host's own cookie is kept with the host as its domain, a domain
        // cookie with the leading dot its Domain attribute gave it.
        QUrl origin;
        origin.setScheme(QStringLiteral("https"));
        origin.setHost(cookie.domain().startsWith(u'.') ? cookie.domain().mid(1) : cookie.domain());
        origin.setPath(QStringLiteral("/"));
        giveToProfile(cookie, origin);
    }
}

void SessionCookies::keepSoon(const QNetworkCookie &changed)
{
    // A session cookie is neither kept nor was it in the file.
    if (!m_keptFile.isEmpty() && !changed.isSessionCookie())
        m_keepTimer.start();
}

void SessionCookies::writeKept(bool closing)
{
    m_keepTimer.stop();
    QByteArray kept;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QNetworkCookie &cookie : allCookies()) {
        if (cookie.isSessionCookie() || cookie.expirationDate() <= now)
            continue;
        kept += cookie.toRawForm(QNetworkCookie::Full);
        if (!(closing && m_store) && m_mayLack.contains(identity(cookie)))
            kept += handBackMark;
        kept += '\n';
    }
    // Whatever else stands at its place (a pipe, a device, a link to one or
    // to nothing) goes, itself: the save follows a link, and would put a
    // file in place of what it points to.
    const QFileInfo existing(m_keptFile);
    if ((existing.exists() || existing.isSymLink()) && !existing.isFile() && !existing.isDir())
        QFile::remove(m_keptFile);
    // The session's cookies: the user's alone, as the profile folder is.
    QSaveFile file(m_keptFile);
    if (!file.open(QIODevice::WriteOnly))
        return; // the profile folder could not be made: reported by the profile
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A save that does not fit leaves the copy of before, which still
    // serves the next start better than none. Said once while it lasts: a
    // full disk would otherwise be said at every cookie.
    const QString failure = PreferenceFile::writeWhole(file, kept);
    if (!failure.isEmpty() && failure != m_lastFailure) {
        qWarning().noquote() << tr("Le fichier des cookies gardés « %1 » n'a pas pu être écrit : %2 ; "
                                   "celui d'avant reste en place.")
                                    .arg(QDir::toNativeSeparators(m_keptFile), failure);
    }
    m_lastFailure = failure;
}
