/*
 * Holds the one Interaction behind every modal exchange: a QtInteraction made on first use, until
 * setInteraction swaps in another and hands the old one to its caller, who then owns it.
 */
#include "platform/vcl/interaction.h"

#include "platform/vcl/qtinteraction.h"

namespace vcl {

namespace {

std::unique_ptr<Interaction> &current()
{
    static std::unique_ptr<Interaction> instance = std::make_unique<QtInteraction>();
    return instance;
}

} // namespace

Interaction::~Interaction() = default;
PagedDocument::~PagedDocument() = default;

Interaction &interaction()
{
    return *current();
}

std::unique_ptr<Interaction> setInteraction(std::unique_ptr<Interaction> next)
{
    std::unique_ptr<Interaction> previous = std::move(current());
    current() = std::move(next);
    return previous;
}

} // namespace vcl
