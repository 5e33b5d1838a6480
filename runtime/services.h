// The runtime's shared services: the event queue with its lock and the name
// buffers, made at start-up and freed at shutdown together with the
// attribute chains and the registered-library list.
#pragma once

#include <cstdint>

// 0, or 1000 when out of memory.
int32_t rt_init_services();
void rt_free_services();
