// Datasets without a database: client datasets loaded from packets, fields, navigation,
// Locate and the data source that pickers show.
#include "platform/core/sysutils.h"
#include "platform/db/clientdataset.h"
#include "platform/db/datasource.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

namespace {

// Turns a test's JSON text into the object that SetData takes. A literal that does not parse ends
// the whole run through qFatal, so a typing slip in a test cannot pass for a packet the dataset
// refused. Text that parses to something other than an object gives an empty object.
QJsonObject packet(const char *json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(json), &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("bad test packet: %s", qPrintable(error.errorString()));
    return doc.object();
}

// The second row's null region serves both the null reading and the Locate tests. CDREGIAO is left
// undeclared by Declared, so this packet also carries one field more than such a dataset asks for.
// Row n holds code 000n, which lets a test tell the current row from its code.
const char *const kBranches = R"({
    "fields": [{"name": "CDFILIAL", "type": "string", "size": 4},
               {"name": "NMFILIAL", "type": "string", "size": 30},
               {"name": "CDREGIAO", "type": "string", "size": 3}],
    "rows": [["0001", "Matriz São Paulo", "002"],
             ["0002", "Filial Campinas", null],
             ["0003", "Filial Santos", "002"]]})";

// A client dataset declaring the fields of cdsFiliAgrupFili's kind.
struct Declared
{
    // Must stay the first member: members are initialised in declaration order and the three below
    // take its address. It deletes the dataset and fields still alive when the struct goes; one
    // deleted by hand earlier leaves its child list by itself.
    QObject owner;
    TClientDataSet *cds = new TClientDataSet(&owner);
    TStringField *code = new TStringField(&owner);
    TStringField *name = new TStringField(&owner);

    // The order of the SetDataSet calls is the order of Fields(), which the tests compare as code,
    // then name. The object name matters too, since error messages are expected to begin with or
    // contain it.
    Declared()
    {
        cds->setObjectName(QStringLiteral("cdsFilial"));
        code->SetFieldName(QStringLiteral("CDFILIAL"));
        code->SetSize(4);
        // Only the code gets a label; the name keeps none, so that the data source test sees both
        // a set label and the fallback to the field name.
        code->SetDisplayLabel(QStringLiteral("Código"));
        code->SetDataSet(cds);
        name->SetFieldName(QStringLiteral("NMFILIAL"));
        name->SetSize(30);
        name->SetDataSet(cds);
    }
};

// Collects one field over all rows by walking the dataset itself, so the caller's position is lost
// and the dataset ends at Eof. With no rows, Eof holds right after First and the list is empty.
QStringList column(TDataSet *ds, const QString &field)
{
    QStringList values;
    for (ds->First(); !ds->Eof(); ds->Next())
        values.append(ds->FieldByName(field)->AsString());
    return values;
}

} // namespace

// Each test builds its own dataset on the stack, so no state passes between slots and they can run
// alone or in any order. Slots ending in _data fill the table for the slot of the same name, which
// then runs once per row.
class tst_DataSet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void packetWithDeclaredFieldsLoadsFirstRowCurrent();
    void packetIsRefusedAndDatasetKeepsWhatItHeld_data();
    void packetIsRefusedAndDatasetKeepsWhatItHeld();
    void datasetWithoutDeclaredFieldsTakesThePacketsFields();
    void createDataSetGivesAnEmptyDatasetWithTheDeclaredFields();
    void navigationAndNullsReadAsEmptyText();
    void fieldByNameNamesTheMissingField();
    void locateMatchesWholeValueWithoutLetterCase_data();
    void locateMatchesWholeValueWithoutLetterCase();
    void fieldDefaultsFollowSizeAndName();
    void dataSourceShowsVisibleFieldsWithLabels();
    void fieldsAndDatasetMayBeFreedInEitherOrder();
};

