#include "testsupport.h"

#include "app/menubar1.h"

#include <QtCore/QTimer>
#include <QtGui/QScreen>
#include <QtNetwork/QNetworkAccessManager>
#include <QtTest/QSignalSpy>
#include <QtWebEngineCore/QWebEnginePage>
#include <QtWebEngineWidgets/QWebEngineView>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>



class tst_Window1 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void openingLoadsPageOfAppZero();
};

void tst_Window1::openingLoadsPageOfAppZero()
{
    WindowFixture f;
    Window1 *w = f.build();
    QSignalSpy loaded(w->HTMLViewer1(), &QWebEngineView::loadFinished);
    w->show();
    QVERIFY(loaded.wait(20000));
    QCOMPARE(loaded.first().first().toBool(), true);
    QCOMPARE(f.endpointRequestCount("GET"), 1);
    QCOMPARE(f.lastPageQuery(), QStringLiteral("vantorel=0"));
}

VANTOREL_TEST_MAIN(tst_Window1)
#include "tst_window1.moc"
