/*
 * A button that opens a search over the rows of its data source and moves the dataset to the row
 * picked. A click runs Pesquisar(), which fires OnBeforePesq, opens the dataset if needed,
 * describes the search to vcl::interaction(), positions the dataset and fires OnAfterPesq. The
 * associated edit only supplies the key at which the search starts.
 */
#include "platform/lib/btnpesquisa.h"

#include "platform/core/sysutils.h"
#include "platform/core/textfold.h"
#include "platform/db/datasource.h"
#include "platform/lib/buttonflat.h"
#include "platform/lib/consiste.h"
#include "platform/vcl/forms.h"
#include "platform/vcl/interaction.h"

TBtnPesquisa::TBtnPesquisa(QWidget *parent) : TSpeedButton(parent)
{
    setIconSize(QSize(16, 16));
    connect(this, &QToolButton::clicked, this, [this] {
        if (isEnabled())
            vcl::runGuarded([this] { Pesquisar(); });
    });
}

// Resolved on first use from the "Associate" property and then remembered. No name means no edit
// and gives nullptr; a name that the form lacks throws.
TEdit *TBtnPesquisa::Associate() const
{
    if (m_associate)
        return m_associate;
    const QString name = property("Associate").toString();
    if (name.isEmpty())
        return nullptr;
    // The form that owns both: the outermost form, so a derived screen's edits are found.
    QWidget *form = nullptr;
    for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (qobject_cast<TForm *>(w))
            form = w;
    if (!form)
        form = window();
    m_associate = form->findChild<TEdit *>(name);
    if (!m_associate)
        throw Exception(
            QStringLiteral("The lookup button %1 names the edit %2, which its form lacks")
                .arg(objectName(), name));
    return m_associate;
}

void TBtnPesquisa::SetAssociate(TEdit *edit)
{
    m_associate = edit;
    // Kept in step with the pointer: after SetAssociate(nullptr) the name is empty too, so
    // Associate() does not find the former edit again.
    setProperty("Associate", edit ? edit->objectName() : QString());
}

TDataSource *TBtnPesquisa::DataSource() const
{
    return m_dataSource;
}

void TBtnPesquisa::SetDataSource(TDataSource *dataSource)
{
    m_dataSource = dataSource;
}

void TBtnPesquisa::SetGlyph(const QPixmap &glyph)
{
    m_glyph = glyph;
    setIcon(vcl::twoStateGlyph(glyph));
}

TDataSet *TBtnPesquisa::dataSet() const
{
    if (!m_dataSource)
        throw Exception(
            QStringLiteral("The lookup button %1 has no data source").arg(objectName()));
    TDataSet *data = m_dataSource->DataSet();
    if (!data)
        throw Exception(QStringLiteral("The data source %1 of the lookup button %2 has no dataset")
                            .arg(m_dataSource->objectName(), objectName()));
    return data;
}

// Row 0 is also the answer when there is no edit, no typed text or no match. Uses m_dataSource
// unchecked, so dataSet() must have passed first, as in Pesquisar().
int TBtnPesquisa::startRow(TDataSet *data) const
{
    TEdit *edit = m_pesqChave ? Associate() : nullptr;
    const TField *key = m_dataSource->fieldAt(0);
    if (!edit || !key || Consiste::EmptyString(edit->Text()))
        return 0;
    const QString typed = edit->Text().trimmed();
    // Only as far as the row: the rest of a long lookup is read when it is looked at.
    for (int row = 0;; ++row) {
        if (row >= data->fetchedCount()) {
            if (!data->canFetchMore())
                break;
            // Read in blocks as the search advances; a key that matches nothing makes it read the
            // lookup to its end.
            data->fetchMore(TDataSource::kFetchRows * 16);
        }
        // Spaces at the ends and case are ignored: a typed "ab1" finds "AB1 ".
        if (key->textAt(row).trimmed().compare(typed, Qt::CaseInsensitive) == 0)
            return row;
    }
    return 0;
}

// True only when a row was picked. A veto, an empty dataset or a cancelled search gives false, and
// OnAfterPesq does not fire.
bool TBtnPesquisa::Pesquisar()
{
    bool proceed = true;
    OnBeforePesq.fire(vcl::Origin::Code, this, proceed);
    if (!proceed)
        return false;

    // Looked up after OnBeforePesq, so a data source set by a handler is the one used.
    TDataSet *data = dataSet();
    if (!data->Active())
        data->Open();
    if (data->IsEmpty()) {
        if (!m_emptyError.isEmpty())
            vcl::interaction().showError(m_emptyError);
        return false;
    }

    vcl::Interaction::SearchRequest request;
    request.title = m_title;
    request.model = m_dataSource;
    for (int c = 0; c < m_dataSource->columnCount(); ++c) {
        const TField *field = m_dataSource->fieldAt(c);
        request.columnFields.append(field->FieldName());
        request.columnWidths.append(field->DisplayWidth());
    }
    // The same column that startRow() compares with the edit's text.
    request.keyColumn = 0;
    request.startRow = startRow(data);
    QList<const TField *> shown;
    for (int c = 0; c < m_dataSource->columnCount(); ++c)
        shown.append(m_dataSource->fieldAt(c));
    // A row matches when any column contains the needle. String fields are searched in their UTF-8
    // form directly; others are first turned into text. The list is captured by value, but its
    // field pointers must stay valid during the search.
    request.rowMatches = [shown](int row, QByteArrayView needle) {
        for (const TField *f : shown)
            if (f && (f->DataType() == TFieldType::ftString
                          ? textfold::contains(f->utf8At(row), needle)
                          : textfold::contains(f->textAt(row).toUtf8(), needle)))
                return true;
        return false;
    };
    const std::optional<int> row = vcl::interaction().searchRow(request);
    if (!row)
        return false;
    // Rows count from 0 and records from 1: row 4 is record 5. Done before OnAfterPesq, so
    // handlers find the dataset on the picked record.
    data->SetRecNo(*row + 1);
    OnAfterPesq.fire(vcl::Origin::Code, this);
    return true;
}
