// The agent state, its partial updates and their merge.
#include <korvat/langgraph/nodes.h>
#include <korvat/langgraph/nodes/internal.h>
#include <korvat/utils/json_text.h>

#include <QJsonDocument>
#include <QJsonValue>

#include <ostream>

namespace korvat::langgraph {

// An absent limit and a stored 0 both mean the default.
int AgentState::effective_max_turns() const
{
    const int stored = max_turns.value_or(0);
    return stored != 0 ? stored : detail::DEFAULT_MAX_TURNS;
}

// Lists the set keys in the order of KORVAT_AGENT_STATE_KEYS, with "messages" last because it is
// not part of that macro and is handled by hand.
QStringList StateUpdate::keys() const
{
    QStringList present;
// The key list calls this macro once per key, with the member's name as both variable and text.
// Merging and printing expand the same list, so a key added there reaches all of them.
#define KORVAT_KEY_IF_SET(name, type, fallback)                                                                        \
    if (name)                                                                                                          \
        present << QStringLiteral(#name);
    KORVAT_AGENT_STATE_KEYS(KORVAT_KEY_IF_SET)
#undef KORVAT_KEY_IF_SET
    if (messages)
        present << QStringLiteral("messages");
    return present;
}

// Presence decides, not the value: a set no_progress of 0 overwrites a 3, while an unset key
// leaves the 3. Messages are the exception, as they are appended to the history and do not replace
// it. The update's contents are moved out, so it must not be read afterwards.
void merge_update(AgentState& state, StateUpdate&& update)
{
#define KORVAT_MERGE_KEY(name, type, fallback)                                                                         \
    if (update.name)                                                                                                   \
        state.name = std::move(*update.name);
    KORVAT_AGENT_STATE_KEYS(KORVAT_MERGE_KEY)
#undef KORVAT_MERGE_KEY
    if (update.messages) {
        state.messages.reserve(state.messages.size() + update.messages->size());
        for (auto& message : *update.messages)
            state.messages.push_back(std::move(message));
    }
}

namespace {

void print(std::ostream& os, const QString& text)
{
    // JSON quoting keeps control characters and quotes readable in test output.
    os << utils::json_literal(text).toStdString();
}

void print(std::ostream& os, harness::Mode mode)
{
    print(os, harness::mode_value(mode));
}
// A string literal passed to print would land here, because pointer to bool is a built-in
// conversion and wins over building a QString. Fixed text is therefore written to the stream
// directly.
void print(std::ostream& os, bool value)
{
    os << (value ? "true" : "false");
}
void print(std::ostream& os, int value)
{
    os << value;
}
// Without this overload a 64-bit value would be ambiguous between the int and bool versions.
void print(std::ostream& os, std::int64_t value)
{
    os << value;
}

void print(std::ostream& os, const QStringList& list)
{
    os << '[';
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i > 0)
            os << ", ";
        print(os, list[i]);
    }
    os << ']';
}

void print(std::ostream& os, const llm::UsageRecord& usage)
{
    os << "{prompt_tokens: " << usage.prompt_tokens << ", completion_tokens: " << usage.completion_tokens
       << ", total_tokens: " << usage.total_tokens << '}';
}

// Writes the type, then the quoted content, the calls and the id of the answered call, such as
// type("text", call "name" {"n":1} id "c1"). The last id appears only when it is not empty.
void print(std::ostream& os, const llm::ChatMessage& message)
{
    os << message.type().toStdString() << '(';
    print(os, message.content);
    for (const auto& call : message.tool_calls) {
        os << ", call ";
        print(os, call.name);
        os << ' ' << QJsonDocument(call.args).toJson(QJsonDocument::Compact).toStdString() << " id ";
        print(os, call.id);
    }
    if (!message.tool_call_id.isEmpty()) {
        os << ", id ";
        print(os, message.tool_call_id);
    }
    os << ')';
}

void print(std::ostream& os, const std::vector<llm::ChatMessage>& messages)
{
    os << '[';
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i > 0)
            os << ", ";
        print(os, messages[i]);
    }
    os << ']';
}

// The overloads for the contained types must be declared above this template, since later ones in
// this unnamed namespace would not be found when it is instantiated.
template <typename T>
void print(std::ostream& os, const std::optional<T>& value)
{
    if (value)
        print(os, *value);
    else
        os << "{}"; // no value: the empty mapping or an absent entry
}

// The constructor writes the opening brace and the destructor the closing one, so the lifetime of
// the object spans the printed mapping. It must not be copied, as each copy would write another
// closing brace.
class KeyPrinter {
public:
    explicit KeyPrinter(std::ostream& os)
        : _os(os)
    {
        _os << '{';
    }
    ~KeyPrinter() { _os << '}'; }
    template <typename T>
    void key(const char* name, const T& value)
    {
        // The separator goes before every key but the first, which gives {"plan_done": true,
        // "plan_version": 2} with no trailing comma.
        _os << (_first ? "" : ", ") << '"' << name << "\": ";
        _first = false;
        print(_os, value);
    }

private:
    std::ostream& _os;
    bool _first = true;
};

} // namespace

// Prints only the keys that are set, so an empty update shows as {}.
std::ostream& operator<<(std::ostream& os, const StateUpdate& update)
{
    {
        KeyPrinter printer(os);
#define KORVAT_PRINT_KEY(name, type, fallback)                                                                         \
    if (update.name)                                                                                                   \
        printer.key(#name, *update.name);
        KORVAT_AGENT_STATE_KEYS(KORVAT_PRINT_KEY)
#undef KORVAT_PRINT_KEY
        if (update.messages)
            printer.key("messages", *update.messages);
    }
    return os;
}

std::ostream& operator<<(std::ostream& os, Node node)
{
    return os << node_name(node).toStdString();
}

// Prints every key whether or not it was ever changed; an optional one without a value shows as
// {}.
std::ostream& operator<<(std::ostream& os, const AgentState& state)
{
    {
        KeyPrinter printer(os);
#define KORVAT_PRINT_STATE_KEY(name, type, fallback) printer.key(#name, state.name);
        KORVAT_AGENT_STATE_KEYS(KORVAT_PRINT_STATE_KEY)
#undef KORVAT_PRINT_STATE_KEY
        printer.key("messages", state.messages);
    }
    return os;
}

} // namespace korvat::langgraph
