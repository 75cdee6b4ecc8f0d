// Advisory locks of whole files (flock), waited for a bounded time: a copy
// of the program that holds one much longer is stopped or stuck, and
// waiting for it would freeze this one.
#pragma once

namespace statefile {

// Takes `op` (LOCK_EX or LOCK_SH) on `fd`, trying `tries` times 10 ms
// apart. Whether it was had.
bool lockWithin(int fd, int op, int tries);

}  // namespace statefile
