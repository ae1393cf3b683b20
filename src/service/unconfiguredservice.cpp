#include "unconfiguredservice.h"

#include "vantorelconfig.h"

#include <QtCore/QUrl>
#include <QtWebEngineCore/QWebEngineNavigationRequest>
#include <QtWebEngineCore/QWebEnginePage>

namespace {

QString exampleHost()
{
    return QUrl(QString::fromUtf8(VantorelConfig::exampleServiceUrl)).host();
}

} // namespace

bool UnconfiguredService::isExampleAddress(const QString &mainUrl)
{
    // QUrl gives the host in lower case, without port or path, so those differences don't matter.
    // An address with no host never matches, even if the example had none either.
    const QString host = QUrl(mainUrl).host();
    return !host.isEmpty() && host == exampleHost();
}

UnconfiguredService::UnconfiguredService(QWebEnginePage *page)
    : QObject(page)
    , m_page(page)
{
    connect(page, &QWebEnginePage::navigationRequested, this, [this](QWebEngineNavigationRequest &request) {
        if (request.url().host() != exampleHost())
            return;
        request.reject();
        if (m_noticeShown)
            return; // the notice stays in view
        m_noticeShown = true;
        // Not from inside the engine's navigation callback.
        QMetaObject::invokeMethod(this, [this] { m_page->setHtml(noticeHtml()); }, Qt::QueuedConnection);
    });
}

QString UnconfiguredService::noticeHtml()
{
    return QStringLiteral(
               "<!DOCTYPE html><html lang=\"fr\"><head><meta charset=\"utf-8\"><title>Vantorel</title></head>"
               "<body style=\"font-family: sans-serif; font-size: 9pt; margin: 6px\">"
               "<p style=\"margin: 0 0 4px\"><b>Aucun service de réservation n'a été configuré.</b></p>"
               "<p style=\"margin: 0\">Ce Vantorel a été construit avec l'adresse d'exemple %1. "
               "Reconstruisez-le en donnant l'adresse du service à CMake "
               "(VANTOREL_SERVICE_URL).</p></body></html>")
        .arg(exampleHost().toHtmlEscaped());
}
