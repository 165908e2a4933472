// The screen's choices read from and written to a criteria file. Applying goes through the
// screen's own reactions (radios, pickers, the checks run on leaving an edit), so a batch
// run ends in the very state the same choices made by hand leave.
#include "report/criteriafile.h"

#include "platform/db/adoibquery.h"
#include "platform/lib/consiste.h"
#include "platform/lib/pesqlista.h"
#include "platform/lib/tabvalid.h"
#include "platform/vcl/scriptedinteraction.h"
#include "screen/relacfornaf.h"

#include <QDate>
#include <QJsonArray>
#include <QSet>

namespace {

// These spellings are the file format itself: Read writes them, Check accepts them and Apply looks
// them up. Renaming one makes criteria files already written fail as having an unknown key.
const QString kGrouping = QStringLiteral("grouping");
const QString kGenerationFrom = QStringLiteral("generationFrom");
const QString kGenerationTo = QStringLiteral("generationTo");
const QString kCoincide = QStringLiteral("coincide");
const QString kConclusionFrom = QStringLiteral("conclusionFrom");
const QString kConclusionTo = QStringLiteral("conclusionTo");
const QString kSituations = QStringLiteral("situations");
const QString kSendingTypes = QStringLiteral("sendingTypes");
const QString kProductFrom = QStringLiteral("productFrom");
const QString kProductTo = QStringLiteral("productTo");
const QString kAll = QStringLiteral("all");

// Ties a caption to a pointer to member, so one table serves whichever screen is passed in, and
// reading, checking and ticking all follow it.
struct Box
{
    // UTF-8 bytes, to be decoded with fromUtf8: "Em análise" would not match otherwise.
    const char *caption;
    TCheckBox *TfrmRelacFornAF::*box;
};

// The AF boxes in the screen's order, under their captions.
const Box situationBoxes[] = {
    {"Baixa Parcial", &TfrmRelacFornAF::chbParcial},
    {"Baixa Total", &TfrmRelacFornAF::chbTotal},
    {"Baixa Manual", &TfrmRelacFornAF::chbManual},
    {"Em Aberto", &TfrmRelacFornAF::chbEmAberto},
    {"Encerrada", &TfrmRelacFornAF::chbEncerrada},
    {"Cancelada", &TfrmRelacFornAF::chbCancelada},
    {"Em análise", &TfrmRelacFornAF::chbAnalise},
    {"Aguardando EDI", &TfrmRelacFornAF::chbAguaEdi},
};
const Box sendingBoxes[] = {
    {"Normal", &TfrmRelacFornAF::chbNormal},
    {"EDI", &TfrmRelacFornAF::chbEdi},
    {"Não envia AF", &TfrmRelacFornAF::chbNEnviaAF},
};

// Taking the array by reference lets N be deduced, so a box added to a table is covered without a
// count to keep in step.
template <size_t N> QStringList captionsOf(const Box (&boxes)[N])
{
    QStringList names;
    for (const Box &b : boxes)
        names << QString::fromUtf8(b.caption);
    return names;
}

// Builds the list of accepted words for an error message: Normal and EDI become "Normal", "EDI".
QString quoted(const QStringList &words)
{
    QStringList q;
    for (const QString &w : words)
        q << QLatin1Char('"') + w + QLatin1Char('"');
    return q.join(QStringLiteral(", "));
}

// A date as the criteria file may give it: dd/mm/yyyy or yyyy-mm-dd; empty for no date.
std::optional<QDate> dateOf(const QString &text)
{
    // A null QDate inside a filled optional means that no date was given, while nullopt means the
    // text is no date. So "" is accepted and "31/02/2024" is not.
    if (text.isEmpty())
        return QDate();
    QDate d = QDate::fromString(text, QStringLiteral("dd/MM/yyyy"));
    if (!d.isValid())
        d = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (!d.isValid())
        return std::nullopt;
    return d;
}

// What an edit holds, as the file writes it: nothing typed is an empty text.
QString typed(const TEdit *edit)
{
    return Consiste::EmptyString(edit->Text()) ? QString() : edit->Text().trimmed();
}

// "T" is how the screen's list says that nothing is narrowed; the file says "all" instead. Other
// contents become an array of separate codes.
QJsonValue listValue(const QString &list)
{
    if (list == QLatin1String("T"))
        return kAll;
    return QJsonArray::fromStringList(Pesqlista::splitCodes(list));
}

// The captions come out in table order. With no box ticked the array is empty, which applyBoxes
// turns back into no box ticked.
template <size_t N> QJsonValue boxesValue(const TfrmRelacFornAF *s, const Box (&boxes)[N])
{
    QJsonArray ticked;
    for (const Box &b : boxes)
        if ((s->*b.box)->Checked())
            ticked.append(QString::fromUtf8(b.caption));
    return ticked;
}

// Looks at the stored type, not at whether the value converts: a number 12 would convert to "12"
// but is refused as a text.
bool isText(const QVariant &value)
{
    return value.typeId() == QMetaType::QString;
}

// A list all of texts, as the criteria file's reader gives it; another list is a QVariantList.
bool isTextList(const QVariant &value)
{
    return value.typeId() == QMetaType::QStringList;
}

// The shape is checked before the words, so that each mistake gets its own message. Letter case is
// ignored here just as in applyBoxes, so a word that passes finds its box there: "edi" ticks
// "EDI". An empty list of texts passes and means no box.
template <size_t N>
void checkBoxes(const QString &key, const QVariant &value, const Box (&boxes)[N])
{
    const QStringList names = captionsOf(boxes);
    if (value.typeId() == QMetaType::QVariantList)
        throw ECriteria(
            key, QStringLiteral("um valor que não é texto não é nenhum de %1").arg(quoted(names)));
    if (!isTextList(value))
        throw ECriteria(key,
                        QStringLiteral("deve ser uma lista com alguns de %1").arg(quoted(names)));
    const QStringList given = value.toStringList();
    for (const QString &v : given) {
        bool known = false;
        for (const QString &n : names)
            known = known || n.compare(v, Qt::CaseInsensitive) == 0;
        if (!known)
            throw ECriteria(key, QStringLiteral("\"%1\" não é nenhum de %2").arg(v, quoted(names)));
    }
}

// Sets each box of the table on or off, so a box the list leaves out is unticked, whatever it was
// before. A missing key arrives as an invalid QVariant, whose string list is empty, and so unticks
// them all.
template <size_t N>
void applyBoxes(TfrmRelacFornAF *s, const QVariant &value, const Box (&boxes)[N])
{
    const QStringList wanted = value.toStringList();
    for (const Box &b : boxes) {
        bool on = false;
        for (const QString &v : wanted)
            on = on || QString::fromUtf8(b.caption).compare(v, Qt::CaseInsensitive) == 0;
        (s->*b.box)->SetChecked(on);
    }
}

void checkText(const QString &key, const QVariant &value, const char *what)
{
    if (!isText(value))
        throw ECriteria(
            key,
            QStringLiteral("deve ser um texto: %1, ou \"\" para nenhum").arg(QLatin1String(what)));
}

// Forgets what a picker hook and its answers were set to, however the pick ends.
struct PickScript
{
    vcl::ScriptedInteraction &script;
    explicit PickScript(vcl::ScriptedInteraction &s) : script(s)
    {
        script.recordOfferedKeys = false;
    }
    // Being a destructor, it also runs when the pick ends in an exception. The onPick hook refers
    // to a local variable of applyList and must not stay set once that function is left.
    ~PickScript()
    {
        script.recordOfferedKeys = true;
        script.onPick = nullptr;
        script.onUnknownKeys = nullptr;
        script.pickAnswers.clear();
    }
};

// The cast is made on the address, so another kind of interaction gives null and then this
// message, instead of a bad_cast. Only a scripted interaction can be handed its answers
// beforehand.
vcl::ScriptedInteraction &scriptedInteraction()
{
    auto *script = dynamic_cast<vcl::ScriptedInteraction *>(&vcl::interaction());
    if (!script)
        throw Exception(
            QStringLiteral("Os critérios só são aplicados sob a interação roteirizada"));
    return *script;
}

} // namespace

