#include "instanceguard.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QLockFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QThread>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>
#include <QtWidgets/QWidget>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

const QByteArray showMessage = QByteArrayLiteral("show\n");
const QByteArray shownAnswer = QByteArrayLiteral("ok\n");

// How long a start waits for a first instance that has the lock but does not
// listen yet (it may be starting at the same moment), or that does not answer.
constexpr int handOverMs = 5000;

#ifdef Q_OS_UNIX
QString missing()
{
    return QStringLiteral("il n'existe pas");
}

// Why folder may not hold the lock and the socket; empty when it may. The
// folder itself is looked at, not what a link points to: a link can be
// changed by whoever owns the folder it lies in.
QString unfitness(const QString &folder)
{
    if (!QDir::isAbsolutePath(folder))
        return QStringLiteral("ce n'est pas un chemin absolu");
    struct stat status;
    if (::lstat(QFile::encodeName(folder).constData(), &status) != 0)
        return missing();
    if (S_ISLNK(status.st_mode))
        return QStringLiteral("c'est un lien symbolique");
    if (!S_ISDIR(status.st_mode))
        return QStringLiteral("ce n'est pas un dossier");
    if (status.st_uid != ::geteuid())
        return QStringLiteral("il appartient à un autre utilisateur");
    if (status.st_mode & (S_IWGRP | S_IWOTH))
        return QStringLiteral("d'autres utilisateurs peuvent y écrire");
    return {};
}

QString refusal(const QString &folder, const QString &reason)
{
    return QStringLiteral("Vantorel n'utilise pas le dossier « %1 » pour son verrou d'instance "
                          "unique : %2.")
        .arg(QDir::toNativeSeparators(folder), reason);
}
#endif

} // namespace

InstanceGuard::InstanceGuard(const QString &folder, QObject *parent)
    : QObject(parent)
    , m_folder(folder)
{
#ifdef Q_OS_WIN
    // Pipe names are machine-wide: the folder, private to the user, makes the
    // name the user's.
    const QByteArray user = QCryptographicHash::hash(QDir::cleanPath(folder).toLower().toUtf8(),
                                                     QCryptographicHash::Sha256).toHex().left(32);
    m_serverName = QStringLiteral("org.vantorel.Vantorel-") + QString::fromLatin1(user);
#else
    // A full path: the socket lives in the user's own folder, not in /tmp.
    if (!folder.isEmpty())
        m_serverName = QDir(folder).filePath(QStringLiteral("vantorel.socket"));
#endif
}

InstanceGuard::~InstanceGuard() = default;

QString InstanceGuard::defaultFolder()
{
#ifdef Q_OS_WIN
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
#else
#ifdef Q_OS_MACOS
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
#else
    // As the session gives it: Qt's own runtime location would put a
    // folder of its choosing in its place, with warnings of its own.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
#endif
    // The temporary folder is shared; a folder in it is the user's own only
    // once checked, and a sticky temporary folder keeps others from moving it.
    const QString own = QDir(QDir::tempPath()).filePath(QStringLiteral("vantorel-%1").arg(::geteuid()));
    const FolderChoice choice = chooseFolder(runtime, own);
    for (const QString &line : choice.refusals)
        qWarning().noquote() << line;
    return choice.folder;
#endif
}

InstanceGuard::FolderChoice InstanceGuard::chooseFolder(const QString &runtimeFolder,
                                                        const QString &ownFolder)
{
    FolderChoice choice;
#ifdef Q_OS_UNIX
    if (!runtimeFolder.isEmpty()) {
        const QString reason = unfitness(runtimeFolder);
        if (reason.isEmpty()) {
            choice.folder = runtimeFolder;
            return choice;
        }
        choice.refusals += refusal(runtimeFolder, reason);
    }
    // Made for the user alone when nothing is there. One that is there is
    // checked like any other and never narrowed: whoever made it may have
    // left something in it.
    QString reason = unfitness(ownFolder);
    if (reason == missing()) {
        QDir().mkdir(ownFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        reason = unfitness(ownFolder); // made now, or by someone else meanwhile
        if (reason == missing())
            reason = QStringLiteral("il n'a pas pu être créé");
    }
    if (reason.isEmpty())
        choice.folder = ownFolder;
    else
        choice.refusals += refusal(ownFolder, reason);
#else
    Q_UNUSED(ownFolder);
    choice.folder = runtimeFolder;
#endif
    return choice;
}

QString InstanceGuard::lockFilePath() const
{
    return QDir(m_folder).filePath(QStringLiteral("vantorel.lock"));
}

InstanceGuard::Role InstanceGuard::claim()
{
    if (m_folder.isEmpty()) {
        // Better a second window, should the user start Vantorel twice, than
        // no window at all, or a lock where another user could hold it.
        qWarning().noquote() << QStringLiteral(
            "Vantorel démarre sans garde d'instance unique : aucun dossier à vous seul ne peut "
            "recevoir son verrou, et un second démarrage ouvrira une seconde fenêtre.");
        return Role::First;
    }
    QDir().mkpath(m_folder);
    m_lock = std::make_unique<QLockFile>(lockFilePath());
    // Never stale by age: only a lock whose process is gone is taken over.
    m_lock->setStaleLockTime(0);

    const QDeadlineTimer deadline(handOverMs);
    do {
        if (m_lock->tryLock(0)) {
            if (serve())
                return Role::First;
            // The lock is ours but no socket can be had: run alone rather
            // than not at all.
            qWarning("Vantorel: the single-instance socket could not be opened");
            return Role::First;
        }
        if (m_lock->error() != QLockFile::LockFailedError)
            return Role::First; // the folder cannot hold a lock: run alone
        if (askFirstToShow())
            return Role::Second;
        // The holder is starting and not listening yet, or has just died:
        // try again shortly.
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    // The lock's holder lives but never answers: do not start a second window.
    return Role::Second;
}

bool InstanceGuard::askFirstToShow()
{
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(1000))
        return false;
    socket.write(showMessage);
    if (!socket.waitForBytesWritten(1000))
        return false;
    // Wait for the first to say it has shown itself, so that the hand-over
    // is done when this start ends.
    QByteArray answer;
    const QDeadlineTimer deadline(2000);
    while (!answer.endsWith('\n') && !deadline.hasExpired()) {
        if (!socket.bytesAvailable() && !socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
        answer += socket.readAll();
    }
    return answer == shownAnswer;
}

bool InstanceGuard::serve()
{
    // The lock is ours: a socket left by a first instance that crashed is stale.
    QLocalServer::removeServer(m_serverName);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_serverName))
        return false;
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                if (!socket->canReadLine()) {
                    if (socket->bytesAvailable() > showMessage.size())
                        socket->abort(); // not one of ours
                    return;
                }
                const bool show = socket->readLine(64) == showMessage;
                if (show) {
                    emit showRequested();
                    socket->write(shownAnswer);
                }
                socket->disconnectFromServer();
            });
        }
    });
    return true;
}

void InstanceGuard::showOnRequest(QWidget *window)
{
    connect(this, &InstanceGuard::showRequested, window, [window] {
        window->showNormal();
        window->raise();
        window->activateWindow();
    });
}
