/*
 * Turns a report definition into rows and sends them to a printer, a preview or a file. Print,
 * Preview and SaveAs share produce, which loads the definition, fills its parameters and runs the
 * query; each then paints or writes the rows it got back. The whole result is held in memory
 * before any page is drawn. m_lastOutput is cleared at the start of produce and set again once an
 * output has gone through, so after a failure it reads as empty.
 */
#include "platform/report/reportdesigner.h"

#include "platform/db/dbgeral.h"
#include "platform/lib/showavi.h"
#include "platform/report/codelisttables.h"
#include "platform/report/renderer.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/interaction.h"
#include "platform/vcl/sysutils.h"

#include <QDate>
#include <QDateTime>
#include <QJsonArray>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

bool ExistParam(const TParams *params, const QString &name)
{
    // A null list counts as a list without the name.
    return params && params->FindParam(name) != nullptr;
}

TReportDesignerDialog::TReportDesignerDialog(QObject *owner) : QObject(owner) {}

ReportDefinition TReportDesignerDialog::Load() const
{
    return ReportDefinition::load(m_reportFile);
}

void TReportDesignerDialog::PrepareParams(const ReportDefinition &definition, TParams &params)
{
    // The order matters: the text declares the parameters, the definition's defaults fill those
    // that exist, and the event comes last so that its handler sees the defaults and can replace
    // them. A default whose name is not in the list is skipped.
    params.Clear();
    params.ParseSQL(definition.query);
    CodeListTables::declare(definition.query, params);
    for (auto it = definition.params.begin(); it != definition.params.end(); ++it)
        if (TParam *p = params.FindParam(it.key()))
            p->SetAsVariant(it.value().toVariant());
    bool handled = false;
    // Fired as code: a failure of the handler travels back and ends this output.
    BeforeGetQueryParams.fire(vcl::Origin::Code, &params, handled);
}

namespace {

// Dates without a time of day bind as dates, so they compare with DATE columns on every
// database, SQLite's ISO texts included.
QVariant bindable(const QVariant &value)
{
    // An unset value binds as a null of string type, so the placeholder still gets a typed value.
    if (!value.isValid() || value.isNull())
        return QVariant(QMetaType(QMetaType::QString));
    if (value.metaType().id() == QMetaType::QDateTime) {
        const QDateTime dt = value.toDateTime();
        // 2024-03-01 00:00 binds as the date 2024-03-01, while 2024-03-01 08:30 keeps its time.
        if (dt.time() == QTime(0, 0))
            return QVariant(dt.date());
    }
    return value;
}

} // namespace

ReportData TReportDesignerDialog::RunQuery(const ReportDefinition &definition, const TParams &params)
{
    // The transaction starts before the code lists are expanded, so changes made by that step are
    // rolled back with the rest. When it cannot be started, inTransaction is false and no path
    // here calls rollback. Every exit below, by return or by throw, has to end the transaction it
    // opened.
    QSqlDatabase db = m_database.isValid() ? m_database : dtmDBGeral->database();
    // Read-only: whatever the text does is rolled back.
    const bool inTransaction = db.transaction();
    try {
        CodeListTables::expand(db, definition.query, params);
    } catch (const Exception &e) {
        if (inTransaction)
            db.rollback();
        throw Exception(QStringLiteral("The query of report \"%1\" cannot be run: %2")
                            .arg(definition.title, e.Message()));
    }
    QSqlQuery q(db);
    // Must be set before prepare. The rows are read once, in order, and copied into data, so the
    // driver need not keep them for going back.
    q.setForwardOnly(true);
    if (!q.prepare(definition.query)) {
        const QString error = q.lastError().text();
        if (inTransaction)
            db.rollback();
        throw Exception(QStringLiteral("A consulta do relatório \"%1\" não pôde ser preparada: %2")
                            .arg(definition.title, error));
    }
    // Only the placeholders of the text: a code list may be read through its table alone.
    for (const QString &name : TParams::namesInSql(definition.query))
        if (const TParam *p = params.FindParam(name))
            q.bindValue(QLatin1Char(':') + name, bindable(p->AsVariant()));
    if (!q.exec()) {
        const QString error = q.lastError().text();
        if (inTransaction)
            db.rollback();
        throw Exception(QStringLiteral("A consulta do relatório \"%1\" falhou: %2")
                            .arg(definition.title, error));
    }
    ReportData data;
    // The names come from the record and not from a row, so a query that finds nothing still gives
    // its columns.
    const QSqlRecord record = q.record();
    for (int c = 0; c < record.count(); ++c)
        data.columns.append(record.fieldName(c));
    while (q.next()) {
        QVariantList row;
        row.reserve(record.count());
        for (int c = 0; c < record.count(); ++c)
            row.append(q.value(c));
        data.rows.append(row);
    }
    // A fetch that fails (Firebird's truncation of a long bound text, for one) must not pass
    // for the end of the rows.
    if (q.lastError().isValid()) {
        const QString error = q.lastError().text();
        q.finish();
        if (inTransaction)
            db.rollback();
        throw Exception(QStringLiteral("The query of report \"%1\" failed: %2")
                            .arg(definition.title, error));
    }
    // Releases the cursor before the rollback, so the transaction does not end under a statement
    // that is still reading.
    q.finish();
    if (inTransaction)
        db.rollback();
    return data;
}

// The definition goes back through the argument because the callers need it, with the same content
// the query ran on, to paint the rows.
ReportData TReportDesignerDialog::produce(ReportDefinition &definition)
{
    m_lastOutput = {};
    definition = Load();
    TParams params;
    PrepareParams(definition, params);
    // The animation starts after PrepareParams, so it is not yet showing while a handler of the
    // event runs. Both ways out of the query take it down again.
    QWidget *over = Application ? Application->MainForm() : nullptr;
    Showavi::ActiveShowAvi(over, TShowAvi::Print);
    try {
        ReportData data = RunQuery(definition, params);
        Showavi::DeactiveShowAvi();
        return data;
    } catch (...) {
        Showavi::DeactiveShowAvi();
        throw;
    }
}

bool TReportDesignerDialog::Print()
{
    ReportDefinition definition;
    const ReportData data = produce(definition);
    int pages = 0;
    const bool printed = vcl::interaction().print(definition.title, [&](QPrinter &printer) {
        pages = ReportRenderer::paint(printer, definition, data);
    });
    // When the user cancels, m_lastOutput stays as produce cleared it.
    if (printed)
        m_lastOutput = {QString(), data.rows.size(), pages};
    return printed;
}

bool TReportDesignerDialog::Preview()
{
    ReportDefinition definition;
    const ReportData data = produce(definition);
    int pages = 0;
    vcl::interaction().preview(definition.title, [&](QPrinter &printer) {
        pages = ReportRenderer::paint(printer, definition, data);
    });
    m_lastOutput = {QString(), data.rows.size(), pages};
    return true;
}

void TReportDesignerDialog::SaveAs(const QString &file, const QString &title)
{
    ReportDefinition definition;
    const ReportData data = produce(definition);
    // Has to follow produce, which overwrites the whole definition with the one loaded from the
    // file. An empty title keeps the definition's own.
    if (!title.isEmpty())
        definition.title = title;
    int pages = 0;
    // The extension is compared without regard to case, so "X.CSV" is written as CSV too. CSV has
    // no pages, and pages stays 0.
    if (file.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        ReportRenderer::writeCsv(file, data);
    else
        pages = ReportRenderer::writePdf(file, definition, data);
    m_lastOutput = {file, data.rows.size(), pages};
}
