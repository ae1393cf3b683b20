#include "newwindowlinks.h"

#include <QtGui/QDesktopServices>
#include <QtWebEngineCore/QWebEngineNewWindowRequest>

bool NewWindowLinks::opensInBrowser(const QUrl &url)
{
    return url.isValid() && !url.host().isEmpty()
        && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

void NewWindowLinks::open(QWebEngineNewWindowRequest &request)
{
    // The request is left unanswered: no new page is made, so the engine
    // drops it.
    const QUrl url = request.requestedUrl();
    if (opensInBrowser(url))
        QDesktopServices::openUrl(url);
}
