#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

class QWebEnginePage;

// A build configured without a service address points at a reserved example
// host where no service answers. Its page then says so, once and in French,
// instead of showing a failed load, and that host is asked nothing.
class UnconfiguredService : public QObject
{
    Q_OBJECT

public:
    // True when the address is on the example host the build defaults to.
    static bool isExampleAddress(const QString &mainUrl);

    // Refuses every navigation of page to the example host and shows the
    // notice in its place. Owned by page.
    explicit UnconfiguredService(QWebEnginePage *page);

    static QString noticeHtml();

private:
    QWebEnginePage *m_page;
    bool m_noticeShown = false;
};
