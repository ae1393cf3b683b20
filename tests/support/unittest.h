#pragma once

#include <QtCore/QLocale>
#include <QtCore/QStandardPaths>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

// The main of a test of one unit, which needs no window, page or service:
// it links that unit's layer alone. The folders it may touch are the test's
// own (ctest gives every test its home), the locale French as the program's.
#define VANTOREL_UNIT_TEST_MAIN(TestObject)                   \
    int main(int argc, char *argv[])                          \
    {                                                         \
        QStandardPaths::setTestModeEnabled(true);             \
        QApplication app(argc, argv);                         \
        app.setApplicationName(QStringLiteral("Vantorel"));   \
        QLocale::setDefault(QLocale(QLocale::French, QLocale::France)); \
        TestObject tc;                                        \
        QTEST_SET_MAIN_SOURCE_PATH                            \
        return QTest::qExec(&tc, argc, argv);                 \
    }
