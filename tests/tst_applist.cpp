/*
 * Follows an app list reply from raw text to rows on screen. Tag extraction is tested by itself
 * first, with the position it leaves behind; then parsing and the choice of the selected row; then
 * the filling of the list in a window. The last two share the rows of addReplyRows, so the parser
 * and the widget are held to the same results. Much of the list behaviour follows from the
 * extractor: an element with empty text ends the list, whatever comes after it.
 */
#include "testsupport.h"

#include "service/appid.h"
#include "service/applist.h"
#include "service/tagextractor.h"

#include <QtTest/QSignalSpy>
#include <QtWidgets/QTreeWidget>

using Rows = QList<AppEntry>;
// Lets a list of entries serve as a test column. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(AppEntry)

namespace QTest {
// QCOMPARE prints differing entries through this. The test library releases the result with
// delete[], so it has to come from qstrdup.
template <>
char *toString(const AppEntry &entry)
{
    return qstrdup(qPrintable(QStringLiteral("{\"%1\", \"%2\"}").arg(entry.name, entry.idText)));
}
} // namespace QTest

class tst_AppList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseXmlWalksElements_data();
    void parseXmlWalksElements();
    void parseXML_data();
    void parseXML();
    void replies_data();
    void replies();
    void configAppFillsTheList_data();
    void configAppFillsTheList();

private:
    // Kept out of the slots, because Qt Test would run a private slot as a test of its own.
    void addReplyRows();
};

void tst_AppList::parseXmlWalksElements_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("start");
    QTest::addColumn<QStringList>("results");   // one call each
    QTest::addColumn<QList<qint64>>("positions"); // pos after each call

    // Positions count from 1, and after a hit pos is one past the start of the closing tag. The
    // first closing tag starts at 6 and gives 7, the second at 16 and gives 17. When no closing
    // tag is left, the text is empty and pos goes back to 1.
    QTest::newRow("two adjacent id elements")
        << "id" << "<id>5</id><id>6</id>" << qint64(0)
        << QStringList{"5", "6", ""} << QList<qint64>{7, 17, 1};
    QTest::newRow("start 1 is the same as 0")
        << "id" << "<id>5</id><id>6</id>" << qint64(1)
        << QStringList{"5", "6"} << QList<qint64>{7, 17};
    // The first call finds the closing tag at 1, ahead of the opening at 5, and so returns nothing
    // but still moves pos to 2. The next call then finds the closing tag at 9 and returns x.
    QTest::newRow("closing search starts at pos, not at the opening")
        << "a" << "</a><a>x</a>" << qint64(0)
        << QStringList{"", "x"} << QList<qint64>{2, 10};
    // Since pos returns to 1, a loop over elements has to stop on the empty text; going on would
    // start again at the first element.
    QTest::newRow("opening without closing")
        << "app" << "<app>x" << qint64(0)
        << QStringList{""} << QList<qint64>{1};
    // The closing tag starts at 14, so pos becomes 15 even though no text was found.
    QTest::newRow("closing without opening gives empty text")
        << "app" << "<app id=\"3\">x</app>" << qint64(0)
        << QStringList{""} << QList<qint64>{15};
    QTest::newRow("element ends at its first closing tag")
        << "b" << "<b>1<b>2</b>3</b>" << qint64(0)
        << QStringList{"1<b>2"} << QList<qint64>{10};
    // The closing tag is at character 8, hence 9. Counted in UTF-8 bytes the result would be 12.
    QTest::newRow("positions count characters, not bytes")
        << "id" << "éà<id>ü</id><id>7</id>" << qint64(0)
        << QStringList{"ü", "7"} << QList<qint64>{9, 19};
    // The symbol takes two UTF-16 units in a QString but counts as one here: the result is 8,
    // where indexing by units would give 9.
    QTest::newRow("a character beyond 16 bits counts once")
        << "id" << QString::fromUtf8("\xF0\x9F\x94\xAC<id>1</id>") << qint64(0)
        << QStringList{"1"} << QList<qint64>{8};
    QTest::newRow("start past the end")
        << "id" << "<id>5</id>" << qint64(40)
        << QStringList{""} << QList<qint64>{1};
    QTest::newRow("tags match in exact letter case")
        << "id" << "<ID>5</ID><id>6</id>" << qint64(0)
        << QStringList{"6"} << QList<qint64>{17};
}

void tst_AppList::parseXmlWalksElements()
{
    QFETCH(QString, tag);
    QFETCH(QString, text);
    QFETCH(qint64, start);
    QFETCH(QStringList, results);
    QFETCH(QList<qint64>, positions);

    qint64 pos = start;
    for (qsizetype call = 0; call < results.size(); ++call) {
        // The call moves pos, and the same variable goes into the next pass, so each expected
        // position is also the start of the following search.
        QCOMPARE(TagExtractor::parseXml(tag, text, pos), results.at(call));
        QCOMPARE(pos, positions.at(call));
    }
}

