#pragma once

#include <QtCore/QObject>
#include <QtCore/QProcessEnvironment>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>

class QLocalServer;
class QLockFile;
class QWidget;

// One Vantorel per user and per graphical session. The first start holds a
// lock file and listens on a local socket (a named pipe on Windows); a later
// start of the same session finds the lock taken, asks the first to show
// itself through that socket, and ends. Another session of the same user has
// a lock and a socket of its own: its window shows on its own display.
class InstanceGuard : public QObject
{
    Q_OBJECT

public:
    enum class Role {
        First,  // no other Vantorel of this user runs: go on
        Second, // another runs and has been asked to show itself: end with 0
    };

    // folder holds the lock file and, on Unix, the socket: private to the user.
    // Empty: no folder will do, and this start runs without the guard.
    // session tells this graphical session from the user's others (see
    // currentSession()); it is part of the lock's and the socket's names.
    explicit InstanceGuard(const QString &folder = defaultFolder(), const QString &session = currentSession(),
                           QObject *parent = nullptr);
    ~InstanceGuard() override;

    // The per-user temporary folder on Windows. On Unix the first of the
    // user's runtime folder (XDG_RUNTIME_DIR; Qt's runtime folder on macOS)
    // and a folder of the user's own in the temporary folder that passes
    // the check below, each one turned down reported on standard error;
    // empty when neither passes.
    static QString defaultFolder();

    struct FolderChoice
    {
        QString folder;       // empty: none will do
        QStringList refusals; // one line, in French, for each folder turned down
    };
    // The lock and the socket go only to a folder, not a link to one, owned
    // by the user and that no other user can write to: one who could would
    // take the lock first, or put a socket of their own in its place.
    // runtimeFolder is taken as it is (empty: there is none); ownFolder is
    // made, readable by the user alone, when missing.
    static FolderChoice chooseFolder(const QString &runtimeFolder, const QString &ownFolder);

    // On Windows, the session's number (ProcessIdToSessionId). Elsewhere
    // sessionOf() the process's environment.
    static QString currentSession();
    // What names a graphical session on Unix, fit for a file name: the
    // display server the session's programs talk to, that is the Wayland
    // compositor's socket (WAYLAND_DISPLAY, which an Xwayland's DISPLAY
    // belongs to), else the X display (DISPLAY, without its screen number);
    // XDG_SESSION_ID only when neither is set (a program of the session on no
    // display). Empty when none is: one guard for all of the user's starts.
    static QString sessionOf(const QProcessEnvironment &environment);

    Role claim();

    // Why this start runs without the guard, in French, for standard error;
    // empty when it has the guard or runs without it for a reason already said.
    QString problem() const { return m_problem; }
    // Whether this start listens for later ones of its session.
    bool isServing() const { return m_server != nullptr; }

    QString serverName() const { return m_serverName; }
    QString lockFilePath() const;

    // Restores, raises and activates window whenever a later start asks.
    void showOnRequest(QWidget *window);

Q_SIGNALS:
    void showRequested();

private:
    enum class Answer {
        Shown,    // the first has shown itself
        None,     // nobody answered (yet)
        Stranger, // whoever listens is not the lock holder of this user's session
    };
    Answer askFirstToShow();
    bool serve();

    QString m_folder;
    QString m_session;
    QString m_serverName;
    QString m_problem;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};
