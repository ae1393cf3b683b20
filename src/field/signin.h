#pragma once

#include "service/credentials.h"

#include <QtCore/QObject>

class QNetworkAccessManager;
class QWebEnginePage;
class QWidget;

// Answers the sign-in questions of the page and of the app-list requests
// from the credentials of this run, asking the user through the sign-in
// dialog when there are none.
class SignIn : public QObject
{
    Q_OBJECT

public:
    explicit SignIn(QWidget *window);
    ~SignIn() override;

    // The page's signals: call again for any page that replaces it.
    void watch(QWebEnginePage *page);
    void watch(QNetworkAccessManager *http);

    // A load the user asked for (Raffraichir, a chosen app, the app list).
    void userAskedForLoad() { m_credentials.userAskedForLoad(); }

    Credentials &credentials() { return m_credentials; }

private:
    Credentials m_credentials;
    quint64 m_pageAttempt = 0;
    quint64 m_listProxyAttempt = 0;
};
