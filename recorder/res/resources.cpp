#include "resources.h"

#include <QtCore/qglobal.h>

// Q_INIT_RESOURCE declares the registration function of the named resource
// in the enclosing namespace, so it has to be expanded at global scope. The
// name is the .qrc file's base name.
static void init_icon_resources() { Q_INIT_RESOURCE(icons); }

namespace vexa::res {

// The compiled resource sits in a static library: nothing else refers to
// it, so without this call the linker leaves it out of the program.
// Registering the same data twice is a no-op in Qt.
void init_resources() { init_icon_resources(); }

}  // namespace vexa::res
