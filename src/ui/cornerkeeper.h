#pragma once

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPoint>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QSize>

#include <optional>

class Clock;
class ClockTimer;
class QScreen;
class QWidget;

// Keeps a window's content area in the bottom-right corner of the main
// screen's work area: at the opening, and again each time the screens or
// the work area change (a panel started after the window, a resolution or
// scale change, a screen plugged or unplugged, another main screen), once
// the burst of changes has settled. A window the user moved by hand stays
// where it was dropped, until no screen shows that place any more.
//
// On X11 the window's position comes back from the window manager: our own
// requests, its adjustments to them and to changed screens, and the user's
// drags all arrive as the same moves. Where we asked the content to be, and
// when, tells them apart.
class CornerKeeper : public QObject
{
    Q_OBJECT

public:
    // One placement this long after the last change of a burst (a panel
    // sliding in, a dock bringing several screens).
    static constexpr qint64 settleMs = 250;
    // A move this soon after our own placement, after the window first
    // appears, or after a change of the screens, is the window manager's
    // answer to it, not the user's.
    static constexpr qint64 windowManagerGraceMs = 1000;

    enum class MoveCause { Vantorel, WindowManager, User };

    // Who moved the content to its new top-left. asked: where we last asked
    // it to be; frameOffset: from the frame's top-left to the content's,
    // which a window manager that places the frame where the window asked
    // adds to our request.
    static MoveCause causeOfMove(const QPoint &content, const std::optional<QPoint> &asked,
                                 const QPoint &frameOffset, qint64 msSincePlacement,
                                 qint64 msSinceScreenChange);

    struct Decision
    {
        std::optional<QPoint> moveTo; // the content's new top-left; none to leave it
        bool keepsUserPlace = false;

        bool operator==(const Decision &other) const = default;
    };
    // What a settled change does. userPlace: the content's area where the
    // user dropped it, if they did; screens: every screen's geometry.
    static Decision decide(const std::optional<QRect> &userPlace, const QRect &workArea,
                           const QList<QRect> &screens, const QPoint &content,
                           const QSize &contentSize);

    // content: the area whose bottom-right corner meets the work area's.
    CornerKeeper(QWidget *window, QWidget *content);
    ~CornerKeeper() override;

    // Places the window at once, then follows every change.
    void open();

    // Where the user dropped the content, if they moved the window by hand.
    std::optional<QRect> userPlace() const { return m_userPlace; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void watch(QScreen *screen);
    void screensChanged();
    void windowMoved();
    void place();
    QPoint contentOffset() const;
    QPoint contentOnScreen() const;

    QPointer<QWidget> m_window;
    QPointer<QWidget> m_content;
    Clock *m_clock;
    ClockTimer *m_settle;
    bool m_opened = false;
    bool m_appeared = false;

    std::optional<QPoint> m_asked;
    QPoint m_seen;
    qint64 m_placedMs = 0;
    qint64 m_changedMs = 0;

    std::optional<QRect> m_userPlace;
};
