#pragma once

#include "platform/reportui/batchcriteria.h"

#include <vector>

class TfrmRelacFornAF;

// The screen's choices as a criteria file for unattended runs: each list criterion "all" or
// its codes, the branch grouping, both periods, the coincide box, the AF situations and
// sending types by their captions, the product range.
class TCriteriaFile final : public TBatchCriteria
{
public:
    TCriteria Read(TfrmDadosGerRel *screen) const override;
    void Check(const TCriteriaValues &criteria) const override;
    void Apply(TfrmDadosGerRel *screen, const TCriteriaValues &criteria) const override;

    static const TCriteriaFile &instance();

private:
    struct ListCriterion;
    // In the order they are applied: a lookup may be narrowed by the criteria before it
    // (branches by the regions or the grouping, assessments by the buyers).
    static const std::vector<ListCriterion> &lists();
    static TfrmRelacFornAF *screenOf(TfrmDadosGerRel *screen);
    static void applyList(TfrmRelacFornAF *s, const ListCriterion &c, const QVariant &value,
                          const QVariant &current);
};
