#pragma once
// A run context wired to the test doubles: the usual starting point of a node or whole-run test.

#include <doubles/event_recorder.h>
#include <doubles/scripted_hub.h>
#include <doubles/scripted_model.h>

#include <korvat/harness/context/assembler.h>
#include <korvat/harness/types.h>

#include <memory>

namespace korvat::test {

/// Owns the doubles and a RunContext whose deps point at them: `events` records every emit, `hub`
/// is the tool hub, `assembler` the host's assembler, `model` the run's chat model. Not copyable:
/// the context points into the fixture.
struct RunFixture {
    EventRecorder events;
    ScriptedToolHub hub;
    korvat::harness::context::ContextAssembler assembler;
    std::shared_ptr<ScriptedChatModel> model = std::make_shared<ScriptedChatModel>();
    korvat::harness::RunContext ctx;

    RunFixture();
    RunFixture(const RunFixture&) = delete;
    RunFixture& operator=(const RunFixture&) = delete;

    /// A configuration that carries `ctx`.
    korvat::harness::RunConfig config();
    /// Sets the run's task: `ctx.run.prompt` and a first user turn with it, as the host does.
    void start(const QString& prompt, const QString& mode = QStringLiteral("agent"));
    /// The roles of the run's turns, in order.
    QStringList turn_roles() const;
};

} // namespace korvat::test
