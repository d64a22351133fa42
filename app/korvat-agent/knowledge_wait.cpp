#include "knowledge_wait.h"

#include <chrono>
#include <thread>

bool wait_for_knowledge(const korvat::utils::KnowledgeBase& base, const std::atomic<bool>& cancelled)
{
    using namespace std::chrono_literals;
    constexpr auto SLICE = 50ms;
    const auto* built_here = dynamic_cast<const korvat::utils::KorvatKnowledgeBase*>(&base);
    while (base.ready().value_or(false) == false) {
        if (cancelled)
            return false;
        // The host's own base signals the end of its build; any other is asked again after a slice.
        if (built_here)
            built_here->wait_until_ready(SLICE);
        else
            std::this_thread::sleep_for(SLICE);
    }
    return true;
}
