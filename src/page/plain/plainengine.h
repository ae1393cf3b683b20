#pragma once

#include "page/bookingpage.h"

#include <QtCore/QString>

class QNetworkAccessManager;

// Pages without a web engine, built into the program: they ask through the
// app list's network access manager, whose cookie jar is then the session's
// one store.
class PlainEngine : public PageEngine
{
public:
    // why: the reason no module's engine could be had, said below each page.
    PlainEngine(QNetworkAccessManager *http, const QString &why);

    BookingPage *makePage(QWidget *parent) override;
    // None: the list's jar is the page's own.
    PageCookies *cookies() override { return nullptr; }
    QObject *profile() override { return nullptr; }
    void release() override {}

private:
    QNetworkAccessManager *m_http;
    const QString m_why;
};
