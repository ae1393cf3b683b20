#include "plainengine.h"

#include "plainpage.h"

#include <QtCore/QDebug>

#include <utility>

PlainEngine::PlainEngine(QNetworkAccessManager *http, const QString &why)
    : m_http(http)
    , m_why(why)
{
    static bool said = false;
    if (!std::exchange(said, true))
        qWarning().noquote() << QStringLiteral("Vantorel : la page est affichée en version simple, sans scripts "
                                               "ni une partie des styles.");
}

BookingPage *PlainEngine::makePage(QWidget *parent)
{
    return new PlainPage(m_http, m_why, parent);
}
