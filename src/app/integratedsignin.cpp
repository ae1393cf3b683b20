#include "integratedsignin.h"

#include <QtCore/QUrl>

QByteArrayList IntegratedSignIn::engineArguments(const QString &serviceUrl)
{
    const QString host = QUrl(serviceUrl, QUrl::StrictMode).host(QUrl::FullyEncoded);
    if (host.isEmpty())
        return {};
    // The engine reads its own switches only after this marker. Without an
    // allow-list Chromium would decide by the Windows intranet zone instead.
    return {QByteArrayLiteral("--webEngineArgs"),
            QByteArrayLiteral("--auth-server-allowlist=") + host.toLatin1()};
}
