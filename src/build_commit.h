// The git commit the program was built from, stamped at build time.
#pragma once

#include <string_view>

// A short commit id, with "-dirty" when the checkout had changes; empty when
// the build had no git checkout.
std::string_view buildCommit();
