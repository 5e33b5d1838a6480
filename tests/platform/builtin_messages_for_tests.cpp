// A few built-in messages for the platform tests; the runtime defines the
// full table. Remove this file once the runtime's table links here.
#include "platform/amigaos4/os_startup.h"

const kvBuiltinMessage g_builtin_messages[KV_BUILTIN_MESSAGE_COUNT] = {
    {91, "Unknown error code!"},
    {93, "Cannot open %s !"},
    {94, "OK"},
    {95, "done"},
    {108, "failed"},
};
