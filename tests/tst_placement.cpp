/*
 * Checks, over a table of work areas, that a window of 346 by 181 has its bottom right corner on
 * that of the area.
 */
#include "testsupport.h"

#include "ui/placement.h"

class tst_Placement : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bottomRightCorner_data();
    void bottomRightCorner();
};

void tst_Placement::bottomRightCorner_data()
{
    QTest::addColumn<QRect>("workArea");
    QTest::addColumn<QPoint>("topLeft");

    // 0 + 1920 - 346 = 1574 and 0 + 1040 - 181 = 859. QRect::right() is one less than left plus
    // width, so using it directly would give 1573.
    QTest::newRow("1920x1080, task bar 40 high at the bottom")
        << QRect(0, 0, 1920, 1040) << QPoint(1574, 859);
    QTest::newRow("1920x1080, task bar 60 wide on the left")
        << QRect(60, 0, 1860, 1080) << QPoint(1574, 899);
    QTest::newRow("task bar at the top")
        << QRect(0, 40, 1920, 1040) << QPoint(1574, 899);
    QTest::newRow("task bar on the right")
        << QRect(0, 0, 1860, 1080) << QPoint(1514, 899);
    QTest::newRow("main screen left of the origin")
        << QRect(-1280, -200, 1280, 984) << QPoint(-346, 603);
    // The result is not held inside the area: 300 - 346 = -46 and 100 - 181 = -81.
    QTest::newRow("work area smaller than the window")
        << QRect(0, 0, 300, 100) << QPoint(-46, -81);
}

void tst_Placement::bottomRightCorner()
{
    QFETCH(QRect, workArea);
    QFETCH(QPoint, topLeft);
    QCOMPARE(Placement::bottomRightCorner(workArea, QSize(346, 181)), topLeft);
}

VANTOREL_TEST_MAIN(tst_Placement)
#include "tst_placement.moc"
