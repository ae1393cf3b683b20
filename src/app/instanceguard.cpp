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

#include <utility>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#include <sddl.h>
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

#ifdef Q_OS_WIN
class Handle
{
public:
    explicit Handle(HANDLE handle = nullptr) : m_handle(handle) {}
    ~Handle()
    {
        if (isValid())
            CloseHandle(m_handle);
    }
    Handle(Handle &&other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    bool isValid() const { return m_handle && m_handle != INVALID_HANDLE_VALUE; }
    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
};

// The account a process runs as, as the bytes of its security identifier;
// empty when it cannot be read (another account's process, for one).
QByteArray tokenUser(HANDLE process)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return {};
    const Handle owned(token);
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    QByteArray buffer(qsizetype(size), Qt::Uninitialized);
    if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
        return {};
    const PSID sid = reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid;
    if (!IsValidSid(sid))
        return {};
    return QByteArray(static_cast<const char *>(sid), qsizetype(GetLengthSid(sid)));
}

QString sidText(const QByteArray &sid)
{
    wchar_t *text = nullptr;
    if (sid.isEmpty() || !ConvertSidToStringSidW(PSID(sid.constData()), &text))
        return {};
    const QString result = QString::fromWCharArray(text);
    LocalFree(text);
    return result;
}

DWORD sessionOfProcess(DWORD pid)
{
    DWORD session = 0;
    return ProcessIdToSessionId(pid, &session) ? session : DWORD(-1);
}

std::wstring pipePath(const QString &name)
{
    return (QStringLiteral("\\\\.\\pipe\\") + name).toStdWString();
}

// Whether the process at the pipe's other end is the one that holds the
// lock, of this user's account and session. Pipe names are the machine's:
// anyone may have made one of that name before the first Vantorel did.
bool servedBy(HANDLE pipe, qint64 lockHolder)
{
    ULONG pid = 0;
    if (!GetNamedPipeServerProcessId(pipe, &pid) || qint64(pid) != lockHolder
        || sessionOfProcess(pid) != sessionOfProcess(GetCurrentProcessId()))
        return false;
    const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.isValid())
        return false;
    const QByteArray theirs = tokenUser(process.get());
    return !theirs.isEmpty() && theirs == tokenUser(GetCurrentProcess());
}

// Reads or writes within timeoutMs, without waiting longer on a server that
// does not answer.
bool transfer(HANDLE pipe, bool write, char *data, DWORD size, DWORD *done, int timeoutMs)
{
    OVERLAPPED overlapped = {};
    const Handle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.isValid())
        return false;
    overlapped.hEvent = event.get();
    const BOOL started = write ? WriteFile(pipe, data, size, nullptr, &overlapped)
                               : ReadFile(pipe, data, size, nullptr, &overlapped);
    if (!started && GetLastError() != ERROR_IO_PENDING)
        return false;
    if (WaitForSingleObject(event.get(), DWORD(qMax(timeoutMs, 0))) != WAIT_OBJECT_0) {
        CancelIo(pipe);
        GetOverlappedResult(pipe, &overlapped, done, TRUE); // the buffer is ours again
        return false;
    }
    return GetOverlappedResult(pipe, &overlapped, done, FALSE);
}