void tst_AppList::parseXML_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("result");

    QTest::newRow("first of two") << "nom" << "<nom>A</nom><nom>B</nom>" << "A";
    QTest::newRow("accented name after one character") << "nom" << "x<nom>éèà</nom>" << "éèà";
    QTest::newRow("absent") << "nom" << "<id>3</id>" << "";
    QTest::newRow("empty element") << "nom" << "<nom></nom>" << "";
    // The first closing tag decides, so a stray one in front hides a complete element behind it.
    QTest::newRow("closing before opening") << "nom" << "</nom><nom>A</nom>" << "";
    QTest::newRow("tag with white space is not a tag") << "nom" << "<nom >A</nom>" << "";
}

void tst_AppList::parseXML()
{
    QFETCH(QString, tag);
    QFETCH(QString, text);
    QFETCH(QString, result);
    QCOMPARE(TagExtractor::parseXML(tag, text), result);
}

void tst_AppList::addReplyRows()
{
    // The last column is the row expected to be selected, with -1 for none; idApp is the window's
    // current id at the time the reply is shown.
    QTest::addColumn<QString>("reply");
    QTest::addColumn<qint64>("idApp");
    QTest::addColumn<Rows>("rows");
    QTest::addColumn<int>("selected");

    const QString two = QStringLiteral("<app><nom>Alpha</nom><id>7</id></app><app><nom>Beta</nom><id>12</id></app>");
    const Rows alphaBeta{{"Alpha", "7"}, {"Beta", "12"}};

    QTest::newRow("two entries, current is the second") << two << qint64(12) << alphaBeta << 1;
    QTest::newRow("two entries, no app chosen yet") << two << qint64(0) << alphaBeta << -1;
    QTest::newRow("empty reply") << "" << qint64(12) << Rows{} << -1;
    QTest::newRow("HTML error page")
        << "<html><head><title>500</title></head><body><h1>Erreur interne</h1></body></html>"
        << qint64(0) << Rows{} << -1;
    // Selection compares text, not numbers: the current id 7 is written 7, which differs from 07.
    QTest::newRow("leading zero is listed, not selected")
        << "<app><nom>Zéro</nom><id>07</id></app>" << qint64(7) << Rows{{"Zéro", "07"}} << -1;
    QTest::newRow("leading space is not selected")
        << "<app><nom>A</nom><id> 7</id></app>" << qint64(7) << Rows{{"A", " 7"}} << -1;
    // Of several matches the last one wins, so the ids 3, 3, 4 select row 1.
    QTest::newRow("duplicate id, the later one is selected")
        << "<app><nom>A</nom><id>3</id></app><app><nom>B</nom><id>3</id></app><app><nom>C</nom><id>4</id></app>"
        << qint64(3) << Rows{{"A", "3"}, {"B", "3"}, {"C", "4"}} << 1;
    QTest::newRow("missing nom gives an empty name")
        << "<app><id>5</id></app>" << qint64(5) << Rows{{"", "5"}} << 0;
    // The current id 0 is written 0, which does not equal a missing id text, so having no app
    // chosen selects nothing here.
    QTest::newRow("missing id is never selected")
        << "<app><nom>A</nom></app>" << qint64(0) << Rows{{"A", ""}} << -1;
    QTest::newRow("id before nom")
        << "<app><id>12</id><nom>Beta</nom></app>" << qint64(12) << Rows{{"Beta", "12"}} << 0;
    QTest::newRow("spaces and entity in a name kept as written")
        << "<app><nom>  R&amp;D  </nom><id>1</id></app>" << qint64(0) << Rows{{"  R&amp;D  ", "1"}} << -1;
    // The empty element gives empty text, which ends the parsing. B is therefore not listed,
    // although it is well formed and is the current app.
    QTest::newRow("empty app element ends the list")
        << "<app><nom>A</nom><id>1</id></app><app></app><app><nom>B</nom><id>2</id></app>"
        << qint64(2) << Rows{{"A", "1"}} << -1;
    // The search for the second entry meets the stray closing tag before the next opening and
    // returns empty text, so B and C are both lost.
    QTest::newRow("stray closing tag ends the list")
        << "<app><nom>A</nom><id>1</id></app></app><app><nom>B</nom><id>2</id></app><app><nom>C</nom><id>3</id></app>"
        << qint64(0) << Rows{{"A", "1"}} << -1;
    QTest::newRow("unclosed entry ends the list")
        << "<app><nom>A</nom><id>1</id></app><app><nom>B</nom><id>2</id>" << qint64(0) << Rows{{"A", "1"}} << -1;
    QTest::newRow("app tag with attributes is not an entry")
        << "<app id=\"9\"><nom>A</nom><id>9</id></app>" << qint64(9) << Rows{} << -1;
    QTest::newRow("accented names whole")
        << "<apps><app><nom>Cytomètre à flux</nom><id>2</id></app><app><nom>Spectromètre</nom><id>3</id></app></apps>"
        << qint64(3) << Rows{{"Cytomètre à flux", "2"}, {"Spectromètre", "3"}} << 1;
    // The tag is matched with its closing bracket, so the root element apps is not taken for an
    // app entry.
    QTest::newRow("root element, declaration and white space skipped")
        << "<?xml version=\"1.0\"?>\n<apps>\n  <app>\n    <nom>A</nom>\n    <id>-4</id>\n  </app>\n</apps>\n"
        << qint64(-4) << Rows{{"A", "-4"}} << 0;
    // The invisible character stays in the id text too, which is why the current id 2 does not
    // match it.
    QTest::newRow("zero-width no-break space kept at the start of a name and an id")
        << QStringLiteral("<app><nom>\uFEFFx</nom><id>\uFEFF2</id></app>") << qint64(2)
        << Rows{{QStringLiteral("\uFEFFx"), QStringLiteral("\uFEFF2")}} << -1;
    // The lone surrogate comes out as the replacement character U+FFFD, but its entry is still
    // listed and can be selected.
    QTest::newRow("characters beyond 16 bits and a lone surrogate")
        << QStringLiteral("<app><nom>\U0001F52C micro</nom><id>4</id></app><app><nom>") + QChar(0xD800)
               + QStringLiteral("</nom><id>5</id></app>")
        << qint64(5) << Rows{{QStringLiteral("\U0001F52C micro"), "4"}, {QString(QChar(0xFFFD)), "5"}} << 1;
    // Read as a number, 7.9 would truncate to the current id 7; compared as text it does not
    // match.
    QTest::newRow("id text not a number is kept as is")
        << "<app><nom>A</nom><id>7.9</id></app>" << qint64(7) << Rows{{"A", "7.9"}} << -1;
}

