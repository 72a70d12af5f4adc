// The program's compiled-in resources: icons under ":/icons/", skin
// bitmaps under ":/skin/".
#pragma once

namespace vexa::res {

// Registers the resources with Qt. Call once at start-up, before the first
// QIcon(":/icons/...") or any other use of them; calling it again is
// harmless.
void init_resources();

}  // namespace vexa::res