// The name's first instance, for this user alone, or nothing when the name is
// taken already. QLocalServer makes the instances it listens on without
// FILE_FLAG_FIRST_PIPE_INSTANCE: made after this one, they can only join it.
// The pipe's access rights are its first instance's: no other account may
// add an instance, and so be answered in Vantorel's place.
Handle reservePipe(const QString &name, DWORD *error)
{
    *error = ERROR_INVALID_SID;
    const QString user = sidText(tokenUser(GetCurrentProcess()));
    if (user.isEmpty())
        return Handle();
    // While the lock is ours, any pipe of that name is someone else's. Asked
    // first because not every Windows refuses the first-instance flag (Wine
    // does not), which still closes the gap between this and the making.
    const std::wstring path = pipePath(name);
    if (WaitNamedPipeW(path.c_str(), 1) || GetLastError() != ERROR_FILE_NOT_FOUND) {
        *error = ERROR_ALREADY_EXISTS;
        return Handle();
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const std::wstring sddl = (QStringLiteral("D:P(A;;GA;;;") + user + u')').toStdWString();
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        *error = GetLastError();
        return Handle();
    }
    SECURITY_ATTRIBUTES attributes = {sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    // As QLocalServer makes its own, but for the first-instance flag.
    Handle pipe(CreateNamedPipeW(path.c_str(),
                                 PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                 PIPE_UNLIMITED_INSTANCES, 0, 0, 3000, &attributes));
    *error = GetLastError();
    LocalFree(descriptor);
    return pipe;
}
#endif

// A name's part from any text: what a file name and a pipe name may hold,
// and short enough for a Unix socket's path.
QString namePart(const QString &text)
{
    QString part;
    for (const QChar c : text)
        part += (c.isLetterOrNumber() && c.unicode() < 128) || c == u'-' || c == u'.' ? c : u'_';
    if (part.size() > 40)
        part = part.left(16) + u'-'
            + QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
    return part;
}

QString withSession(const QString &stem, const QString &session, const QString &suffix)
{
    return session.isEmpty() ? stem + suffix : stem + u'-' + session + suffix;
}

} // namespace

InstanceGuard::InstanceGuard(const QString &folder, const QString &session, QObject *parent)
    : QObject(parent)
    , m_folder(folder)
    , m_session(session)
{
#ifdef Q_OS_WIN
    // Pipe names are the machine's: the account's security identifier and
    // the session's number make it this user's in this session. Someone who
    // took it first is found out when the pipe is made, and when it answers.
    m_serverName = QStringLiteral("org.vantorel.Vantorel-") + sidText(tokenUser(GetCurrentProcess()))
        + u'-' + session;
#else
    // A full path: the socket lives in the user's own folder, not in /tmp.
    if (!folder.isEmpty())
        m_serverName = QDir(folder).filePath(withSession(QStringLiteral("vantorel"), session,
                                                         QStringLiteral(".socket")));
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

QString InstanceGuard::currentSession()
{
#ifdef Q_OS_WIN
    return QString::number(sessionOfProcess(GetCurrentProcessId()));
#else
    return sessionOf(QProcessEnvironment::systemEnvironment());
#endif
}

QString InstanceGuard::sessionOf(const QProcessEnvironment &environment)
{
    // The display, not XDG_SESSION_ID first: programs that the user's service
    // manager starts (a terminal activated over D-Bus, a user unit) have the
    // session's display but no session id, and would be told apart from the
    // session they show on.
    const QString wayland = environment.value(QStringLiteral("WAYLAND_DISPLAY"));
    if (!wayland.isEmpty())
        return QStringLiteral("wayland-") + namePart(wayland);
    QString x = environment.value(QStringLiteral("DISPLAY"));
    const qsizetype colon = x.lastIndexOf(u':');
    if (colon >= 0) {
        QString host = x.left(colon);
        if (host == QLatin1String("unix"))
            host.clear(); // the same server as ":N"
        QString number = x.mid(colon + 1);
        number.truncate(number.indexOf(u'.') >= 0 ? number.indexOf(u'.') : number.size());
        if (!number.isEmpty())
            return QStringLiteral("x") + (host.isEmpty() ? QString() : namePart(host) + u'-') + namePart(number);
    }
    const QString id = environment.value(QStringLiteral("XDG_SESSION_ID"));
    if (!id.isEmpty())
        return QStringLiteral("session-") + namePart(id);
    return {};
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
    return QDir(m_folder).filePath(withSession(QStringLiteral("vantorel"), m_session, QStringLiteral(".lock")));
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
        switch (askFirstToShow()) {
        case Answer::Shown:
            return Role::Second;
        case Answer::Stranger:
            // Better a second window than none: the first, if it runs, was
            // never asked.
            m_problem = QStringLiteral(
                "Vantorel démarre sans garde d'instance unique : le programme qui répond sur « %1 » "
                "n'est pas le Vantorel de votre session, il ne lui passe pas la main.")
                            .arg(m_serverName);
            return Role::First;
        case Answer::None:
            break;
        }
        // The holder is starting and not listening yet, or has just died:
        // try again shortly.
        QThread::msleep(50);
    } while (!deadline.hasExpired());
    // The lock's holder lives but never answers: do not start a second window.
    return Role::Second;
}

