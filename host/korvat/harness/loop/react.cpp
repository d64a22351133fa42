#include <korvat/harness/loop/react.h>

#include <QStringList>

namespace korvat::harness::loop {

namespace {

/// Phrases of a reply that hands the work to helpers the run does not have. Matched lower-cased, as
/// substrings. "delegate" alone is left out: it also names ordinary code ("QStyledItemDelegate").
const QStringList DELEGATION_PHRASES = {
    QStringLiteral("sub-agent"),     QStringLiteral("subagent"),      QStringLiteral("sub agent"),
    QStringLiteral("delegate to"),   QStringLiteral("delegating to"), QStringLiteral("delegate this"),
    QStringLiteral("delegate the"),  QStringLiteral("hand off to"),   QStringLiteral("hand this off"),
    QStringLiteral("another agent"), QStringLiteral("other agents"),  QStringLiteral("team member"),
};

} // namespace

bool _looks_like_fake_delegation(const QString& text)
{
    // A reply that carries code is doing the work, whatever it says about helpers.
    if (text.contains(QStringLiteral("```")))
        return false;
    const QString lowered = text.toLower();
    for (const QString& phrase : DELEGATION_PHRASES) {
        if (lowered.contains(phrase))
            return true;
    }
    return false;
}

} // namespace korvat::harness::loop
