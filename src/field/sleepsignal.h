#pragma once

#include <QtCore/QObject>

#include <memory>

class QDBusConnection;

// The system's own word that the computer has resumed from sleep: logind's
// PrepareForSleep(false) on Linux, WM_POWERBROADCAST's automatic resume on
// Windows, the shared workspace's wake notification on macOS. Where none can
// be had (no system bus, no logind), isAvailable() is false and the wake
// watcher compares clocks instead.
class SleepSignal : public QObject
{
    Q_OBJECT

public:
    // The system's own source.
    explicit SleepSignal(QObject *parent = nullptr);
    // Linux: logind on the given bus, for tests with a bus of their own.
    explicit SleepSignal(const QDBusConnection &bus, QObject *parent = nullptr);
    ~SleepSignal() override;

    bool isAvailable() const { return m_available; }

Q_SIGNALS:
    void resumed();

private Q_SLOTS:
    void prepareForSleep(bool sleeping);

private:
    void listen(const QDBusConnection &bus);

    class NativeFilter;
    std::unique_ptr<NativeFilter> m_filter;
    void *m_macObservation = nullptr; // macOS: the workspace's wake notification
    bool m_available = false;
};
