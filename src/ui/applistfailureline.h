#pragma once

#include <QtWidgets/QLabel>

class QNetworkReply;

// A line at the foot of the app list saying that the list could not be
// fetched, while the list keeps its rows. Shown when the request under way
// fails below HTTP; gone with the next reply the service gives, whatever its
// status.
class AppListFailureLine : public QLabel
{
    Q_OBJECT

public:
    explicit AppListFailureLine(QWidget *list);

    static QString failureText();

    // reply: the request just sent; any earlier one no longer counts.
    void watch(QNetworkReply *reply);
    // The request under way met a sign-in question: however it ends, the
    // service is not unreachable, and the line stays as it is.
    void excuseCurrent() { ++m_request; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void settle(quint64 request, bool answered);
    void place();

    QWidget *m_list;
    quint64 m_request = 0;
};