InstanceGuard::Answer InstanceGuard::askFirstToShow()
{
#ifdef Q_OS_WIN
    // By hand: QLocalSocket connects at an impersonation level that lets the
    // server act as this user, and cannot say who the server is.
    qint64 holder = 0;
    if (!m_lock->getLockInfo(&holder, nullptr, nullptr))
        return Answer::None; // the lock's holder is writing it
    const std::wstring path = pipePath(m_serverName);
    const Handle pipe(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                                  nullptr));
    if (!pipe.isValid()) {
        if (GetLastError() == ERROR_PIPE_BUSY)
            WaitNamedPipeW(path.c_str(), 1000);
        return Answer::None;
    }
    if (!servedBy(pipe.get(), holder))
        return Answer::Stranger;
    QByteArray message = showMessage;
    DWORD done = 0;
    if (!transfer(pipe.get(), true, message.data(), DWORD(message.size()), &done, 1000)
        || done != DWORD(message.size()))
        return Answer::None;
    QByteArray answer;
    const QDeadlineTimer deadline(2000);
    char buffer[16];
    while (!answer.endsWith('\n') && answer.size() <= shownAnswer.size() && !deadline.hasExpired()) {
        if (!transfer(pipe.get(), false, buffer, sizeof buffer, &done, int(deadline.remainingTime())) || done == 0)
            break;
        answer.append(buffer, qsizetype(done));
    }
    return answer == shownAnswer ? Answer::Shown : Answer::None;
#else
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(1000))
        return Answer::None;
    socket.write(showMessage);
    if (!socket.waitForBytesWritten(1000))
        return Answer::None;
    // Wait for the first to say it has shown itself, so that the hand-over
    // is done when this start ends.
    QByteArray answer;
    const QDeadlineTimer deadline(2000);
    while (!answer.endsWith('\n') && !deadline.hasExpired()) {
        if (!socket.bytesAvailable() && !socket.waitForReadyRead(int(deadline.remainingTime())))
            break;
        answer += socket.readAll();
    }
    return answer == shownAnswer ? Answer::Shown : Answer::None;
#endif
}

bool InstanceGuard::serve()
{
    // The lock is ours: a socket left by a first instance that crashed is stale.
    QLocalServer::removeServer(m_serverName);
#ifdef Q_OS_WIN
    // A pipe dies with its last handle: one of that name now is someone else's.
    DWORD error = 0;
    const Handle reserved = reservePipe(m_serverName, &error);
    if (!reserved.isValid()) {
        const bool taken = error == ERROR_ALREADY_EXISTS || error == ERROR_ACCESS_DENIED
            || error == ERROR_PIPE_BUSY;
        m_problem = (taken ? QStringLiteral("Vantorel démarre sans garde d'instance unique : un autre "
                                            "programme a déjà pris le nom de son canal, « %1 » (erreur %2) ; "
                                            "un second démarrage ne lui passera pas la main.")
                           : QStringLiteral("Vantorel démarre sans garde d'instance unique : son canal « %1 » "
                                            "n'a pas pu être créé (erreur %2) ; un second démarrage ouvrira "
                                            "une seconde fenêtre."))
                        .arg(m_serverName)
                        .arg(error);
        return true;
    }
#endif
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_serverName))
        return false;
    // On Windows the reserved instance closes here: a client that reached it
    // meanwhile finds it gone and asks again, to QLocalServer's.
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
