#include "enginelogging.h"

#include <QtCore/QByteArrayList>
#include <QtCore/QLoggingCategory>
#include <QtCore/QtGlobal>
#include <QtCore/QString>

namespace EngineLogging {

namespace {

QtMessageHandler g_beforeQuietGl = nullptr;

void dropNoOpenGlNotices(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg
        && (message.startsWith(QLatin1String("QXcbIntegration: Cannot create platform OpenGL context"))
            || message.trimmed() == QLatin1String("No suitable graphics backend found")))
        return;
    g_beforeQuietGl(type, context, message); // Qt's default one when nothing else was installed
}

} // namespace

bool hasLoggingSwitch(const QByteArray &chromiumFlags)
{
    static const QByteArrayList switches{"--enable-logging", "--disable-logging", "--log-level",
                                         "--v", "--vmodule", "--log-file"};
    for (const QByteArray &flag : chromiumFlags.simplified().split(' ')) {
        const qsizetype equals = flag.indexOf('=');
        const QByteArray name = equals < 0 ? flag : flag.left(equals);
        if (switches.contains(name))
            return true;
    }
    return false;
}

QByteArray chromiumFlags(const QByteArray &userFlags)
{
    if (hasLoggingSwitch(userFlags))
        return userFlags;
    const QByteArray trimmed = userFlags.trimmed();
    return trimmed.isEmpty() ? QByteArray(quietSwitch) : trimmed + ' ' + quietSwitch;
}

void quietUnlessAsked()
{
    // The user's rules are theirs to keep whole, this category included.
    if (!qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
        QLoggingCategory::setFilterRules(QString::fromLatin1(contextRule));
#ifndef Q_OS_WIN
    // Read by the web engine when it starts, which is later. Not on Windows:
    // there the program has no console, and the variable would replace the
    // engine's command-line arguments, the sign-in's allowlist among them.
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", chromiumFlags(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS")));
#endif
}

void quietAboutNoOpenGl()
{
    if (!g_beforeQuietGl)
        g_beforeQuietGl = qInstallMessageHandler(dropNoOpenGlNotices);
}

} // namespace EngineLogging