// One list criterion of the screen, described by pointers to members so that applyList can treat
// all of them alike.
struct TCriteriaFile::ListCriterion
{
    QString key;
    QString noun; // what the codes are, for messages
    // Holds "T" for all, or the picked codes in the form that splitCodes takes apart.
    QString TfrmRelacFornAF::*list;
    TRadioButton *TfrmRelacFornAF::*all;
    TRadioButton *TfrmRelacFornAF::*pick;
    // Passed to the search handler as its sender, as a click on it would.
    TButtonFlat *TfrmRelacFornAF::*button;
    void (TfrmRelacFornAF::*search)(TObject *);
};

const std::vector<TCriteriaFile::ListCriterion> &TCriteriaFile::lists()
{
    using S = TfrmRelacFornAF;
    // Built on the first call and kept, so references to its entries stay good. For the subgroups
    // the "all" side is rbtNConsid, the same radio the report query reads for P_NACCONSIDERA.
    static const std::vector<ListCriterion> criteria = {
        {"regions", "região", &S::stListaRegiao, &S::rbtTodosRegiao, &S::rbtListaRegiao,
         &S::sbtRegiao, &S::sbtRegiaoClick},
        {"branches", "filial", &S::stListaFilial, &S::rbtTodosFilial, &S::rbtListaFilial,
         &S::sbtPesqFilial, &S::sbtPesqFilialClick},
        {"buyers", "comprador", &S::stListaComprador, &S::rbtTodosComprador, &S::rbtListaComprador,
         &S::sbtComprador, &S::sbtCompradorClick},
        {"suppliers", "fornecedor", &S::stListaFornecedor, &S::rbtTodosFornecedor,
         &S::rbtListaFornecedor, &S::sbtPesqFornecedor, &S::sbtPesqFornecedorClick},
        {"subgroups", "sub-grupo", &S::stListaSubGrupo, &S::rbtNConsid, &S::rbtLSubGrup,
         &S::sbtSubGrupo, &S::sbtSubGrupoClick},
        {"assessments", "apuração", &S::stListaApuracao, &S::rbtTodasApur, &S::rbtListaApur,
         &S::sbtApuracao, &S::sbtApuracaoClick},
    };
    return criteria;
}

