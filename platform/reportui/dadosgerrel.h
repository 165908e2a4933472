#pragma once

#include "platform/lib/messages.h"
#include "platform/report/reportorigin.h"
#include "platform/reportui/batchcriteria.h"
#include "platform/reportui/reportdesigner.h"
#include "platform/reportui/reportui_global.h"
#include "platform/vcl/controls.h"
#include "platform/vcl/forms.h"

#include <memory>
#include <optional>

namespace Ui {
class TfrmDadosGerRel;
}
class TBatchCriteria;

// The suite's base report-parameter screen: the report code, the definitions of that
// code in the report folder, and Print, Preview and Save-as through rpddPadrao.
class SUITE_REPORTUI_EXPORT TfrmDadosGerRel : public TForm
{
    Q_OBJECT

public:
    explicit TfrmDadosGerRel(QWidget *parent = nullptr);
    ~TfrmDadosGerRel() override;

    TLabel *lblCodTela;
    TPanel *panMenu;
    TLabel *lblCodRel;
    TGroupBox *grbDadosRel;
    TBevel *bvlSeparator;
    TPanel *panRelat;
    TComboBox *cbbReportNames;
    TSpeedButton *sbtPrint;
    TSpeedButton *sbtPreview;
    TSpeedButton *sbtSalvarComo;
    TMessages *msgPadrao;
    TMessages *msgMensagens;
    TReportDesignerDialog *rpddPadrao;

    QString ReportCode() const { return lblCodRel->Caption(); }
    // The folder that holds a folder of definitions per report code.
    static QString ReportFolder();
    // The definition file chosen in cbbReportNames, empty when there is none.
    QString ChosenDefinition() const;

    // The screen's choices in words, printed on a report's first page: a derived screen
    // tells its own criteria; the base screen has none.
    virtual ReportCriteria CriteriaSummary();
    // The folder Save-as starts in: the last one saved to in this session.
    static QString LastSaveFolder();
    // The folder a report file to run again is looked for in: that one, else the home folder.
    static QString ReportFileFolder();
    // The screen's choices in the terms of a criteria file of unattended runs, null for a
    // screen without them: what its PDF and XLSX reports carry and take back.
    virtual const TBatchCriteria *BatchCriteria() const;

    // "Repetir relatório de um arquivo…": asks for a PDF or XLSX report and sets the screen
    // from it (RepeatReport). False when the user cancelled or the file was refused (told).
    bool RepeatReportFromFile();
    // Sets the controls from the criteria a report file carries, as an unattended run does,
    // and chooses its definition. A file of another screen, or a code that its lookup no
    // longer has, is told and leaves the screen as it was.
    bool RepeatReport(const ReportOrigin &origin, const QString &file);

public Q_SLOTS:
    void FormCreate(TObject *Sender);
    void FormClose(TObject *Sender, TCloseAction &Action);
    void FormDestroy(TObject *Sender);
    void sbtPrintClick(TObject *Sender);
    void sbtPreviewClick(TObject *Sender);
    void sbtSalvarComoClick(TObject *Sender);

private:
    // The chosen definition's file; shows "Arq_Rel_Err" and raises when it is missing.
    QString definitionOrFail();
    // Asks for the file to save to, offering PDF, CSV and XLSX.
    std::optional<QString> askSaveFile(const QString &title);
    // Sets the controls from a whole criteria object; the failure's text, empty on success.
    QString applyCriteria(const TCriteriaValues &criteria);

    std::unique_ptr<Ui::TfrmDadosGerRel> ui;
};