void tst_DataSet::packetWithDeclaredFieldsLoadsFirstRowCurrent()
{
    Declared d;
    d.cds->SetData(packet(kBranches));
    QVERIFY(d.cds->Active());
    QCOMPARE(d.cds->RecordCount(), 3);
    QCOMPARE(d.cds->RecNo(), 1);
    QCOMPARE(d.code->AsString(), QStringLiteral("0001"));
    QCOMPARE(d.name->AsString(), QStringLiteral("Matriz São Paulo"));
    // Only the declared fields are the dataset's, in declaration order.
    QCOMPARE(d.cds->Fields(), (QList<TField *>{d.code, d.name}));
    QVERIFY(!d.cds->FindField(QStringLiteral("CDREGIAO")));
    // The lower-case name must reach CDFILIAL: field names are looked up without regard to letter
    // case.
    QCOMPARE(column(d.cds, QStringLiteral("cdfilial")),
             (QStringList{QStringLiteral("0001"), QStringLiteral("0002"), QStringLiteral("0003")}));

    // A second packet replaces the rows.
    d.cds->SetData(packet(R"({"fields": [{"name": "NMFILIAL"}, {"name": "CDFILIAL"}],
                              "rows": [["Filial Recife", "0009"]]})"));
    // The second packet lists its fields in the opposite order to the declared ones. Values are
    // matched by field name, so "0009" from column 1 lands in the code and "Filial Recife" from
    // column 0 in the name.
    QCOMPARE(d.cds->RecordCount(), 1);
    QCOMPARE(d.code->AsString(), QStringLiteral("0009"));
    QCOMPARE(d.name->AsString(), QStringLiteral("Filial Recife"));
}

// Each packet has one reason to be refused, and "named" is the part of the error text that points
// to it. Fields without a "type" count as text, which keeps the other cases short.
void tst_DataSet::packetIsRefusedAndDatasetKeepsWhatItHeld_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("named");

    QTest::newRow("declared field missing")
        << QByteArray(R"({"fields": [{"name": "CDFILIAL", "type": "string"}], "rows": [["0005"]]})")
        << QStringLiteral("'NMFILIAL'");
    // With no rows there is no value to object to, so the refusal has to come from comparing the
    // field types alone.
    QTest::newRow("declared text field given as number")
        << QByteArray(R"({"fields": [{"name": "CDFILIAL"}, {"name": "NMFILIAL", "type": "integer"}],
                          "rows": []})")
        << QStringLiteral("'NMFILIAL'");
    QTest::newRow("value of another type")
        << QByteArray(
               R"({"fields": [{"name": "CDFILIAL"}, {"name": "NMFILIAL"}], "rows": [["0005", 5]]})")
        << QStringLiteral("'NMFILIAL'");
    // NRDIASENTR is not declared by the dataset, yet its values are checked all the same: a packet
    // is taken whole or not at all.
    QTest::newRow("integer beyond the 64-bit range")
        << QByteArray(R"({"fields": [{"name": "CDFILIAL"}, {"name": "NMFILIAL"},
                                     {"name": "NRDIASENTR", "type": "integer"}],
                          "rows": [["0005", "Filial", 1e300]]})")
        << QStringLiteral("'NRDIASENTR'");
    // The lowest 64-bit integer is -9223372036854775808. Doubles below it are 2048 apart, so this
    // number is the nearest one outside the range and catches a limit check that is off by
    // rounding.
    QTest::newRow("integer just past the 64-bit range")
        << QByteArray(R"({"fields": [{"name": "CDFILIAL"}, {"name": "NMFILIAL"},
                                     {"name": "NRDIASENTR", "type": "integer"}],
                          "rows": [["0005", "Filial", -9223372036854777856]]})")
        << QStringLiteral("'NRDIASENTR'");
    // A fraction is refused, not rounded to 2 or 3.
    QTest::newRow("integer with a fraction")
        << QByteArray(R"({"fields": [{"name": "CDFILIAL"}, {"name": "NMFILIAL"},
                                     {"name": "NRDIASENTR", "type": "integer"}],
                          "rows": [["0005", "Filial", 2.5]]})")
        << QStringLiteral("'NRDIASENTR'");
    // Rows are counted from one in the message, so the first row is "linha 1".
    QTest::newRow("row too short")
        << QByteArray(
               R"({"fields": [{"name": "CDFILIAL"}, {"name": "NMFILIAL"}], "rows": [["0005"]]})")
        << QStringLiteral("linha 1");
    QTest::newRow("no field list")
        << QByteArray(R"({"rows": []})") << QStringLiteral("lista de campos");
    QTest::newRow("unknown type")
        << QByteArray(
               R"({"fields": [{"name": "CDFILIAL", "type": "blob"}, {"name": "NMFILIAL"}], "rows": []})")
        << QStringLiteral("'blob'");
}

