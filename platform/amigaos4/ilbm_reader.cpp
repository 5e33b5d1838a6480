// The IFF ILBM picture reader. It joins the picture datatypes once the IFF
// chunk walker it reads through is there; until then ILBM files are
// pictures no datatype takes.
#include "platform/amigaos4/ilbm_reader.h"

void os_ilbm_register() {}
