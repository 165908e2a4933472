/*
 * Looks up one product by its code, which is bound as a parameter and not written into the SQL.
 * Preparing, executing and reading each throw with their own text, so a returned list always has
 * its five elements.
 */
#include "platform/lib/lib00210.h"

#include "platform/core/sysutils.h"
#include "platform/db/dbgeral.h"

#include <QSqlError>
#include <QSqlQuery>

namespace {

const char *const kProdutoSql = "SELECT NMPRODUTO, SGUNIDADE, CDPRODUTO, CDARVPROD, CDSUBGRPROD\n"
                                "FROM PRODUTO\n"
                                "WHERE CDARVPROD = :CDARVPROD";

} // namespace

namespace Lib00210 {

QStringList Dados_Produto(const QString &code)
{
    const QString wanted = code.trimmed();
    QSqlQuery q(dtmDBGeral->database());
    q.setForwardOnly(true);
    if (!q.prepare(QString::fromLatin1(kProdutoSql)))
        throw Exception(QStringLiteral("Dados do produto: a consulta não pôde ser preparada: %1")
                            .arg(q.lastError().text()));
    q.bindValue(QStringLiteral(":CDARVPROD"), wanted);
    if (!q.exec())
        throw Exception(
            QStringLiteral("Dados do produto: a consulta falhou: %1").arg(q.lastError().text()));
    if (!q.next()) {
        // next() gives false both when no row matches and when the read fails; only the error
        // tells the two apart.
        if (q.lastError().isValid())
            throw Exception(
                QStringLiteral("Dados do produto: a leitura falhou: %1").arg(q.lastError().text()));
        throw Exception(QStringLiteral("Produto \"%1\" não cadastrado.").arg(wanted));
    }
    QStringList data;
    // The columns of kProdutoSql stand in the order of TDadosProduto and must change together with
    // it: column 2, CDPRODUTO, is read as dpCodigo.
    for (int c = 0; c < 5; ++c)
        data.append(q.isNull(c) ? QStringLiteral("") : q.value(c).toString());
    q.finish();
    return data;
}

} // namespace Lib00210