void tst_DataSet::packetIsRefusedAndDatasetKeepsWhatItHeld()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, named);

    Declared d;
    d.cds->SetData(packet(kBranches));
    // Standing on row 2 makes a silent reload visible, since loading a packet puts the dataset on
    // row 1.
    d.cds->Next();
    // Listens for the announcement of a change. A count of zero shows that the packet is checked
    // completely before the dataset tells its listeners anything, so attached views are not
    // disturbed by a refusal.
    QSignalSpy changes(d.cds, &TDataSet::aboutToChange);
    try {
        d.cds->SetData(packet(json.constData()));
        QFAIL("the packet was accepted");
    } catch (const Exception &e) {
        // The message has to name both the culprit and the dataset, because a form may hold
        // several datasets.
        QVERIFY2(e.Message().contains(named), qPrintable(e.Message()));
        QVERIFY2(e.Message().contains(QLatin1String("cdsFilial")), qPrintable(e.Message()));
    }
    QCOMPARE(changes.count(), 0);
    QVERIFY(d.cds->Active());
    QCOMPARE(d.cds->RecordCount(), 3);
    QCOMPARE(d.cds->RecNo(), 2);
    QCOMPARE(d.code->AsString(), QStringLiteral("0002"));

    // A closed dataset stays closed.
    d.cds->Close();
    // The same packet is tried from the closed state, where a half-done load would show as an open
    // dataset.
    QVERIFY_THROWS_EXCEPTION(Exception, d.cds->SetData(packet(json.constData())));
    QVERIFY(!d.cds->Active());
}

// With no field declared beforehand, the dataset creates its fields from the packet, in packet
// order, and they live only as long as that packet's data.
void tst_DataSet::datasetWithoutDeclaredFieldsTakesThePacketsFields()
{
    TClientDataSet cds;
    cds.SetData(packet(R"({
        "fields": [{"name": "CDFILIAL", "type": "string", "size": 4},
                   {"name": "CDGRUPPROD", "type": "string", "size": 10},
                   {"name": "NRDIASENTR", "type": "integer"},
                   {"name": "DTULTCOMPRA", "type": "date"}],
        "rows": [["0001", "0000000001", 7, "2024-03-05"]]})"));
    QCOMPARE(cds.FieldCount(), 4);
    QCOMPARE(cds.Fields().at(0)->FieldName(), QStringLiteral("CDFILIAL"));
    QCOMPARE(cds.Fields().at(0)->Size(), 4);
    QCOMPARE(cds.FieldByName(QStringLiteral("cdgrupprod"))->AsString(),
             QStringLiteral("0000000001"));
    QCOMPARE(cds.FieldByName(QStringLiteral("NRDIASENTR"))->AsInteger(), 7);
    QCOMPARE(cds.FieldByName(QStringLiteral("NRDIASENTR"))->DataType(), TFieldType::ftInteger);
    // A date reads back as the very text the packet held, with no conversion to a local format.
    QCOMPARE(cds.FieldByName(QStringLiteral("DTULTCOMPRA"))->AsString(),
             QStringLiteral("2024-03-05"));
    QVERIFY(qobject_cast<TStringField *>(cds.Fields().at(1)));

    // The next packet brings its own fields; closing drops them.
    cds.SetData(
        packet(R"({"fields": [{"name": "IDAPROVAF", "size": 1}], "rows": [["S"], ["N"]]})"));
    // The four earlier fields are gone, not merely joined by the new one, so a TField pointer kept
    // from an earlier packet must not be used after the next SetData.
    QCOMPARE(cds.FieldCount(), 1);
    QVERIFY(!cds.FindField(QStringLiteral("CDGRUPPROD")));
    QCOMPARE(column(&cds, QStringLiteral("IDAPROVAF")),
             (QStringList{QStringLiteral("S"), QStringLiteral("N")}));
    cds.Close();
    QCOMPARE(cds.FieldCount(), 0);
    QVERIFY_THROWS_EXCEPTION(Exception, cds.FieldByName(QStringLiteral("IDAPROVAF")));
}