const TCriteriaFile &TCriteriaFile::instance()
{
    static const TCriteriaFile criteria;
    return criteria;
}

// qobject_cast gives null for a screen of another class and for a null pointer, so both end in the
// exception and callers need no test of their own.
TfrmRelacFornAF *TCriteriaFile::screenOf(TfrmDadosGerRel *screen)
{
    auto *s = qobject_cast<TfrmRelacFornAF *>(screen);
    if (!s)
        throw Exception(
            QStringLiteral("Os critérios de QPA31400 valem só para a sua própria tela"));
    return s;
}

// Changes nothing on the screen. Apply calls it as well, to learn what a locked criterion holds.
TCriteria TCriteriaFile::Read(TfrmDadosGerRel *screen) const
{
    const TfrmRelacFornAF *s = screenOf(screen);
    TCriteria c;
    c.append({kGrouping, typed(s->medAgrupFilial)});
    for (const ListCriterion &l : lists())
        c.append({l.key, listValue(s->*l.list)});
    c.append({kGenerationFrom, typed(s->depDtGerIni)});
    c.append({kGenerationTo, typed(s->depDtGerFin)});
    c.append({kCoincide, s->chbCoincPer->Checked()});
    c.append({kConclusionFrom, typed(s->depDtConcIni)});
    c.append({kConclusionTo, typed(s->depDtConcFin)});
    c.append({kSituations, boxesValue(s, situationBoxes)});
    c.append({kSendingTypes, boxesValue(s, sendingBoxes)});
    c.append({kProductFrom, typed(s->medProdutoInicial)});
    c.append({kProductTo, typed(s->medProdutoFinal)});
    return c;
}

