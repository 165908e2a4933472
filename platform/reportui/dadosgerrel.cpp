/*
 * Fills the list of definition files for the screen's report code and, on a button press, hands
 * the chosen file to rpddPadrao, which prints, previews or saves it. The designer calls back
 * through functions given to it in the constructor, so a derived screen's criteria are read when
 * an output is made. The way back takes a report file, reads its origin, checks that it belongs to
 * this screen, applies its criteria and picks its definition. FormCreate has to run before an
 * output, as it fills the list the output handlers read.
 */
#include "platform/reportui/dadosgerrel.h"

#include "platform/core/suiteconfig.h"
#include "platform/core/sysutils.h"
#include "platform/lib/consiste.h"
#include "platform/report/outputformat.h"
#include "platform/reportui/batchcriteria.h"
#include "platform/reportui/glyphs_p.h"
#include "platform/reportui/originreader.h"
#include "platform/vcl/interaction.h"
#include "platform/vcl/scriptedinteraction.h"
#include "ui_dadosgerrel.h"

#include <QDir>
#include <QFileInfo>
#include <QKeySequence>
#include <QShortcut>
#include <QStandardPaths>

namespace {

// The output buttons stand outside the Tab order; their keys press them, so the same
// handler runs with the same checks, and the button's hint names them.
void bindKeys(TSpeedButton *button, const QList<QKeySequence> &keys, QWidget *form)
{
    QStringList names;
    for (const QKeySequence &key : keys) {
        auto *shortcut = new QShortcut(key, form);
        // only while the focus is on this screen: other screens of the host have their own
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        QObject::connect(shortcut, &QShortcut::activated, button, &TSpeedButton::Click);
        names << key.toString(QKeySequence::NativeText);
    }
    // Reads the hint the form set, so it has to run after setupUi and once per button. A hint
    // "Preview" with two keys becomes "Preview (Ctrl+Shift+P, F5)"; a second call would add a
    // second pair of brackets.
    button->SetHint(
        QStringLiteral("%1 (%2)").arg(button->Hint(), names.join(QStringLiteral(", "))));
}

} // namespace

TfrmDadosGerRel::TfrmDadosGerRel(QWidget *parent)
    : TForm(parent), ui(std::make_unique<Ui::TfrmDadosGerRel>())
{
    ui->setupUi(this);
    // These members are plain aliases of the widgets setupUi made; the form owns the widgets
    // through Qt parentage, so nothing here deletes them.
    lblCodTela = ui->lblCodTela;
    panMenu = ui->panMenu;
    lblCodRel = ui->lblCodRel;
    grbDadosRel = ui->grbDadosRel;
    bvlSeparator = ui->bvlSeparator;
    panRelat = ui->panRelat;
    cbbReportNames = ui->cbbReportNames;
    sbtPrint = ui->sbtPrint;
    sbtPreview = ui->sbtPreview;
    sbtSalvarComo = ui->sbtSalvarComo;

    sbtPrint->setIcon(reportglyphs::print());
    sbtPreview->setIcon(reportglyphs::preview());
    sbtSalvarComo->setIcon(reportglyphs::saveAs());
    bindKeys(sbtPrint, {QKeySequence(Qt::CTRL | Qt::Key_P)}, this);
    bindKeys(sbtPreview, {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P), QKeySequence(Qt::Key_F5)},
             this);
    bindKeys(sbtSalvarComo, {QKeySequence(Qt::CTRL | Qt::Key_S)}, this);

    msgPadrao = new TMessages(this);
    msgPadrao->setObjectName(QStringLiteral("msgPadrao"));
    msgPadrao->LoadFrom(QStringLiteral(":/platform/reportui/messages_base.txt"));
    msgMensagens = new TMessages(this);
    msgMensagens->setObjectName(QStringLiteral("msgMensagens"));
    msgMensagens->LoadFrom(QStringLiteral(":/platform/reportui/messages_gerais.txt"));
    // The parent given here is also what the designer's screen() casts back to a widget, to place
    // its progress windows over this form.
    rpddPadrao = new TReportDesignerDialog(this);
    rpddPadrao->setObjectName(QStringLiteral("rpddPadrao"));
    // The lambdas hold a bare this, which is sound because the designer is a child of the form.
    // They also put off the virtual calls: made directly in this constructor, CriteriaSummary and
    // BatchCriteria would reach the base versions instead of a derived screen's.
    rpddPadrao->SetCriteriaProvider([this] { return CriteriaSummary(); });
    rpddPadrao->SetSaveFileAsker([this](const QString &title) { return askSaveFile(title); });
    rpddPadrao->SetCriteriaFileProvider([this] {
        const TBatchCriteria *criteria = BatchCriteria();
        return criteria ? CriteriaText(criteria->Read(this)) : QByteArray();
    });
}

