#include "unittest.h"

#include "service/appid.h"
#include "service/nextbookingpage.h"

#include <limits>

// Also the result for text that is out of range, so fromText alone cannot tell a true -2^63 from
// an overflow.
static constexpr qint64 minId = std::numeric_limits<qint64>::min();
// Up to here a double holds each whole number exactly; just above it only even ones. That is why
// roundTrip goes on with twoTo53 + 2 and not with + 1.
static constexpr qint64 twoTo53 = qint64(1) << 53;

class tst_AppId : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fromText_data();
    void fromText();
    void toText_data();
    void toText();
    void roundTrip_data();
    void roundTrip();
    void pageAddress_data();
    void pageAddress();
};

void tst_AppId::fromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("id");

    QTest::newRow("42") << "42" << qint64(42);
    QTest::newRow("negative") << "-7" << qint64(-7);
    QTest::newRow("12.9 truncates, not rounds") << "12.9" << qint64(12);
    QTest::newRow("-12.9 truncates toward zero") << "-12.9" << qint64(-12);
    QTest::newRow("7.9") << "7.9" << qint64(7);
    QTest::newRow("leading zeros") << "0012" << qint64(12);
    // Too large in either direction gives the smallest qint64; a positive overflow is not clamped
    // to the largest one.
    QTest::newRow("twenty nines are out of range") << QString(20, u'9') << minId;
    QTest::newRow("twenty nines, negative") << u'-' + QString(20, u'9') << minId;
    QTest::newRow("2^63 is out of range") << "9223372036854775808" << minId;
    QTest::newRow("-2^63 is in range") << "-9223372036854775808" << minId;
    // Doubles just below 2^63 are 1024 apart, so 2^63 - 1024 is the highest value that still fits.
    QTest::newRow("largest double below 2^63") << "9223372036854774784" << qint64(9223372036854774784);
    QTest::newRow("overflows a double") << "1e400" << minId;
    QTest::newRow("exponent") << "1.5e3" << qint64(1500);
    QTest::newRow("empty text") << "" << qint64(0);
    QTest::newRow("only spaces") << "   " << qint64(0);
    QTest::newRow("not a number") << "abc" << qint64(0);
    QTest::newRow("inf is not a number") << "inf" << qint64(0);
    QTest::newRow("nan is not a number") << "nan" << qint64(0);
    QTest::newRow("hexadecimal is not read") << "0x1F" << qint64(0);
    // Reading stops at the first character that cannot continue the number and keeps what came
    // before it. The grouping and dangling exponent cases below follow the same rule.
    QTest::newRow("number followed by text") << "12abc" << qint64(12);
    QTest::newRow("leading and trailing spaces") << "  42 " << qint64(42);
    QTest::newRow("plus sign") << "+5" << qint64(5);
    QTest::newRow("lone minus") << "-" << qint64(0);
    QTest::newRow("fraction without integer part") << ".5" << qint64(0);
    QTest::newRow("minus zero point nine") << "-0.9" << qint64(0);
    QTest::newRow("grouping stops the number") << "1,234" << qint64(1);
    QTest::newRow("dangling exponent is ignored") << "3e" << qint64(3);
}

void tst_AppId::fromText()
{
    QFETCH(QString, text);
    QFETCH(qint64, id);
    QCOMPARE(AppId::fromText(text), id);
}

void tst_AppId::toText_data()
{
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QString>("text");

    // The plain form matters beyond display: the app list looks for its current row by comparing
    // this text with the id text of a reply, so grouping or padding would break the match.
    QTest::newRow("zero is one digit") << qint64(0) << "0";
    QTest::newRow("12") << qint64(12) << "12";
    QTest::newRow("negative") << qint64(-5) << "-5";
    QTest::newRow("no grouping") << qint64(1234567) << "1234567";
    QTest::newRow("smallest") << minId << "-9223372036854775808";
}

void tst_AppId::toText()
{
    QFETCH(qint64, id);
    QFETCH(QString, text);
    QCOMPARE(AppId::toText(id), text);
}

void tst_AppId::roundTrip_data()
{
    QTest::addColumn<qint64>("id");

    // Each value here is exact as a double. An odd id such as 2^53 + 1 is not and would come back
    // changed.
    for (qint64 id : {qint64(0), qint64(1), qint64(-1), qint64(12), qint64(-7),
                      twoTo53 - 1, twoTo53, -twoTo53, -(twoTo53 - 1), twoTo53 + 2, -(twoTo53 + 2),
                      qint64(9223372036854774784), -qint64(9223372036854774784), minId}) {
        QTest::addRow("%lld", static_cast<long long>(id)) << id;
    }
}

void tst_AppId::roundTrip()
{
    // Every id the window can hold is 0 or a truncated double; its text comes back unchanged.
    QFETCH(qint64, id);
    QCOMPARE(AppId::fromText(AppId::toText(id)), id);
}

void tst_AppId::pageAddress_data()
{
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QString>("address");

    const QString base = QStringLiteral("https://svc.example.org/squelettes/intranet/reservations-plateformes-vantorel.php");
    QTest::newRow("app 0 on a first run") << qint64(0) << base + "?vantorel=0";
    QTest::newRow("app 12") << qint64(12) << base + "?vantorel=12";
    QTest::newRow("negative id, sign as is") << qint64(-3) << base + "?vantorel=-3";
}

void tst_AppId::pageAddress()
{
    QFETCH(qint64, id);
    QFETCH(QString, address);
    // The base is cut from the expected address at the question mark, so the functions under test
    // have to add the query themselves.
    const QString base = address.section(u'?', 0, 0);
    QCOMPARE(NextBookingPage::address(base, id), address);
    // Compared in encoded form, so a character that QUrl escaped would show as a difference from
    // the plain text address.
    QCOMPARE(NextBookingPage::url(base, id).toString(QUrl::FullyEncoded), address);
}

VANTOREL_UNIT_TEST_MAIN(tst_AppId)
#include "tst_appid.moc"
