#pragma once
// Process-wide state of the Firebird client library.

namespace fb {
// Detaches nothing by itself: call after every attachment is released and
// before the process ends, or the client library's exit handlers may crash.
void shutdownClientLibrary();
}