// Defined here, where ui_dadosgerrel.h makes the Ui class complete; the header only declares it,
// and unique_ptr needs the full type to delete it.
TfrmDadosGerRel::~TfrmDadosGerRel() = default;

QString TfrmDadosGerRel::ReportFolder()
{
    return SuiteConfig::instance().pathValue(QStringLiteral("reports/folder"),
                                             QStringLiteral("reports"));
}

ReportCriteria TfrmDadosGerRel::CriteriaSummary()
{
    return {};
}

namespace {

QString &lastSaveFolder()
{
    // One value for the whole process, shared by the screens derived from this one and gone when
    // the program ends. Empty means that no save file has been chosen yet.
    static QString folder;
    return folder;
}

} // namespace

QString TfrmDadosGerRel::LastSaveFolder()
{
    if (lastSaveFolder().isEmpty())
        return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return lastSaveFolder();
}

QString TfrmDadosGerRel::ReportFileFolder()
{
    const QString folder = LastSaveFolder();
    // The remembered folder may have been removed or unmounted since the last save, so it is
    // checked again at each call.
    return QDir(folder).exists() ? folder : QDir::homePath();
}

std::optional<QString> TfrmDadosGerRel::askSaveFile(const QString &title)
{
    // The suggested name ends in .pdf, but the name that comes back decides the format later, when
    // the designer looks at the file.
    const auto target = vcl::interaction().askSaveFileName(
        msgMensagens->Msg(QStringLiteral("Salvar_Caption")),
        QDir(LastSaveFolder()).filePath(title + QStringLiteral(".pdf")),
        OutputFormats::saveFilters());
    // The folder is remembered as soon as a file is chosen, before anything is written, so a save
    // that then fails still moves the starting folder. Choosing /data/out/sales.pdf leaves
    // /data/out; a cancel leaves the old value.
    if (target)
        lastSaveFolder() = QFileInfo(*target).absolutePath();
    return target;
}

const TBatchCriteria *TfrmDadosGerRel::BatchCriteria() const
{
    return nullptr;
}

bool TfrmDadosGerRel::RepeatReportFromFile()
{
    std::optional<QString> file;
    ReportOrigin origin;
    try {
        file = vcl::interaction().askOpenFileName(QStringLiteral("Repetir relatório de um arquivo"),
                                                  ReportFileFolder(), reportOriginFilters());
        // A cancel ends quietly, while a file that cannot be read is told below.
        if (!file)
            return false;
        origin = readReportOrigin(*file);
    } catch (const Exception &e) {
        vcl::interaction().showError(e.Message());
        return false;
    }
    return RepeatReport(origin, *file);
}

namespace {

// The screen's criteria are set as an unattended run sets them, the pickers answered by a
// script; the user's own dialogs come back afterwards, whatever happens.
class ScriptedPicks
{
public:
    // m_script is declared before m_previous and so is set first; the new object is then handed to
    // setInteraction, which owns it from there on. m_script stays a borrowed pointer, good while
    // the script is the installed interaction.
    ScriptedPicks()
        : m_script(new vcl::ScriptedInteraction),
          m_previous(vcl::setInteraction(std::unique_ptr<vcl::Interaction>(m_script)))
    {
    }
    ~ScriptedPicks() { vcl::setInteraction(std::move(m_previous)); }
    ScriptedPicks(const ScriptedPicks &) = delete;
    ScriptedPicks &operator=(const ScriptedPicks &) = delete;

