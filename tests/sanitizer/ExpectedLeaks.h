#pragma once
// For the few tests that throw an exception through Qt's own event delivery on
// purpose (the toolkit's last-resort guard): Qt Widgets is built without
// exception support, so the unwinding skips the destructors of what
// QApplication::notify had made (a copy of the event, a guard pointer) and
// those stay allocated. Inside an ExpectedQtLeaks scope LeakSanitizer ignores
// the allocations made; everywhere else every leak fails the test.

#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
#define GUICHE_HAS_LSAN 1
#endif

namespace testsupport {

class ExpectedQtLeaks {
public:
#ifdef GUICHE_HAS_LSAN
    ExpectedQtLeaks()
    {
        __lsan_disable();
    }
    ~ExpectedQtLeaks()
    {
        __lsan_enable();
    }
#else
    // Not trivial, so that a guard that does nothing here is no unused variable.
    ExpectedQtLeaks() {}
    ~ExpectedQtLeaks() {}
#endif
    ExpectedQtLeaks(const ExpectedQtLeaks &) = delete;
    ExpectedQtLeaks &operator=(const ExpectedQtLeaks &) = delete;
};

} // namespace testsupport
