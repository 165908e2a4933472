#pragma once

#include "platform/db/dataset.h"
#include "platform/db/db_global.h"
#include "platform/db/dbgeral.h"
#include "platform/db/params.h"

#include <QFlags>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <memory>

class QueryCursor;

enum TADOLockType { ltUnspecified, ltReadOnly, ltPessimistic, ltOptimistic, ltBatchOptimistic };
enum TCursorLocation { clUseServer, clUseClient };
enum TCursorType { ctUnspecified, ctOpenForwardOnly, ctKeyset, ctDynamic, ctStatic };
enum TMarshalOption { moMarshalAll, moMarshalModifiedOnly };
enum TExecuteOption {
    eoAsyncExecute = 0x1,
    eoAsyncFetch = 0x2,
    eoAsyncFetchNonBlocking = 0x4,
    eoExecuteNoRecords = 0x8,
};
using TExecuteOptions = QFlags<TExecuteOption>;
Q_DECLARE_OPERATORS_FOR_FLAGS(TExecuteOptions)

// A text field of a dialect-aware query.
class SUITE_DB_EXPORT TADOIBStringField : public TStringField
{
    Q_OBJECT

public:
    explicit TADOIBStringField(QObject *owner = nullptr);
};

// A read-only query over the shared database module that holds one SQL text per dialect
// and runs the one of the dialect in use: SQL_MSSQL on SQL Server, SQL_ORACLE on Oracle,
// SQL_IB on InterBase, each only where it holds a text, and SQL otherwise. Its rows go into
// its dataset Query(), on which its persistent fields are declared and through which data
// sources show them. Open reads the first rows and the rest come as they are asked for: on
// SQLite through the connection's own handle; on a server through a connection of the
// module's own in a transaction of its own, so that the rest is read as it was at Open
// whatever runs on the module's connection meanwhile. While the module's transaction
// (TIBTransaction) is active, Open reads every row at once inside it.
class SUITE_DB_EXPORT TADOIBQuery : public QObject
{
    Q_OBJECT

public:
    explicit TADOIBQuery(QObject *owner = nullptr);
    ~TADOIBQuery() override;

    QStringList &SQL() { return m_sql; }
    const QStringList &SQL() const { return m_sql; }
    QStringList &SQL_MSSQL() { return m_sqlMssql; }
    const QStringList &SQL_MSSQL() const { return m_sqlMssql; }
    QStringList &SQL_IB() { return m_sqlIb; }
    const QStringList &SQL_IB() const { return m_sqlIb; }
    QStringList &SQL_ORACLE() { return m_sqlOracle; }
    const QStringList &SQL_ORACLE() const { return m_sqlOracle; }

    // The text that runs on a dialect.
    QStringList SQLFor(TDialect dialect) const;
    // The dialect of the connection components' database module (dtmDBGeral when none is
    // set).
    TDialect Dialect() const;
    // The text that runs now: SQLFor(Dialect()).
    QStringList RunningSQL() const;

    // Runs the text of the dialect with the parameters' values; throws Exception with the
    // driver's text, and stays closed, when it fails.
    void Open();
    void Close();
    bool Active() const;
    void SetActive(bool active);

    // The parameters of the running text (ParamCheck): made from its ":NAME" placeholders
    // when the text changes; values set by name survive that.
    TParams &Params();
    // Throws Exception naming the parameter when the running text has none of that name.
    TParam *ParamByName(const QString &name);

    // The dataset holding the rows; data sources are bound to it.
    TDataSet *Query() const;

    TADOConnection *ADOConnection() const { return m_adoConnection; }
    void SetADOConnection(TADOConnection *connection) { m_adoConnection = connection; }
    TIBDatabase *DataBase() const { return m_database; }
    void SetDataBase(TIBDatabase *database) { m_database = database; }
    TIBTransaction *Transaction() const { return m_transaction; }
    void SetTransaction(TIBTransaction *transaction) { m_transaction = transaction; }