    vcl::ScriptedInteraction &script() { return *m_script; }

private:
    vcl::ScriptedInteraction *m_script;
    std::unique_ptr<vcl::Interaction> m_previous;
};

// Brings what Read returns into the form Apply takes, so the screen's present state can be merged
// with a file's values and also put back.
TCriteriaValues valuesOf(const TCriteria &criteria)
{
    TCriteriaValues values;
    for (const auto &[key, value] : criteria)
        values.insert(key, CriteriaValueOf(value));
    return values;
}

} // namespace

// Needs a screen whose BatchCriteria is not null. While picks lives, messages the screen shows go
// to the script, so their texts are collected here as the reason for the failure. The user's
// dialogs are back by the time the caller shows that reason.
QString TfrmDadosGerRel::applyCriteria(const TCriteriaValues &criteria)
{
    ScriptedPicks picks;
    QString failure;
    try {
        BatchCriteria()->Apply(this, criteria);
    } catch (const ECriteria &e) {
        failure = QStringLiteral("\"%1\": %2")
                      .arg(e.Key(), e.Message().isEmpty() ? picks.script().errorTexts().join(' ')
                                                          : e.Message());
    } catch (const EAbort &) {
        failure = picks.script().errorTexts().join(' ');
    }
    // A control may report an error through a dialog and carry on without raising; the recorded
    // errors turn that into a failure too.
    if (failure.isEmpty() && !picks.script().errors.isEmpty())
        failure = picks.script().errorTexts().join(' ');
    return failure;
}

bool TfrmDadosGerRel::RepeatReport(const ReportOrigin &origin, const QString &file)
{
    const TBatchCriteria *criteria = BatchCriteria();
    const QString screen = lblCodTela->Caption();
    // Gives back false so that a check can tell the reason and leave in one statement.
    const auto refuse = [&file](const QString &why) {
        vcl::interaction().showError(QStringLiteral("%1: %2").arg(file, why));
        return false;
    };
    if (!criteria)
        return refuse(QStringLiteral("a tela %1 não toma critérios de um arquivo").arg(screen));
    // The screen code has to match, ignoring case. The report code is compared only when the file
    // carries one; compare gives 0 for equal, so a nonzero result there means another report.
    if (origin.module.compare(screen, Qt::CaseInsensitive) != 0 ||
        (!origin.report.isEmpty() && origin.report.compare(ReportCode(), Qt::CaseInsensitive)))
        return refuse(QStringLiteral("os critérios são da tela %1 (relatório %2), não de %3")
                          .arg(origin.module, origin.report, screen));
    TCriteriaValues wanted;
    try {
        // read as strictly as a criteria file, and named as the attachment it came in
        const TCriteriaText text =
            TCriteriaText::FromText(QStringLiteral("criterios.json"), origin.criteria)
                .WithoutPlaces();
        wanted = text.Values();
        // Checked before any control is touched. The inner try stands where text is still in
        // scope, since text turns the failing key into a message about its place in the file.
        try {
            criteria->Check(wanted);
        } catch (const ECriteria &e) {
            return refuse(text.Fault(e.Key(), e.Message()));
        }
    } catch (const Exception &e) {
        return refuse(e.Message());
    }

    // keys a file leaves out keep what the screen holds
    const TCriteriaValues before = valuesOf(criteria->Read(this));
    // Starts from the screen's values and lets the file's win: a screen with A=1, B=2 and a file
    // with B=5 give A=1, B=5. The untouched copy in before is what a failed apply goes back to.
    TCriteriaValues merged = before;
    for (auto it = wanted.begin(); it != wanted.end(); ++it)
        merged.insert(it.key(), it.value());
    if (const QString failure = applyCriteria(merged); !failure.isEmpty()) {
        // the screen goes back to the choices the user had made
        applyCriteria(before);
        return refuse(failure);
    }
    // Only file names are compared, because the origin carries the name without its folder;
    // MakeRequest writes it that way. The match is case sensitive.
    for (int i = 0; i < cbbReportNames->count(); ++i)
        if (QFileInfo(cbbReportNames->itemData(i).toString()).fileName() == origin.definition) {
            cbbReportNames->SetItemIndex(i);
            return true;
        }
    // the choices are set all the same; only the layout differs
    refuse(QStringLiteral("os critérios estão na tela; a definição %1 com que o relatório foi "
                          "emitido não está mais na pasta de relatórios, fica \"%2\"")
               .arg(origin.definition, cbbReportNames->currentText()));
    return true;
}

