#pragma once

#include <QtWidgets/QLabel>

class QNetworkReply;

// A line at the foot of the app list saying that the list could not be
// fetched, while the list keeps its rows. Shown when the request under way
// fails below HTTP; gone with the next reply the service gives, whatever its
// status. A refused certificate is no outage: the line says why it was
// refused, and standard error says which certificate it was.
class AppListFailureLine : public QLabel
{
    Q_OBJECT

public:
    explicit AppListFailureLine(QWidget *list);

    static QString failureText();
    // For an answer given up past its bounds (AppListRequest::bound).
    static QString tooLargeText();
    static QString incompleteText();
    // The line on screen, or the one it would show once it is in view.
    QString lineText() const { return m_text; }

    // reply: the request just sent; any earlier one no longer counts.
    void watch(QNetworkReply *reply);
    // The request under way met a sign-in question: however it ends, the
    // service is not unreachable, and the line stays as it is.
    void excuseCurrent() { ++m_request; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void settle(quint64 request, bool answered, const QString &text);
    void place();

    QWidget *m_list;
    quint64 m_request = 0;
    QString m_text;
    QString m_lastReport; // said once for as long as it stays the same
};
