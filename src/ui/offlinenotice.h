#pragma once

#include <QtCore/QDateTime>
#include <QtWidgets/QLabel>

// What the user sees while the page cannot be brought up to date: a one-line
// strip over the last page shown, or, when no page was ever shown, a short
// message over the whole view. Never takes the focus; screen readers get its
// text as its name, announced when it changes.
class OfflineNotice : public QLabel
{
    Q_OBJECT

public:
    // Over view, following its size and place.
    explicit OfflineNotice(QWidget *view);

    // 14 h 05, 9 h 00.
    static QString clockText(const QTime &time);
    // Hors ligne · page de 14 h 05 · nouvel essai à 14 h 12; trying: a try
    // is under way, and the line says so rather than a time it has passed.
    // briefCause: the reason the page was refused, when it is not the
    // network; the strip then takes a second line for it, above the times.
    static QString staleText(const QDateTime &pageTime, const QDateTime &nextTry, const QDateTime &now,
                             bool trying = false, const QString &briefCause = {});
    // cause: the sentence said instead of « injoignable », when it is not
    // the network that failed.
    static QString unreachableText(const QDateTime &nextTry, bool trying = false, const QString &cause = {});

    bool isCompact() const { return m_compact; }

    // What failed, when it is not the network (the service's certificate was
    // refused): cause for the whole view, briefCause for the strip over an
    // older page. Empty: an outage. Holds until set again, through every
    // retry, and changes a notice on screen at once.
    void setCause(const QString &cause, const QString &briefCause);
    QString cause() const { return m_cause; }

public Q_SLOTS:
    // pageTime invalid: no page was ever shown.
    void showOffline(const QDateTime &pageTime, const QDateTime &nextTry, const QDateTime &now,
                     bool trying = false);
    void clear();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();
    void render();

    QWidget *m_view;
    bool m_compact = false;
    QString m_cause;
    QString m_briefCause;
    // What the last showOffline was told, to say it again with another cause.
    QDateTime m_pageTime;
    QDateTime m_nextTry;
    QDateTime m_now;
    bool m_trying = false;
};
