// State shared by the bridge's connection code and its wrappers.
#pragma once

#include <optional>
#include <shared_mutex>

#include "scanner/com_context.h"

namespace ComBridge::Internal {

// Held shared for the duration of every wrapper call and exclusively by Shutdown while it retires a context, so
// no call is in flight through an interface that is being released.
std::shared_mutex& ConnectionLock();
// Whether the context was made by Initialize and not yet shut down. Call under ConnectionLock.
bool IsConnected(const std::optional<ComContext>& context);

}  // namespace ComBridge::Internal
