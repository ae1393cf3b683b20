#include "instanceguard.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QLockFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QThread>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>
#include <QtWidgets/QWidget>

namespace {

const QByteArray showMessage = QByteArrayLiteral("show\n");
const QByteArray shownAnswer = QByteArrayLiteral("ok\n");

// How long a start waits for a first instance that has the lock but does not
// listen yet (it may be starting at the same moment), or that does not answer.
constexpr int handOverMs = 5000;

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
    m_serverName = QDir(folder).filePath(QStringLiteral("vantorel.socket"));
#endif
}

InstanceGuard::~InstanceGuard() = default;

QString InstanceGuard::defaultFolder()
{
#ifdef Q_OS_WIN
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
#else
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    return folder;
#endif
}

QString InstanceGuard::lockFilePath() const
{
    return QDir(m_folder).filePath(QStringLiteral("vantorel.lock"));
}

InstanceGuard::Role InstanceGuard::claim()
{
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