// Works on the values alone, without a screen, so a malformed file is refused before Apply changes
// anything. A missing key is no error here. Whether a code exists needs the screen's lookups, and
// is found out in Apply.
void TCriteriaFile::Check(const TCriteriaValues &criteria) const
{
    // List keys come from lists(), so a new list criterion is accepted by itself; a new key of
    // another kind must be added here by hand, or files using it are refused.
    QStringList keys{kGrouping};
    for (const ListCriterion &l : lists())
        keys << l.key;
    keys << kGenerationFrom << kGenerationTo << kCoincide << kConclusionFrom << kConclusionTo
         << kSituations << kSendingTypes << kProductFrom << kProductTo;
    for (auto it = criteria.begin(); it != criteria.end(); ++it)
        if (!keys.contains(it.key()))
            throw ECriteria(
                it.key(), QStringLiteral("chave desconhecida; as chaves são %1").arg(quoted(keys)));

    if (criteria.contains(kGrouping))
        checkText(kGrouping, criteria.value(kGrouping), "o código de um agrupamento de filial");
    for (const ListCriterion &l : lists()) {
        if (!criteria.contains(l.key))
            continue;
        const QVariant v = criteria.value(l.key);
        const QString form =
            QStringLiteral("deve ser \"all\" ou uma lista de códigos de %1").arg(l.noun);
        // Letter case counts: "All" is a text but not the word expected, so it falls through to
        // the error that states the accepted forms. applyList relies on this and takes a text to
        // mean all.
        if (isText(v) && v.toString() == kAll)
            continue;
        const QString each = form + QStringLiteral(", cada um um texto não vazio");
        // A list holding something other than texts has the right outer form, so the message
        // stresses what each entry must be.
        if (v.typeId() == QMetaType::QVariantList)
            throw ECriteria(l.key, each);
        if (!isTextList(v))
            throw ECriteria(l.key, form);
        // Read in place: a loop over a copy would copy every code first.
        const QStringList codes = v.toStringList();
        // Only a view is trimmed: a code of blanks is refused, while a code with blanks around it
        // goes on unchanged.
        for (const QString &code : codes)
            if (QStringView(code).trimmed().isEmpty())
                throw ECriteria(l.key, each);
    }
    for (const QString &key : {kGenerationFrom, kGenerationTo, kConclusionFrom, kConclusionTo}) {
        if (!criteria.contains(key))
            continue;
        const QVariant v = criteria.value(key);
        checkText(key, v, "uma data dd/mm/aaaa ou aaaa-mm-dd");
        const std::optional<QDate> date = dateOf(v.toString());
        if (!date)
            throw ECriteria(key, QStringLiteral("\"%1\" não é uma data (dd/mm/aaaa ou aaaa-mm-dd)")
                                     .arg(v.toString()));
        // The limits are those of the screen's own date edit, so the range accepted here follows
        // it.
        const QDate first = TDateEditPlus::MinimumDate();
        const QDate last = TDateEditPlus::MaximumDate();
        // An empty date passed dateOf as a null QDate and has no range to meet, hence the isValid
        // test. Both limits are themselves accepted.
        if (date->isValid() && (*date < first || *date > last))
            throw ECriteria(
                key, QStringLiteral("\"%1\" está fora das datas que a tela aceita, de %2 a %3")
                         .arg(v.toString(), first.toString(QStringLiteral("dd/MM/yyyy")),
                              last.toString(QStringLiteral("dd/MM/yyyy"))));
    }
    // Only a real boolean passes. Apply reads it with toBool, which would also convert a number or
    // a text without complaint.
    if (criteria.contains(kCoincide) && criteria.value(kCoincide).typeId() != QMetaType::Bool)
        throw ECriteria(kCoincide, QStringLiteral("deve ser true ou false"));
    if (criteria.contains(kSituations))
        checkBoxes(kSituations, criteria.value(kSituations), situationBoxes);
    if (criteria.contains(kSendingTypes))
        checkBoxes(kSendingTypes, criteria.value(kSendingTypes), sendingBoxes);
    // Only the type is checked here; Apply looks the product up in the screen's data.
    for (const QString &key : {kProductFrom, kProductTo})
        if (criteria.contains(key))
            checkText(key, criteria.value(key), "o código de um produto");
}

