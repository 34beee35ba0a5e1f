// Resets of the system-information layer's process-wide state, for tests and
// fuzz targets only: the launcher and the libraries never include this
// header.
#ifndef BASE_GADGET_TESTING_H_
#define BASE_GADGET_TESTING_H_

// Empties the metric cache and the callback map and marks the cache
// unfilled, so that the next lookup fills it again.
void reset_sysinfo_cache_for_testing();

namespace gadget {

// Closes the device-database connection and forgets the first open, so that
// the next database() call opens "gadget/gadget.db" again.
void reset_database_for_testing();

// Instructions charged to this thread's work budget so far: since its last
// prepare, or since its ScopedSharedBudget began.
long long budget_spent_for_testing();

}  // namespace gadget

#endif  // BASE_GADGET_TESTING_H_
