#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>

class QLocalServer;
class QLockFile;
class QWidget;

// One Vantorel per user. The first start holds a lock file and listens on a
// local socket; a later start finds the lock taken, asks the first to show
// itself through that socket, and ends.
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
    explicit InstanceGuard(const QString &folder = defaultFolder(), QObject *parent = nullptr);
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

    Role claim();

    QString serverName() const { return m_serverName; }
    QString lockFilePath() const;

    // Restores, raises and activates window whenever a later start asks.
    void showOnRequest(QWidget *window);

Q_SIGNALS:
    void showRequested();

private:
    bool askFirstToShow();
    bool serve();

    QString m_folder;
    QString m_serverName;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
};
