#include "newwindowlinks.h"

#include <QtGui/QDesktopServices>

bool NewWindowLinks::opensInBrowser(const QUrl &url)
{
    return url.isValid() && !url.host().isEmpty()
        && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"));
}

void NewWindowLinks::open(const QUrl &url)
{
    if (opensInBrowser(url))
        QDesktopServices::openUrl(url);
}