void tst_DataSet::createDataSetGivesAnEmptyDatasetWithTheDeclaredFields()
{
    Declared d;
    d.cds->CreateDataSet();
    QVERIFY(d.cds->Active());
    QCOMPARE(d.cds->RecordCount(), 0);
    // An empty dataset is at both ends at once, so a loop that tests Eof first never enters its
    // body.
    QVERIFY(d.cds->Eof());
    QVERIFY(d.cds->Bof());
    QCOMPARE(d.cds->Fields(), (QList<TField *>{d.code, d.name}));
    QCOMPARE(d.code->AsString(), QString());

    // With neither declared fields nor a packet there is no structure to build on, so both ways of
    // opening throw and the dataset stays closed.
    TClientDataSet bare;
    QVERIFY_THROWS_EXCEPTION(Exception, bare.CreateDataSet());
    // Without a packet there is nothing to open.
    QVERIFY_THROWS_EXCEPTION(Exception, bare.Open());
    QVERIFY(!bare.Active());
}

void tst_DataSet::navigationAndNullsReadAsEmptyText()
{
    Declared d;
    // Becomes the third declared field. It is declared after d, so it is destroyed first, while
    // the dataset still exists.
    TStringField region;
    region.SetFieldName(QStringLiteral("CDREGIAO"));
    region.SetDataSet(d.cds);
    QCOMPARE(region.AsString(), QString()); // closed: no row
    d.cds->SetData(packet(kBranches));

    QVERIFY(d.cds->Bof());
    QVERIFY(!d.cds->Eof());
    d.cds->Next();
    QCOMPARE(d.cds->RecNo(), 2);
    QVERIFY(region.IsNull());
    QVERIFY(region.AsString().isEmpty());
    d.cds->Next();
    // Reaching row 3 does not set Eof; only the next Next, which finds no further row, does. The
    // current row then stays 3 and its values remain readable, and this is why Prior below goes to
    // row 2 and not back to row 3.
    QVERIFY(!d.cds->Eof());
    d.cds->Next(); // past the last row
    QVERIFY(d.cds->Eof());
    QCOMPARE(d.cds->RecNo(), 3);
    QCOMPARE(d.code->AsString(), QStringLiteral("0003"));
    d.cds->Prior();
    QCOMPARE(d.code->AsString(), QStringLiteral("0002"));
    d.cds->Last();
    // Unlike Next, Last sets Eof as soon as it arrives.
    QVERIFY(d.cds->Eof());
    QCOMPARE(d.code->AsString(), QStringLiteral("0003"));
    d.cds->First();
    QVERIFY(d.cds->Bof());
    QCOMPARE(d.code->AsString(), QStringLiteral("0001"));

    // Even without rows the packet must list all three declared fields, or it would be refused.
    // RecNo is then 0, as row numbers start at one.
    d.cds->SetData(
        packet(R"({"fields": [{"name": "CDFILIAL"}, {"name": "NMFILIAL"}, {"name": "CDREGIAO"}],
                              "rows": []})"));
    QVERIFY(d.cds->Eof());
    QCOMPARE(d.cds->RecNo(), 0);
    QCOMPARE(d.code->AsString(), QString());
    QVERIFY(d.code->IsNull());
}

