#pragma once

#include "platform/vcl/interaction.h"
#include "platform/vcl/vcl_global.h"

namespace vcl {

// The real dialogs of the desktop.
class SUITE_VCL_EXPORT QtInteraction : public Interaction
{
public:
    void showError(const QString &text) override;
    std::optional<QString> askText(const QString &caption, const QString &prompt,
                                   const QString &initial) override;
    std::optional<QString> askSaveFileName(const QString &caption, const QString &suggested,
                                           const QStringList &filters) override;
    std::optional<QString> askOpenFileName(const QString &caption, const QString &folder,
                                           const QStringList &filters) override;
    bool print(const QString &jobName, const PageRenderer &render) override;
    void preview(const QString &title, const PageRenderer &render) override;
    void previewDocument(const QString &title, PagedDocument &document) override;
    std::optional<QList<int>> pickRows(const PickRequest &request) override;

    // A dialog over the model: a filter line that narrows by every shown column above the
    // rows; typing filters, the arrows move, Enter chooses, Esc cancels.
    std::optional<int> searchRow(const SearchRequest &request) override;
};

} // namespace vcl
