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
    static QString staleText(const QDateTime &pageTime, const QDateTime &nextTry, const QDateTime &now,
                             bool trying = false);
    static QString unreachableText(const QDateTime &nextTry, bool trying = false);

    bool isCompact() const { return m_compact; }

public Q_SLOTS:
    // pageTime invalid: no page was ever shown.
    void showOffline(const QDateTime &pageTime, const QDateTime &nextTry, const QDateTime &now,
                     bool trying = false);
    void clear();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void place();

    QWidget *m_view;
    bool m_compact = false;
};