QString TfrmDadosGerRel::ChosenDefinition() const
{
    return cbbReportNames->currentData().toString();
}

void TfrmDadosGerRel::FormCreate(TObject *)
{
    // Cleared first, so that running this again does not list the definitions twice.
    cbbReportNames->clear();
    const QDir dir(QDir(ReportFolder()).filePath(ReportCode()));
    const QFileInfoList files =
        dir.entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    // The title is what the user sees, and the full path goes along as item data; ChosenDefinition
    // and RepeatReport work from that data.
    for (const QFileInfo &f : files)
        cbbReportNames->addItem(ReportDefinition::titleOf(f.absoluteFilePath()),
                                f.absoluteFilePath());
    if (cbbReportNames->count() > 0)
        cbbReportNames->setCurrentIndex(0);
    // Without a repeat function the preview's canRepeatFromFile answers false, so a screen that
    // cannot take criteria back does not offer it.
    if (BatchCriteria())
        rpddPadrao->SetRepeatFromFile([this] { RepeatReportFromFile(); });
}

void TfrmDadosGerRel::FormClose(TObject *, TCloseAction &Action)
{
    // The form is freed after closing, so a pointer kept to it must not be used after that.
    Action = TCloseAction::caFree;
}

void TfrmDadosGerRel::FormDestroy(TObject *) {}

QString TfrmDadosGerRel::definitionOrFail()
{
    const QString file = ChosenDefinition();
    // The disk is looked at again because the file may have gone since FormCreate listed it. The
    // error raises, so the handlers below stop before the designer is given a file.
    if (file.isEmpty() || !QFileInfo::exists(file))
        Consiste::MensErro(
            Consiste::Format(msgPadrao->Msg(QStringLiteral("Arq_Rel_Err")),
                             {ReportCode(), QDir::toNativeSeparators(ReportFolder())}),
            true);
    rpddPadrao->SetReportCodes(ReportCode(), lblCodTela->Caption());
    return file;
}

void TfrmDadosGerRel::sbtPrintClick(TObject *)
{
    rpddPadrao->SetReportFile(definitionOrFail());
    rpddPadrao->Print();
}

void TfrmDadosGerRel::sbtPreviewClick(TObject *)
{
    rpddPadrao->SetReportFile(definitionOrFail());
    rpddPadrao->Preview();
}

void TfrmDadosGerRel::sbtSalvarComoClick(TObject *)
{
    // Checked before the questions, so the user does not type a title and pick a file for a
    // definition that is missing.
    const QString file = definitionOrFail();
    const auto title = vcl::interaction().askText(msgPadrao->Msg(QStringLiteral("NovoCaption")),
                                                  msgPadrao->Msg(QStringLiteral("NovoPrompt")),
                                                  cbbReportNames->currentText());
    if (!title)
        return;
    const auto target = askSaveFile(*title);
    if (!target)
        return;
    // The designer loads from the file set last, so this has to come before SaveAs. The title
    // typed above replaces the definition's own in the output and also suggested the file name.
    rpddPadrao->SetReportFile(file);
    rpddPadrao->SaveAs(*target, *title);
}
