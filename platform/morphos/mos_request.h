// The MorphOS program's string requester, through reqtools.library.
#pragma once

#include <cstdint>

// Asks for a text or (number mode) a number, answered into output (1025
// bytes): the text, the number written with "%d", or "" when cancelled.
// The default text is read as a decimal number in number mode. The longest
// text is max_length when that is 1 to 1024, else 1024 characters. 0, or
// 1025 with "reqtools.library" in g_error_text_arg when that library cannot
// be opened; a later request tries again.
int32_t mos_request_string(const char* title, const char* body, const char* default_text,
                           int32_t number_mode, int32_t max_length, int32_t hidden, char* output);
// Closes reqtools.library when a string request opened it (the requester
// task's stop).
void mos_request_string_close();