void tst_DataSet::fieldByNameNamesTheMissingField()
{
    Declared d;
    d.cds->SetData(packet(kBranches));
    try {
        d.cds->FieldByName(QStringLiteral("CDGRUPFILI"));
        QFAIL("no failure");
    } catch (const Exception &e) {
        // The whole text is compared: the dataset's object name, then the field name as the caller
        // gave it.
        QCOMPARE(e.Message(), QStringLiteral("cdsFilial: campo 'CDGRUPFILI' não encontrado"));
    }
}

void tst_DataSet::locateMatchesWholeValueWithoutLetterCase_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("recNo"); // 0: not found, stays on row 3

    QTest::newRow("exact") << "CDFILIAL" << QVariant(QStringLiteral("0002")) << 2;
    // Row 3 is where the search starts from, so here it is Locate's true result that tells a match
    // from a failure.
    QTest::newRow("other letter case")
        << "NMFILIAL" << QVariant(QStringLiteral("FILIAL SANTOS")) << 3;
    // Case folding has to cover "ã" and "Ã", not just the plain letters.
    QTest::newRow("accented letter case")
        << "NMFILIAL" << QVariant(QStringLiteral("matriz SÃO paulo")) << 1;
    // Two names begin with "Filial", yet a partial match does not count.
    QTest::newRow("part of the value") << "NMFILIAL" << QVariant(QStringLiteral("Filial")) << 0;
    QTest::newRow("value with more") << "CDFILIAL" << QVariant(QStringLiteral("00011")) << 0;
    // An invalid QVariant stands for null and finds row 2, the one branch without a region.
    QTest::newRow("null") << "CDREGIAO" << QVariant() << 2;
}

void tst_DataSet::locateMatchesWholeValueWithoutLetterCase()
{
    QFETCH(QString, field);
    QFETCH(QVariant, value);
    QFETCH(int, recNo);

    TClientDataSet cds;
    cds.SetData(packet(kBranches));
    // Starting from the last row shows that Locate searches from the top: rows 1 and 2 lie behind
    // the cursor and are still found.
    cds.Last();
    QCOMPARE(cds.Locate(field, value), recNo != 0);
    QCOMPARE(cds.RecNo(), recNo != 0 ? recNo : 3);
}

// Until set, the label follows the field name and the display width follows the size, which is 20
// by default. Changing the size to 21 therefore moves the width to 21, but a width set to 12 no
// longer depends on it.
void tst_DataSet::fieldDefaultsFollowSizeAndName()
{
    TStringField f;
    f.SetFieldName(QStringLiteral("NRINSJURFORN"));
    QCOMPARE(f.Size(), 20);
    QCOMPARE(f.DisplayLabel(), QStringLiteral("NRINSJURFORN"));
    QCOMPARE(f.DisplayWidth(), 20);
    f.SetSize(21);
    QCOMPARE(f.DisplayWidth(), 21);
    f.SetDisplayWidth(12);
    f.SetDisplayLabel(QStringLiteral("Inscrição"));
    QCOMPARE(f.DisplayWidth(), 12);
    QCOMPARE(f.DisplayLabel(), QStringLiteral("Inscrição"));
    QVERIFY(f.Visible());
}

