// Options of the command line and tool types of a Workbench start, and the
// number parser that options, Val and the text library share.
#pragma once

#include <cstdint>

struct kvState;
struct kvOptions;
struct kvApplet;

// Reads a number: an optional "-", then "$" or "0x" and hexadecimal digits,
// "%" and binary digits, or a decimal number. *used receives the count of
// characters taken (sign included), *error 0, 1018 or 1024.
double rt_parse_number(const char* text, int32_t* used, int32_t* error);

// Size of the joined option text; a longer command line is refused (1060).
constexpr int32_t KV_OPTION_TEXT_SIZE = 4096;

// Builds the option text (argc 0 with a start message: the tool types),
// tokenizes it and applies the options to the working copies in options.
// Returns 0 or an error code (1003 when there is nothing to run).
int32_t rt_parse_options(kvState* L, kvOptions* options, kvApplet* applet, int argc, char** argv);

// Frees the user arguments and the two dump file names.
void rt_free_user_arguments(kvOptions* options);
