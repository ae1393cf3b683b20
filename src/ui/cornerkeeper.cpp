#include "cornerkeeper.h"

#include "core/clock.h"
#include "core/clocktimer.h"
#include "placement.h"

#include <QtCore/QEvent>
#include <QtCore/QLoggingCategory>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QWidget>

#include <limits>

namespace {

// Off unless asked for (QT_LOGGING_RULES="vantorel.corner.debug=true"):
// what each move was taken for, and each placement.
Q_LOGGING_CATEGORY(lcCorner, "vantorel.corner", QtWarningMsg)

// Long before anything: no placement or change to explain a move yet.
constexpr qint64 never = std::numeric_limits<qint64>::min() / 4;

} // namespace

CornerKeeper::MoveCause CornerKeeper::causeOfMove(const QPoint &content, const std::optional<QPoint> &asked,
                                                  const QPoint &frameOffset, qint64 msSincePlacement,
                                                  qint64 msSinceScreenChange)
{
    if (asked && content == *asked)
        return MoveCause::Vantorel;
    // Our request taken for the frame's position: ICCCM's gravity read the
    // other way. Nobody drags a window by exactly its border and title bar.
    if (asked && !frameOffset.isNull() && content == *asked + frameOffset)
        return MoveCause::WindowManager;
    if (msSincePlacement < windowManagerGraceMs || msSinceScreenChange < windowManagerGraceMs)
        return MoveCause::WindowManager;
    return MoveCause::User;
}

CornerKeeper::Decision CornerKeeper::decide(const std::optional<QRect> &userPlace, const QRect &workArea,
                                            const QList<QRect> &screens, const QPoint &content,
                                            const QSize &contentSize)
{
    if (userPlace) {
        for (const QRect &screen : screens) {
            // Any part still shown leaves the user a way to it: their place holds.
            if (screen.intersects(*userPlace))
                return {std::nullopt, true};
        }
    }
    const QPoint corner = Placement::bottomRightCorner(workArea, contentSize);
    if (corner == content)
        return {std::nullopt, false};
    return {corner, false};
}

CornerKeeper::CornerKeeper(QWidget *window, QWidget *content)
    : QObject(window)
    , m_window(window)
    , m_content(content)
    , m_clock(Clock::instance())
    , m_settle(m_clock->createTimer(this))
    , m_placedMs(never)
    , m_changedMs(never)
{
    connect(m_settle, &ClockTimer::timeout, this, &CornerKeeper::place);
}

CornerKeeper::~CornerKeeper() = default;

void CornerKeeper::open()
{
    if (m_opened || !m_window || !m_content)
        return;
    m_opened = true;
    for (QScreen *screen : QGuiApplication::screens())
        watch(screen);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen *screen) {
        watch(screen);
        screensChanged();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &CornerKeeper::screensChanged);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, &CornerKeeper::screensChanged);
    m_window->installEventFilter(this);
    if (QWindow *handle = m_window->windowHandle())
        handle->installEventFilter(this);
    m_seen = contentOnScreen();
    place();
}

void CornerKeeper::watch(QScreen *screen)
{
    // Every screen, not only the main one: a window the user put on another
    // screen must come back when that screen shrinks away from under it.
    connect(screen, &QScreen::availableGeometryChanged, this, &CornerKeeper::screensChanged);
    connect(screen, &QScreen::geometryChanged, this, &CornerKeeper::screensChanged);
    connect(screen, &QScreen::logicalDotsPerInchChanged, this, &CornerKeeper::screensChanged);
}

bool CornerKeeper::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window) {
        if (event->type() == QEvent::Move)
            windowMoved();
        else if (event->type() == QEvent::Resize)
            m_settle->start(settleMs); // a new scale's fonts: the content's corner moved
    } else if (event->type() == QEvent::Expose && !m_appeared && m_window && m_window->isVisible()) {
        // The window manager answers our opening placement only now, when
        // the window first appears; however long the start took before.
        m_appeared = true;
        m_placedMs = m_clock->monotonicMs();
        qCDebug(lcCorner) << "first shown";
    }
    return QObject::eventFilter(watched, event);
}

void CornerKeeper::screensChanged()
{
    qCDebug(lcCorner) << "screens changed";
    m_changedMs = m_clock->monotonicMs();
    m_settle->start(settleMs);
}

void CornerKeeper::windowMoved()
{
    const QPoint content = contentOnScreen();
    if (content == m_seen)
        return;
    m_seen = content;
    const qint64 now = m_clock->monotonicMs();
    const QPoint frameOffset = m_window->geometry().topLeft() - m_window->frameGeometry().topLeft();
    const MoveCause cause = causeOfMove(content, m_asked, frameOffset, now - m_placedMs, now - m_changedMs);
    static const char *const byWhom[] = {"Vantorel", "the window manager", "the user"};
    qCDebug(lcCorner).nospace() << "content moved to " << content << " by " << byWhom[int(cause)]
                                << "; " << now - m_placedMs << " ms after our placement, "
                                << now - m_changedMs << " ms after a change";
    if (cause != MoveCause::User)
        return;
    m_userPlace = QRect(content, m_content->size());
}

void CornerKeeper::place()
{
    const QScreen *main = QGuiApplication::primaryScreen();
    if (!main || !m_window || !m_content)
        return; // no screen reported: nowhere to go
    QList<QRect> screens;
    for (const QScreen *screen : QGuiApplication::screens())
        screens.append(screen->geometry());
    const Decision decision = decide(m_userPlace, main->availableGeometry(), screens, contentOnScreen(),
                                     m_content->size());
    if (!decision.keepsUserPlace)
        m_userPlace.reset();
    if (decision.moveTo)
        qCDebug(lcCorner) << "settled: to" << *decision.moveTo << "in the work area" << main->availableGeometry();
    else
        qCDebug(lcCorner) << "settled: stays at" << contentOnScreen()
                          << (decision.keepsUserPlace ? "where the user put it" : "in the corner");
    if (!decision.moveTo) {
        if (!decision.keepsUserPlace)
            m_asked = contentOnScreen(); // already in the corner
        return;
    }
    // Recorded before the request: the move it sends at once is ours.
    m_asked = *decision.moveTo;
    m_placedMs = m_clock->monotonicMs();
    m_window->setGeometry(QRect(*decision.moveTo - contentOffset(), m_window->size()));
}

QPoint CornerKeeper::contentOffset() const
{
    return m_content->mapTo(m_window, QPoint(0, 0));
}

QPoint CornerKeeper::contentOnScreen() const
{
    return m_window->geometry().topLeft() + contentOffset();
}
