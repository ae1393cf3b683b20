/*
 * Turns the platform's notice of a resume into the resumed signal. The source is chosen at build
 * time: a D-Bus subscription made by listen on Linux, a native event filter on Windows, a MacWake
 * observation on macOS. m_available turns true once that source is hooked up and stays false on
 * other platforms. The destructor takes the macOS and Windows hooks down again.
 */
#include "sleepsignal.h"

#include <QtCore/QAbstractNativeEventFilter>
#include <QtCore/QCoreApplication>

#if defined(Q_OS_LINUX)
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#endif

#if defined(Q_OS_WIN)
#include <windows.h>
#endif

#if defined(Q_OS_MACOS)
#include "sleepsignal_mac.h"
#endif

namespace {

[[maybe_unused]] constexpr char login1Service[] = "org.freedesktop.login1";
[[maybe_unused]] constexpr char login1Path[] = "/org/freedesktop/login1";
[[maybe_unused]] constexpr char login1Manager[] = "org.freedesktop.login1.Manager";

} // namespace

// Windows tells every top-level window; Qt hands the message to native filters.
class SleepSignal::NativeFilter : public QAbstractNativeEventFilter
{
public:
    explicit NativeFilter(SleepSignal *owner) : m_owner(owner) {}

    // Returns false for every message, so the filter only listens and Qt goes on handling the
    // event as usual.
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
#if defined(Q_OS_WIN)
        if (eventType == "windows_generic_MSG") {
            const MSG *msg = static_cast<const MSG *>(message);
            if (msg->message == WM_POWERBROADCAST && msg->wParam == PBT_APMRESUMEAUTOMATIC)
                emit m_owner->resumed();
        }
#else
        Q_UNUSED(eventType)
        Q_UNUSED(message)
#endif
        return false;
    }

private:
    SleepSignal *m_owner;
};

SleepSignal::SleepSignal(QObject *parent)
    : QObject(parent)
{
#if defined(Q_OS_LINUX)
    listen(QDBusConnection::systemBus());
#elif defined(Q_OS_WIN)
    m_filter = std::make_unique<NativeFilter>(this);
    QCoreApplication::instance()->installNativeEventFilter(m_filter.get());
    m_available = true;
#elif defined(Q_OS_MACOS)
    m_macObservation = MacWake::observe([this] { emit resumed(); });
    m_available = m_macObservation != nullptr;
#endif
}

SleepSignal::SleepSignal(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
{
#if defined(Q_OS_LINUX)
    listen(bus);
#else
    Q_UNUSED(bus)
#endif
}

SleepSignal::~SleepSignal()
{
#if defined(Q_OS_MACOS)
    MacWake::forget(m_macObservation);
#endif
    // A null m_filter means none was installed; a null instance means the application object went
    // first and there is nothing to remove the filter from.
    if (m_filter && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(m_filter.get());
}

void SleepSignal::listen(const QDBusConnection &bus)
{
#if defined(Q_OS_LINUX)
    if (!bus.isConnected() || !bus.interface())
        return;
    // Subscribing does not tell whether anyone owns the name, so this is asked first; returning
    // here leaves m_available false.
    if (!bus.interface()->isServiceRegistered(QString::fromLatin1(login1Service)))
        return;
    // Named by its service, so that only logind's own signal counts, not one
    // that any other program on the bus sends in its words.
    m_available = QDBusConnection(bus).connect(QString::fromLatin1(login1Service), QString::fromLatin1(login1Path),
                                               QString::fromLatin1(login1Manager),
                                               QStringLiteral("PrepareForSleep"), this,
                                               SLOT(prepareForSleep(bool)));
#else
    Q_UNUSED(bus)
#endif
}

void SleepSignal::prepareForSleep(bool sleeping)
{
    // The signal comes on both sides of a sleep, with true before it and false after it; only the
    // second is a resume.
    if (!sleeping)
        emit resumed();
}
