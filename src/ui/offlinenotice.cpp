#include "offlinenotice.h"

#include <QtCore/QEvent>
#include <QtCore/QLoggingCategory>
#include <QtGui/QAccessible>

// What the notice says, for a test that reads the window from outside.
Q_LOGGING_CATEGORY(lcNotice, "vantorel.notice", QtWarningMsg)

// A sibling over the view rather than its child where the view has a parent:
// the web view shows screen readers its page alone, so a child of it is never
// read.
OfflineNotice::OfflineNotice(QWidget *view)
    : QLabel(view->parentWidget() ? view->parentWidget() : view)
    , m_view(view)
{
    setObjectName(QStringLiteral("OfflineNotice"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setTextFormat(Qt::PlainText);
    setAutoFillBackground(true);
    QFont small = font();
    small.setPointSize(8);
    setFont(small);
    // Hidden explicitly, or showing the parent later would show this child with it.
    hide();
    view->installEventFilter(this);
}

QString OfflineNotice::clockText(const QTime &time)
{
    return QStringLiteral("%1 h %2").arg(time.hour()).arg(time.minute(), 2, 10, QLatin1Char('0'));
}

QString OfflineNotice::staleText(const QDateTime &pageTime, const QDateTime &nextTry, const QDateTime &now,
                                 bool trying, const QString &briefCause)
{
    QString text = briefCause.isEmpty()
        ? QStringLiteral("Hors ligne · page ")
        : QStringLiteral("Certificat refusé : ") + briefCause + QStringLiteral("\nPage ");
    if (pageTime.date() == now.date())
        text += QStringLiteral("de ") + clockText(pageTime.time());
    else // the day is what matters then, and one line has no room for the hour too
        text += QStringLiteral("du ") + pageTime.date().toString(QStringLiteral("dd/MM"));
    // A try under way wins over the next time; with neither, the line ends at the page's own hour
    // or day.
    if (trying)
        text += QStringLiteral(" · nouvel essai en cours");
    else if (nextTry.isValid())
        text += QStringLiteral(" · nouvel essai à ") + clockText(nextTry.time());
    return text;
}

QString OfflineNotice::unreachableText(const QDateTime &nextTry, bool trying, const QString &cause)
{
    QString text = cause.isEmpty() ? QStringLiteral("Le service de réservation est injoignable.") : cause;
    if (trying)
        text += QStringLiteral("\nNouvel essai en cours…");
    else if (nextTry.isValid())
        text += QStringLiteral("\nNouvel essai à ") + clockText(nextTry.time()) + u'.';
    return text;
}

void OfflineNotice::showOffline(const QDateTime &pageTime, const QDateTime &nextTry, const QDateTime &now,
                                bool trying)
{
    m_pageTime = pageTime;
    m_nextTry = nextTry;
    m_now = now;
    m_trying = trying;
    render();
}

void OfflineNotice::setCause(const QString &cause, const QString &briefCause)
{
    if (cause == m_cause && briefCause == m_briefCause)
        return;
    m_cause = cause;
    m_briefCause = briefCause;
    // isHidden, not isVisible: a notice in a window that is itself hidden still takes the new
    // cause.
    if (!isHidden())
        render();
}

void OfflineNotice::render()
{
    m_compact = !m_pageTime.isValid();
    QString text;
    if (m_compact) {
        text = unreachableText(m_nextTry, m_trying, m_cause);
    } else {
        text = staleText(m_pageTime, m_nextTry, m_now, m_trying, m_briefCause);
        if (!m_briefCause.isEmpty()) {
            // A long host name in the cause must not push the times out of sight.
            const qsizetype end = text.indexOf(u'\n');
            const int room = parentWidget()->width() - 2 * 2;
            text = fontMetrics().elidedText(text.left(end), Qt::ElideRight, room) + text.mid(end);
        }
    }
    setWordWrap(m_compact);
    setAlignment(m_compact ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    setMargin(m_compact ? 6 : 2);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, m_compact ? QColor(0xf4, 0xf4, 0xf4) : QColor(0xfd, 0xf1, 0xc8));
    colours.setColor(QPalette::WindowText, QColor(0x1d, 0x27, 0x33));
    setPalette(colours);
    const bool changed = text != this->text() || isHidden();
    setText(text);
    setAccessibleName(text);
    place();
    show();
    raise();
    if (changed) {
        qCInfo(lcNotice).noquote() << "shown:" << QString(text).replace(u'\n', QStringLiteral(" / "));
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void OfflineNotice::clear()
{
    if (!isHidden())
        qCInfo(lcNotice, "cleared");
    hide();
    setText(QString());
    setAccessibleName(QString());
    m_pageTime = m_nextTry = m_now = QDateTime();
    m_trying = false;
}

bool OfflineNotice::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_view && (event->type() == QEvent::Resize || event->type() == QEvent::Move)
        && isVisible())
        place();
    return QLabel::eventFilter(watched, event);
}

void OfflineNotice::place()
{
    // A child is placed in the view's own coordinates, which start at 0,0; a sibling in those of
    // the parent they share.
    const QRect area = parentWidget() == m_view ? m_view->rect() : m_view->geometry();
    if (m_compact) {
        setGeometry(area);
    } else {
        const int lines = int(text().count(u'\n')) + 1;
        const int height = lines * fontMetrics().lineSpacing() + 2 * margin();
        // bottom() is the last row inside the area, hence the + 1: for rows 0 to 599, two lines
        // spaced 12 with a margin of 2 make a height of 28 and a top of 572.
        setGeometry(area.left(), area.bottom() - height + 1, area.width(), height);
    }
}
