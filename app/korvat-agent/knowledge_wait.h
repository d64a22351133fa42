#pragma once
// The command-line host waits for its documentation index before a run starts.

#include <korvat/utils/rag_service.h>

#include <atomic>

/// Blocks until `base` can answer or `cancelled` turns true, and returns whether it is ready. The
/// command line is a host of its own with nothing else to do meanwhile: a run that starts before
/// the index is built gets "still building" from the documentation tool instead of documentation.
/// A base that never tells whether it is ready counts as not ready, so only `cancelled` ends the
/// wait for it. `cancelled` is looked at least every 50 ms.
bool wait_for_knowledge(const korvat::utils::KnowledgeBase& base, const std::atomic<bool>& cancelled);