    TADOLockType ADOLockType() const { return m_lockType; }
    void SetADOLockType(TADOLockType v) { m_lockType = v; }
    TCursorLocation ADOCursorLocation() const { return m_cursorLocation; }
    void SetADOCursorLocation(TCursorLocation v) { m_cursorLocation = v; }
    TCursorType ADOCursorType() const { return m_cursorType; }
    void SetADOCursorType(TCursorType v) { m_cursorType = v; }
    int ADOCacheSize() const { return m_cacheSize; }
    void SetADOCacheSize(int v) { m_cacheSize = v; }
    // At most this many rows are fetched; 0: all of them.
    int ADOMaxRecords() const { return m_maxRecords; }
    void SetADOMaxRecords(int v) { m_maxRecords = v; }
    bool ADOPrepared() const { return m_prepared; }
    void SetADOPrepared(bool v) { m_prepared = v; }
    bool ADOEnableBCD() const { return m_enableBcd; }
    void SetADOEnableBCD(bool v) { m_enableBcd = v; }
    TExecuteOptions ADOExecuteOptions() const { return m_executeOptions; }
    void SetADOExecuteOptions(TExecuteOptions v) { m_executeOptions = v; }
    bool ADOFiltered() const { return m_filtered; }
    void SetADOFiltered(bool v) { m_filtered = v; }
    TMarshalOption ADOMarshalOptions() const { return m_marshalOptions; }
    void SetADOMarshalOptions(TMarshalOption v) { m_marshalOptions = v; }
    bool ParamCheck() const { return m_paramCheck; }
    void SetParamCheck(bool v) { m_paramCheck = v; }
    bool CachedUpdates() const { return m_cachedUpdates; }
    void SetCachedUpdates(bool v) { m_cachedUpdates = v; }
    bool AutoCalcFields() const { return m_autoCalcFields; }
    void SetAutoCalcFields(bool v) { m_autoCalcFields = v; }

    // Rows read at Open where the rest can come later.
    static constexpr int kFirstRows = 64;

private:
    friend class TADOIBQueryDataSet;
    struct SqliteCursor;
    struct SqliteStatement;
    bool openStore(TRowStore &store);
    bool fetchStore(TRowStore &store, int rows);
    void closeCursor();
    bool openSqlite(const QSqlDatabase &db, const QStringList &sql, TRowStore &store);
    bool openServer(TdtmDBGeral *owner, const QSqlDatabase &db, const QStringList &sql,
                    TRowStore &store);
    TParams &paramsFor(const QStringList &sql);
    void watchClosing(TdtmDBGeral *owner);
    TdtmDBGeral *module() const;
    QSqlDatabase connectionFor(TDialect dialect) const;

    QStringList m_sql;
    QStringList m_sqlMssql;
    QStringList m_sqlIb;
    QStringList m_sqlOracle;
    std::unique_ptr<TParams> m_params;
    QString m_paramsText;    // the text m_params were made from
    QStringList m_paramsSql; // the lines of m_paramsText
    bool m_paramsParsed = false;
    TDataSet *m_query;
    std::unique_ptr<SqliteCursor> m_cursor; // the rows still to read, on SQLite
    std::unique_ptr<SqliteStatement> m_statement;
    std::unique_ptr<QueryCursor> m_serverCursor; // the rows still to read, on a server
    QPointer<TdtmDBGeral> m_watched;
    QMetaObject::Connection m_closing;
    int m_fetched = 0;

    QPointer<TADOConnection> m_adoConnection;
    QPointer<TIBDatabase> m_database;
    QPointer<TIBTransaction> m_transaction;
    TADOLockType m_lockType = ltOptimistic;
    TCursorLocation m_cursorLocation = clUseClient;
    TCursorType m_cursorType = ctKeyset;
    int m_cacheSize = 1;
    int m_maxRecords = 0;
    bool m_prepared = false;
    bool m_enableBcd = true;
    TExecuteOptions m_executeOptions;
    bool m_filtered = false;
    TMarshalOption m_marshalOptions = moMarshalAll;
    bool m_paramCheck = true;
    bool m_cachedUpdates = false;
    bool m_autoCalcFields = true;
};