void tst_AppList::replies_data()
{
    addReplyRows();
}

void tst_AppList::replies()
{
    QFETCH(QString, reply);
    QFETCH(qint64, idApp);
    QFETCH(Rows, rows);
    QFETCH(int, selected);

    const Rows parsed = AppList::parse(reply);
    QCOMPARE(parsed, rows);
    // The column holds an int and QCOMPARE wants both sides of one type, hence the conversion.
    QCOMPARE(AppList::selectedRow(parsed, AppId::toText(idApp)), qsizetype(selected));
}

void tst_AppList::configAppFillsTheList_data()
{
    addReplyRows();
}

void tst_AppList::configAppFillsTheList()
{
    QFETCH(QString, reply);
    QFETCH(qint64, idApp);
    QFETCH(Rows, rows);
    QFETCH(int, selected);

    WindowFixture f;
    // An id's text has only digits and perhaps a minus sign, so Latin-1 loses nothing.
    f.writePreferenceFile(AppId::toText(idApp).toLatin1());
    Window1 *w = f.open();
    QCOMPARE(w->id_app(), idApp);
    // Rows of an earlier reply, one of them selected, are all replaced.
    w->ConfigApp(QStringLiteral("<app><nom>Ancien</nom><id>%1</id></app>").arg(idApp));
    // Proves that there was a selection to lose; otherwise the cases expecting none would also
    // pass with a list that never selects.
    QCOMPARE(w->Listbox1()->selectedItems().size(), 1);

    // Opening the window may already have fetched pages, so only GETs counted after this point
    // matter.
    const qsizetype pagesBefore = f.endpointRequestCount("GET");
    w->ConfigApp(reply);

    QTreeWidget *list = w->Listbox1();
    QCOMPARE(list->topLevelItemCount(), int(rows.size()));
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        QCOMPARE(list->topLevelItem(row)->text(0), rows.at(row).name);
        QCOMPARE(list->topLevelItem(row)->text(1), rows.at(row).idText);
        // A reply supplies just a name and an id; nothing may turn up in a further column.
        QCOMPARE(list->topLevelItem(row)->text(2), QString());
    }
    const QList<QTreeWidgetItem *> selection = list->selectedItems();
    if (selected < 0) {
        QVERIFY(selection.isEmpty());
    } else {
        QCOMPARE(selection.size(), 1);
        QCOMPARE(list->indexOfTopLevelItem(selection.first()), selected);
    }
    // Filling never changes the current app, loads no page, writes no file.
    QCOMPARE(w->id_app(), idApp);
    // A page load would reach the service only after the event loop has run, so the count is read
    // after a short wait.
    QTest::qWait(100);
    QCOMPARE(f.endpointRequestCount("GET"), pagesBefore);
    QCOMPARE(f.readPreferenceFile(), AppId::toText(idApp).toLatin1());
}

VANTOREL_TEST_MAIN(tst_AppList)
#include "tst_applist.moc"
