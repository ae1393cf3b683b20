#include "firstframe.h"

#include "core/clock.h"
#include "offlinenotice.h"

#include <QtCore/QEvent>
#include <QtCore/QTimer>
#include <QtGui/QAccessible>
#include <QtGui/QPainter>

Q_LOGGING_CATEGORY(lcFirstFrame, "vantorel.firstframe", QtWarningMsg)

FirstFrame::FirstFrame(QWidget *view, QWidget *notice, Finder find)
    : QWidget(view)
    , m_find(std::move(find))
{
    setObjectName(QStringLiteral("FirstFrame"));
    setFocusPolicy(Qt::NoFocus);
    // The page under it takes the clicks once it is there; until then there
    // is nothing to click.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_ShowWithoutActivating);
    QFont small = font();
    small.setPointSize(8); // as the offline notice
    setFont(small);
    setGeometry(view->rect());
    view->installEventFilter(this);
    takeWindowOver(view);
    if (notice)
        stackUnder(notice);
    else
        raise();
}

void FirstFrame::takeWindowOver(QWidget *view)
{
    // A view that draws in a native window of its own (WebView2's) covers
    // whatever is drawn into its parent's: the picture takes a native window
    // too, which the view keeps above its own.
    if (view->testAttribute(Qt::WA_NativeWindow))
        setAttribute(Qt::WA_NativeWindow);
}

QString FirstFrame::updatingText(const QDateTime &takenAt, const QDateTime &now)
{
    QString text = QStringLiteral("Page ");
    if (takenAt.date() == now.date())
        text += QStringLiteral("de ") + OfflineNotice::clockText(takenAt.time());
    else // as the offline notice: the day, for there is no room for both
        text += QStringLiteral("du ") + takenAt.date().toString(QStringLiteral("dd/MM"));
    return text + QStringLiteral(" · mise à jour…");
}

std::optional<qint64> FirstFrame::pictureAppId() const
{
    if (m_picture.image.isNull())
        return std::nullopt;
    return m_picture.appId;
}

std::optional<QDateTime> FirstFrame::pictureTakenAt() const
{
    if (m_picture.image.isNull())
        return std::nullopt;
    return m_picture.takenAt;
}

void FirstFrame::moveOnto(QWidget *view, QWidget *notice)
{
    if (QWidget *place = parentWidget())
        place->removeEventFilter(this);
    setParent(view);
    setGeometry(view->rect());
    view->installEventFilter(this);
    takeWindowOver(view);
    if (notice && notice->parentWidget() == view)
        stackUnder(notice);
    else
        raise();
    if (!m_dropped)
        show();
}

void FirstFrame::drop()
{
    const bool was = isShowingPicture();
    m_decided = true;
    m_dropped = true;
    m_picture = {};
    m_line.clear();
    setAccessibleName(QString());
    hide();
    if (was)
        qCInfo(lcFirstFrame, "live page");
}

void FirstFrame::setLineShown(bool shown)
{
    if (m_lineShown == shown)
        return;
    m_lineShown = shown;
    setAccessibleName(lineText());
    update();
}

void FirstFrame::decide()
{
    m_decided = true;
    if (m_find) {
        if (auto found = m_find())
            m_picture = std::move(*found);
    }
    m_find = nullptr;
    if (m_picture.image.isNull()) {
        // Hidden after this paint, which draws nothing: the view shows through.
        QTimer::singleShot(0, this, &FirstFrame::drop);
        return;
    }
    m_line = updatingText(m_picture.takenAt, Clock::instance()->now());
    setAccessibleName(lineText());
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
    qCInfo(lcFirstFrame, "picture of %s", qPrintable(m_picture.takenAt.toString(Qt::ISODate)));
    emit pictureShown(m_picture.takenAt);
}

void FirstFrame::paintEvent(QPaintEvent *)
{
    if (!m_decided)
        decide();
    if (m_picture.image.isNull())
        return;
    QPainter painter(this);
    // Device pixels as taken, at the ratio they were taken at: as sharp as the page.
    painter.drawImage(QPointF(0, 0), m_picture.image);
    if (!m_lineShown)
        return;
    // The offline notice's strip, its colours and margins.
    const int margin = 2;
    const int height = fontMetrics().height() + 2 * margin;
    const QRect strip(0, this->height() - height, width(), height);
    painter.fillRect(strip, QColor(0xfd, 0xf1, 0xc8));
    painter.setPen(QColor(0x1d, 0x27, 0x33));
    painter.setFont(font());
    painter.drawText(strip.adjusted(margin, 0, -margin, 0), Qt::AlignLeft | Qt::AlignVCenter, m_line);
}

bool FirstFrame::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parent() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    // The engine puts its own widget into the view when the page's renderer
    // is up, above the picture unless the picture goes back on top.
    if (watched == parent() && event->type() == QEvent::ChildAdded && isVisible()) {
        QObject *child = static_cast<QChildEvent *>(event)->child();
        if (child != this && child->isWidgetType() && !child->inherits("OfflineNotice")) {
            auto onTop = [this] {
                raise();
                if (auto *notice = parentWidget()->findChild<OfflineNotice *>(QString(), Qt::FindDirectChildrenOnly);
                    notice && notice->isVisible())
                    notice->raise();
            };
            onTop();
            QTimer::singleShot(0, this, onTop); // and once the widget is in place
        }
    }
    return QWidget::eventFilter(watched, event);
}
