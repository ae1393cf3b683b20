#include "applistfailureline.h"

#include "service/applistrequest.h"

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtNetwork/QNetworkReply>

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
    hide();
    list->installEventFilter(this);
}

QString AppListFailureLine::failureText()
{
    return QStringLiteral("Liste non obtenue : service injoignable.");
}

void AppListFailureLine::watch(QNetworkReply *reply)
{
    const quint64 request = ++m_request;
    connect(reply, &QNetworkReply::finished, this, [this, reply, request] {
        const bool answered = AppListRequest::isServiceAnswer(*reply);
        if (!answered && reply->error() == QNetworkReply::OperationCanceledError) {
            // Cancelled: replaced by a newer request (which is watched by
            // the time the loop comes back), or abandoned after its time-out.
            QTimer::singleShot(0, this, [this, request] { settle(request, false); });
            return;
        }
        settle(request, answered);
    });
}

void AppListFailureLine::settle(quint64 request, bool answered)
{
    if (request != m_request)
        return;
    if (answered) {
        hide();
        setAccessibleName(QString());
        return;
    }
    setText(failureText());
    setAccessibleName(failureText());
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
    const int height = fontMetrics().height() + 2 * margin();
    setGeometry(area.left() + 1, area.bottom() - height, area.width() - 2, height);
}
