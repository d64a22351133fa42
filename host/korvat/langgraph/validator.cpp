/*
 * Asks the run's chat model whether a reply finishes the task and turns its answer into a Verdict.
 * decide sends a fixed instruction with the task and the reply, joins the streamed pieces and
 * gives the whole text to parse_verdict. Judges come from make_validator, which binds the factory
 * anew each time, so a replaced factory or the unbindable flag affects the next judge. Both
 * settings are process-wide and unlocked, so they must not be changed while another thread uses
 * them.
 */
#include <korvat/langgraph/validator.h>

#include <korvat/llm/chat.h>

#include <QJsonArray>
#include <QStringList>

#include <stdexcept>
#include <vector>

namespace korvat::langgraph {

namespace {

// parse_verdict depends on the two keywords named here; change them together.
const QString JUDGE_SYSTEM =
    QStringLiteral("You judge whether an assistant's reply completes the user's task. Answer with one line only: "
                   "COMPLETE when the reply delivers what the task asks for, or CONTINUE: followed by a short reason "
                   "when work remains.");

struct FactoryState {
    ValidatorFactory factory;
    bool unbindable = false;
};

FactoryState& factory_state()
{
    // Created on first use, so it does not depend on the order in which files initialise their
    // globals.
    static FactoryState state;
    return state;
}

/// The text of a chunk's content: a text, or the texts and text blocks of a list.
QString content_text(const QJsonValue& content)
{
    if (content.isString())
        return content.toString();
    QString out;
    // A value that is neither text nor list yields an empty array and so adds nothing. Blocks
    // whose type does not begin with "text", such as "thinking", are left out.
    for (const QJsonValue& item : content.toArray()) {
        if (item.isString())
            out += item.toString();
        else if (item.toObject().value(QStringLiteral("type")).toString().startsWith(QLatin1String("text")))
            out += item.toObject().value(QStringLiteral("text")).toString();
    }
    return out;
}

bool is_emphasis(QChar c)
{
    return c == QLatin1Char('*') || c == QLatin1Char('_') || c == QLatin1Char('`') || c == QLatin1Char('#') ||
        c == QLatin1Char('>') || c.isSpace();
}

} // namespace

LangChainCompletionValidator::LangChainCompletionValidator(harness::RunContext& ctx)
    : _ctx(ctx)
{
}

QCoro::Task<Verdict> LangChainCompletionValidator::decide(QString reply_text)
{
    // This copy of the shared pointer keeps the model alive while the coroutine is suspended.
    const std::shared_ptr<llm::ChatModel> model = _ctx.model;
    if (!model)
        throw std::runtime_error("the run has no chat model to judge with");
    std::vector<llm::ChatMessage> messages{
        llm::ChatMessage::system(JUDGE_SYSTEM),
        llm::ChatMessage::user(QStringLiteral("TASK:\n") + _ctx.run.prompt + QStringLiteral("\n\nREPLY:\n") +
                               reply_text),
    };
    QString answer;
    auto stream = model->stream(std::move(messages));
    // begin() and ++ must both be awaited, which a range-based for loop cannot do.
    auto it = co_await stream.begin();
    while (it != stream.end()) {
        answer += content_text((*it).content);
        co_await ++it;
    }
    co_return parse_verdict(answer);
}

Verdict parse_verdict(const QString& answer)
{
    QString line;
    // Only the first non-blank line counts; whatever the judge adds below it is ignored.
    for (const QString& candidate : answer.split(QLatin1Char('\n'))) {
        if (!candidate.trimmed().isEmpty()) {
            line = candidate;
            break;
        }
    }
    qsizetype start = 0;
    while (start < line.size() && is_emphasis(line.at(start)))
        ++start;
    const QString head = line.mid(start);
    static const QString complete = QStringLiteral("COMPLETE");
    static const QString keep_going = QStringLiteral("CONTINUE");
    // Only the beginning is compared, so "Complete." or further words after the keyword are
    // accepted.
    if (head.startsWith(complete, Qt::CaseInsensitive))
        return {false, QString()};
    if (head.startsWith(keep_going, Qt::CaseInsensitive)) {
        // For "**CONTINUE** - tests fail" the head is "CONTINUE** - tests fail" and the reason
        // starts as "** - tests fail"; the loop skips the marks, blanks and dash, leaving "tests
        // fail".
        QString reason = head.mid(keep_going.size());
        qsizetype from = 0;
        while (from < reason.size() &&
               (is_emphasis(reason.at(from)) || reason.at(from) == QLatin1Char(':') ||
                reason.at(from) == QLatin1Char('-') || reason.at(from) == QChar(0x2014)))
            ++from;
        return {true, reason.mid(from).trimmed()};
    }
    // An empty answer ends here too. The quoted answer is cut to 200 characters to keep the
    // message short.
    throw std::runtime_error("the judge gave no verdict: " + answer.trimmed().left(200).toStdString());
}

ValidatorFactory set_validator_factory(ValidatorFactory factory)
{
    // Moving leaves the stored factory unspecified until the next line fills it. The caller can
    // pass the returned one back to restore it.
    ValidatorFactory previous = std::move(factory_state().factory);
    factory_state().factory = std::move(factory);
    return previous;
}

void set_validator_unbindable(bool unbindable)
{
    factory_state().unbindable = unbindable;
}

ValidatorFactory bind_validator_factory()
{
    // Checked first, so the flag wins over an installed factory.
    if (factory_state().unbindable)
        throw std::runtime_error("the completion judge cannot be bound");
    if (factory_state().factory)
        return factory_state().factory;
    return [](harness::RunContext& ctx) { return std::make_unique<LangChainCompletionValidator>(ctx); };
}

std::unique_ptr<LangChainCompletionValidator> make_validator(harness::RunContext& ctx)
{
    return bind_validator_factory()(ctx);
}

} // namespace korvat::langgraph
