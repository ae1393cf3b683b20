#include "applistfailureline.h"

#include "service/applistrequest.h"
#include "service/systemtrust.h"

#include <QtCore/QDebug>
#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtNetwork/QNetworkReply>
#include <QtNetwork/QSslConfiguration>

#include <memory>
#include <utility>

// A sibling over the list rather than its child where the list has a parent:
// the list shows screen readers its rows and headers, never a child widget.
AppListFailureLine::AppListFailureLine(QWidget *list)
    : QLabel(list->parentWidget() ? list->parentWidget() : list)
    , m_list(list)
{
    setObjectName(QStringLiteral("AppListFailureLine"));
    setFocusPolicy(Qt::NoFocus);
    setTextFormat(Qt::PlainText);
    setAutoFillBackground(true);
    setMargin(2);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, QColor(0xfd, 0xf1, 0xc8));
    colours.setColor(QPalette::WindowText, QColor(0x1d, 0x27, 0x33));
    setPalette(colours);
    setWordWrap(true); // a refused certificate's reason may take a second line
    hide();
    list->installEventFilter(this);
}

QString AppListFailureLine::failureText()
{
    return QStringLiteral("Liste non obtenue : service injoignable.");
}

QString AppListFailureLine::tooLargeText()
{
    return QStringLiteral("Liste non obtenue : réponse de plus de %1 Mio.")
        .arg(AppListRequest::maxReplyBytes / (1024 * 1024));
}

QString AppListFailureLine::incompleteText()
{
    return QStringLiteral("Liste non obtenue : réponse incomplète au bout de %1 s.")
        .arg(qRound(AppListRequest::transferTimeoutMs() / 1000.0));
}

void AppListFailureLine::watch(QNetworkReply *reply)
{
    const quint64 request = ++m_request;
    // Qt Network says why it refused the certificate before the reply ends;
    // told once the reply ends refused, since SystemTrust may overrule it.
    auto refused = std::make_shared<QString>();
    auto refusedReport = std::make_shared<QString>();
    connect(reply, &QNetworkReply::sslErrors, this, [reply, refused, refusedReport](const QList<QSslError> &errors) {
        QList<QSslCertificate> chain = reply->sslConfiguration().peerCertificateChain();
        for (const QSslError &error : errors) {
            if (chain.isEmpty() && !error.certificate().isNull())
                chain.append(error.certificate());
        }
        const SystemTrust::Verdict verdict = SystemTrust::judgeList(errors, chain, reply->url().host());
        *refused = SystemTrust::listText(verdict);
        *refusedReport = SystemTrust::report(verdict, QStringLiteral("la liste des apps"));
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, request, refused, refusedReport] {
        const bool answered = AppListRequest::isServiceAnswer(*reply);
        // Or the verdict refused what Qt Network let through, before anything was sent.
        const std::optional<SystemTrust::Verdict> refusal = SystemTrust::refusalOf(reply);
        if (refusal) {
            *refused = SystemTrust::listText(*refusal);
            *refusedReport = SystemTrust::report(*refusal, QStringLiteral("la liste des apps"));
        }
        if (!answered && reply->error() == QNetworkReply::OperationCanceledError && !refusal) {
            // Cancelled: replaced by a newer request (which is watched by
            // the time the loop comes back), or abandoned after its time-out
            // or past its bounds.
            QString text = failureText();
            switch (AppListRequest::overrunOf(*reply)) {
            case AppListRequest::Overrun::TooLarge:
                text = tooLargeText();
                break;
            case AppListRequest::Overrun::Incomplete:
                text = incompleteText();
                break;
            case AppListRequest::Overrun::None:
                break;
            }
            QTimer::singleShot(0, this, [this, request, text] { settle(request, false, text); });
            return;
        }
        const bool certificate = !refused->isEmpty()
            && (reply->error() == QNetworkReply::SslHandshakeFailedError || refusal);
        if (!certificate)
            m_lastReport.clear(); // the same refusal after something else is told again
        else if (*refusedReport != std::exchange(m_lastReport, *refusedReport))
            qWarning().noquote() << *refusedReport;
        settle(request, answered, certificate ? *refused : failureText());
    });
}

void AppListFailureLine::settle(quint64 request, bool answered, const QString &text)
{
    if (request != m_request)
        return;
    if (answered) {
        hide();
        setAccessibleName(QString());
        m_text.clear();
        return;
    }
    m_text = text;
    setText(text);
    setAccessibleName(text);
    place();
    show();
    raise();
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

bool AppListFailureLine::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_list && (event->type() == QEvent::Resize || event->type() == QEvent::Move)
        && isVisible())
        place();
    return QLabel::eventFilter(watched, event);
}

void AppListFailureLine::place()
{
    const QRect area = parentWidget() == m_list ? m_list->rect() : m_list->geometry();
    const int width = area.width() - 2;
    const int height = heightForWidth(width);
    setGeometry(area.left() + 1, area.bottom() - height, width, height);
}