namespace {

// Runs what leaving an edit runs; the screen's refusal of the value is the entry's fault.
template <class Fn> void leaving(const QString &key, Fn fn)
{
    try {
        fn();
    } catch (const EAbort &) {
        // EAbort stands for a refusal by the screen, so the error names the key and leaves its own
        // text empty. Other exceptions pass through unchanged.
        throw ECriteria(key, QString());
    }
}

// Both accepted forms end up in the one the edit shows: "2024-03-05" is set as 05/03/2024. An
// empty text clears the edit, which keeps no date from an earlier state.
void setDate(TDateEditPlus *edit, const QString &text)
{
    const std::optional<QDate> d = dateOf(text);
    edit->SetText(d && d->isValid() ? d->toString(QStringLiteral("dd/MM/yyyy")) : QString());
}

} // namespace

// Takes the steps a user would: choose the radio, press the search button, pick the rows. The
// picker's answer is queued before the handler runs, since the pick happens inside that call.
void TCriteriaFile::applyList(TfrmRelacFornAF *s, const ListCriterion &c, const QVariant &value,
                              const QVariant &current)
{
    // The criterion counts as fixed only when both radios are disabled.
    if (!(s->*c.pick)->isEnabled() && !(s->*c.all)->isEnabled()) {
        // the per-branch mode fixes the criterion; only its fixed value is accepted
        if (value != current)
            throw ECriteria(c.key, QStringLiteral("é fixado pelo modo por filial do usuário"));
        return;
    }
    // Check let no text but "all" through, so the words need not be compared again.
    if (isText(value)) {
        (s->*c.all)->SetChecked(true);
        return;
    }
    // "Lista" afresh, so nothing picked before carries over
    if ((s->*c.pick)->Checked())
        (s->*c.all)->SetChecked(true);
    (s->*c.pick)->SetChecked(true);
    // A list of every code costs about what "all" costs: the codes go to the picker as they
    // are, which finds each in one pass over its rows (repeated codes pick one row).
    const QStringList codes = value.toStringList();
    if (codes.isEmpty())
        return; // "Lista" with nothing picked: the screen's check tells

    // Asked for only when there are codes to pick; "all" and an empty list are applied without a
    // scripted interaction.
    vcl::ScriptedInteraction &script = scriptedInteraction();
    // Must be a named variable: a temporary would be destroyed at once and undo the set-up before
    // the search.
    const PickScript reset(script);
    script.pickAnswers.clear();
    // The whole list is one entry in the queue, answering one pick with several codes.
    script.pickAnswers.enqueue(codes);
    // Tells a pick that took place from a search handler that returned without opening the picker;
    // the latter would otherwise pass for success with nothing picked.
    bool offered = false;
    script.onPick = [&offered](const vcl::ScriptedInteraction::Pick &) { offered = true; };
    // Names each unknown code once, in the order given: 7, 9, 7 is reported as "7, 9". The set
    // keeps the test for repeats quick on long lists. The exception leaves through the search
    // handler.
    script.onUnknownKeys = [&c](const QStringList &unknown) {
        QStringList once;
        QSet<QString> seen;
        for (const QString &code : unknown)
            if (!seen.contains(code)) {
                seen.insert(code);
                once.append(code);
            }
        throw ECriteria(c.key, QStringLiteral("não há %1 %2 na consulta da tela")
                                   .arg(c.noun, once.join(QStringLiteral(", "))));
    };
    try {
        (s->*c.search)(s->*c.button);
    } catch (const ECriteria &) {
        // Stands before the handler for Exception, so an error that already names its key is not
        // reworded with the start-up reason.
        throw;
    } catch (const Exception &e) {
        // The subgroups are those of the purchasing parameters' product group: without them
        // the data layer names only the missing field; the reason is the start-up load's.
        if (c.list == &TfrmRelacFornAF::stListaSubGrupo && !s->startUpFailure.isEmpty())
            throw Exception(QStringLiteral("%1 (os sub-grupos vêm dos parâmetros de compras, que "
                                           "a tela não obteve ao abrir: %2)")
                                .arg(e.Message(), s->startUpFailure));
        throw;
    }
    if (!offered)
        throw ECriteria(c.key, QStringLiteral("a tela não ofereceu a lista de %1").arg(c.noun));
}

