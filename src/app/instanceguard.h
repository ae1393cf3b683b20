#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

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
    explicit InstanceGuard(const QString &folder = defaultFolder(), QObject *parent = nullptr);
    ~InstanceGuard() override;

    // The user's runtime folder (XDG_RUNTIME_DIR on Linux), the per-user
    // temporary folder on Windows.
    static QString defaultFolder();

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
