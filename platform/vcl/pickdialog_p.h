#pragma once

#include "platform/vcl/interaction.h"

#include <QList>
#include <optional>

class QWidget;

namespace vcl {

// The list picker's window over the request's rows: a search line, the rows with their check
// marks, "Colar códigos", the count. The rows picked (ascending), or nothing when the user
// cancels.
std::optional<QList<int>> execPickDialog(const PickRequest &request, QWidget *parent);

} // namespace vcl
