// A test process that adopts what its programs leave behind: anything they
// start and abandon is re-parented here instead of to init, so a test can
// end it all when it ends, failed or not.
#pragma once

namespace testsupport {

// Makes this process the reaper of its descendants' orphans.
void adoptOrphans();

// Kills and reaps every child of this process, orphans adopted included,
// until none is left (bounded).
void endChildren();

}  // namespace testsupport
