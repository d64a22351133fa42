/*
 * Points a run context at the doubles held beside it and sets up its first user turn. The fixture
 * must outlive any run that uses its configuration.
 */
#include <doubles/run_fixture.h>

namespace korvat::test {

RunFixture::RunFixture()
{
    ctx.deps.emit = events.emitter();
    ctx.deps.hub = &hub;
    ctx.deps.assembler = &assembler;
    ctx.model = model;
}

korvat::harness::RunConfig RunFixture::config()
{
    korvat::harness::RunConfig config;
    // Holds a pointer, so changes made to `ctx` after this call still reach the run.
    config.configurable = korvat::harness::RunConfig::Configurable{&ctx};
    return config;
}

void RunFixture::start(const QString& prompt, const QString& mode)
{
    ctx.run.prompt = prompt;
    ctx.run.mode = korvat::harness::mode_from_value(mode).value();
    korvat::harness::append_turn(ctx.run, korvat::harness::Role::User, prompt);
}

QStringList RunFixture::turn_roles() const
{
    QStringList out;
    for (const auto& t : ctx.run.turns)
        out.append(korvat::harness::role_value(t.role));
    return out;
}

} // namespace korvat::test
