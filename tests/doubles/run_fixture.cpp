#include <doubles/run_fixture.h>

namespace doubles {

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
    config.configurable = korvat::harness::RunConfig::Configurable{&ctx};
    return config;
}

void RunFixture::start(const QString& prompt, const QString& mode)
{
    ctx.run.prompt = prompt;
    ctx.run.mode = mode;
    ctx.run.turns.push_back({0, QStringLiteral("user"), prompt, std::nullopt, 0, 0});
}

QStringList RunFixture::turn_roles() const
{
    QStringList out;
    for (const auto& t : ctx.run.turns)
        out.append(t.role);
    return out;
}

} // namespace doubles