void tst_DataSet::dataSourceShowsVisibleFieldsWithLabels()
{
    Declared d;
    TStringField hidden;
    hidden.SetFieldName(QStringLiteral("CDREGIAO"));
    hidden.SetVisible(false);
    hidden.SetDataSet(d.cds);
    // Narrower than the field's size of 30, so the header's width can be told apart from the size.
    d.name->SetDisplayWidth(25);

    TDataSource source;
    source.SetDataSet(d.cds);
    // A closed dataset has no rows to show, but its visible declared fields already form the
    // columns.
    QCOMPARE(source.rowCount(), 0); // closed
    QCOMPARE(source.columnCount(), 2);

    QSignalSpy resets(&source, &QAbstractItemModel::modelReset);
    d.cds->SetData(packet(kBranches));
    // One load gives exactly one model reset, so an attached view rebuilds once.
    QCOMPARE(resets.count(), 1);
    QCOMPARE(source.rowCount(), 3);
    QCOMPARE(source.columnCount(), 2);
    QCOMPARE(source.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Código"));
    QCOMPARE(source.headerData(1, Qt::Horizontal).toString(), QStringLiteral("NMFILIAL"));
    QCOMPARE(source.headerData(0, Qt::Horizontal, TDataSource::DisplayWidthRole).toInt(), 4);
    QCOMPARE(source.headerData(1, Qt::Horizontal, TDataSource::DisplayWidthRole).toInt(), 25);
    QCOMPARE(source.headerData(1, Qt::Horizontal, TDataSource::FieldNameRole).toString(),
             QStringLiteral("NMFILIAL"));
    // Model rows count from zero while RecNo counts from one: row 2, column 1 is the name of the
    // third branch.
    QCOMPARE(source.data(source.index(2, 1)).toString(), QStringLiteral("Filial Santos"));
    QCOMPARE(source.fieldAt(0), d.code);
    // A hidden field has no column at all, and -1 says so.
    QCOMPARE(source.columnOf(QStringLiteral("CDREGIAO")), -1);
    // Reading the model does not move the dataset.
    QCOMPARE(d.cds->RecNo(), 1);

    // Showing the hidden field adds its column at its field position.
    hidden.SetVisible(true);
    QCOMPARE(source.columnCount(), 3);
    QCOMPARE(source.columnOf(QStringLiteral("cdregiao")), 2);
    // ValueRole keeps null apart from empty text: model row 1 is the branch without a region.
    QVERIFY(source.data(source.index(1, 2), TDataSource::ValueRole).isNull());

    d.cds->Close();
    QCOMPARE(source.rowCount(), 0);
}

// Fields, dataset and data source hold links to each other, so whichever goes first has to undo
// its links. The first block deletes the dataset before its field, the second a field before its
// open dataset.
void tst_DataSet::fieldsAndDatasetMayBeFreedInEitherOrder()
{
    {
        auto *owner = new QObject;
        auto *cds = new TClientDataSet(owner);
        auto *field = new TStringField(owner);
        field->SetFieldName(QStringLiteral("CDFILIAL"));
        field->SetDataSet(cds);
        TDataSource source;
        source.SetDataSet(cds);
        cds->SetData(packet(kBranches));
        delete cds; // the field outlives it
        QCOMPARE(field->DataSet(), nullptr);
        QCOMPARE(field->AsString(), QString());
        QCOMPARE(source.rowCount(), 0);
        QCOMPARE(source.columnCount(), 0);
        // The dataset has already left the owner's child list, so this deletes only the field.
        delete owner;
    }
    {
        Declared d;
        TDataSource source;
        source.SetDataSet(d.cds);
        d.cds->SetData(packet(kBranches));
        delete d.name;
        d.name = nullptr;
        // The remaining field keeps its place and goes on reading the current row, and the data
        // source drops the deleted field's column.
        QCOMPARE(d.cds->Fields(), (QList<TField *>{d.code}));
        QCOMPARE(source.columnCount(), 1);
        QCOMPARE(d.code->AsString(), QStringLiteral("0001"));
    }
}

// No widget is created here, so the tests run without a GUI application. The moc include below is
// needed because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(tst_DataSet)
#include "tst_dataset.moc"