// The order matters: the grouping and lists can narrow later lookups, and the exit handlers react
// to what is already set. Check runs before the first change; a failure after that leaves the
// steps already done in place.
void TCriteriaFile::Apply(TfrmDadosGerRel *screen, const TCriteriaValues &criteria) const
{
    TfrmRelacFornAF *s = screenOf(screen);
    Check(criteria);
    // Taken before the first change, so a locked criterion is compared with what the screen held
    // on entry, not with what an earlier step made of it.
    const TCriteria now = Read(s);
    auto currentOf = [&now](const QString &key) {
        for (const auto &entry : now)
            if (entry.first == key)
                return CriteriaValueOf(entry.second);
        return QVariant();
    };

    // A missing key gives an invalid QVariant and so an empty text: leaving the grouping out is
    // the same as giving "".
    const QString grouping = criteria.value(kGrouping).toString();
    if (!s->medAgrupFilial->isEnabled()) {
        if (QVariant(grouping) != currentOf(kGrouping))
            throw ECriteria(kGrouping, QStringLiteral("é fixado pelo modo por filial do usuário"));
    } else {
        s->medAgrupFilial->SetText(grouping);
        // An empty grouping is only set; the check on leaving the edit runs for a typed code.
        if (!Consiste::EmptyString(grouping))
            leaving(kGrouping, [s] { s->medAgrupFilialExit(s->medAgrupFilial); });
    }

    for (const ListCriterion &l : lists())
        applyList(s, l, criteria.value(l.key), currentOf(l.key));

    // Each date is set and left before the next one is touched, the order in which a user going
    // through the edits would trigger the handlers.
    setDate(s->depDtGerIni, criteria.value(kGenerationFrom).toString());
    s->depDtGerIniExit(s->depDtGerIni);
    setDate(s->depDtGerFin, criteria.value(kGenerationTo).toString());
    s->depDtGerFinExit(s->depDtGerFin);
    // after the dates, whose change sets the box
    s->chbCoincPer->SetChecked(criteria.value(kCoincide).toBool());
    setDate(s->depDtConcIni, criteria.value(kConclusionFrom).toString());
    s->depDtConcIniExit(s->depDtConcIni);
    setDate(s->depDtConcFin, criteria.value(kConclusionTo).toString());
    s->depDtConcFinExit(s->depDtConcFin);

    applyBoxes(s, criteria.value(kSituations), situationBoxes);
    applyBoxes(s, criteria.value(kSendingTypes), sendingBoxes);

    const QList<QPair<QString, TMaskEdit *>> products = {{kProductFrom, s->medProdutoInicial},
                                                         {kProductTo, s->medProdutoFinal}};
    for (const auto &[key, edit] : products) {
        const QString code = criteria.value(key).toString();
        edit->SetText(code);
        // An empty end stays empty, with neither lookup nor exit handler.
        if (Consiste::EmptyString(code))
            continue;
        // Holds the text as the edit took it, in a variable of its own, so the edit keeps its text
        // whatever the lookup does with this one. The message quotes the code as the file gave it.
        QString probe = edit->Text();
        // Looked up before the exit handler runs, so an unknown product is reported under its own
        // key.
        if (!Tabvalid::ValidEx(s->dtsProduto__, TPictType::ptProduto, probe, TValidOptions(),
                               QString(), false))
            throw ECriteria(key, QStringLiteral("não há produto %1 na consulta da tela").arg(code));
        if (edit == s->medProdutoInicial)
            s->medProdutoInicialExit(edit);
        else
            s->medProdutoFinalExit(edit);
    }
}
