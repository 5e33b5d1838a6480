// Catalogs, date texts and character classes of the host layer.
//
// A catalog is a text file of our own format:
//     ## kovalanth catalog
//     ## version 2          (optional; 0 when missing)
//     ; a comment
//     94=OK
//     95=done\n
// One "id=text" per line; "\n", "\t" and "\\" are escapes. The catalog NAME
// for the current language is looked up as DIR/LANGUAGE/NAME in the
// directories of KV_CATALOG_DIR (':'-separated), then PROGDIR:Catalogs. The
// language is KV_LANGUAGE, else the part of LANG before '_' or '.'; for
// English ("en", "C", "POSIX" or none) no catalog is opened, as the built-in
// texts are English.
#pragma once

#include <cstdint>

struct hostCatalog;

// Opens a catalog for the current language; with a nonzero version only a
// catalog of exactly that version. NULL when there is none.
hostCatalog* host_catalog_open(const char* name, int32_t version);
// Opens a catalog file by its host path (tests and tools).
hostCatalog* host_catalog_open_file(const char* host_path);
void host_catalog_close(hostCatalog* catalog);
// The catalog's string for the id, or fallback (also for a NULL catalog).
const char* host_catalog_string(const hostCatalog* catalog, int32_t id, const char* fallback);
int host_catalog_open_count();
// The current language ("" for the built-in English).
const char* host_language();
// Replaces the catalog directories and the language that the environment
// gives (tests); NULL keeps the environment's value.
void host_loc_set(const char* catalog_dirs, const char* language);

// Latin-1 visible characters (not blank, not control).
bool host_char_is_graph(int c);
// Latin-1 letters: A-Z, a-z, the ordinal indicators, the micro sign and
// 0xC0-0xFF but the multiplication and division signs.
bool host_char_is_alpha(int c);
// Latin-1 case folding of one byte (0 to 255): the letters A-Z and À-Þ
// (but not the multiplication sign) and their small forms a-z and à-þ (but
// not the division sign); other bytes stay as they are.
int host_char_lower(int c);
int host_char_upper(int c);

// Date texts, as the system formats them:
//   format 0 (DOS)  date "19-Dec-26"
//   format 2 (USA)  date "12-19-26"
// time "14:05:09" and the weekday name "Saturday" for both. Each buffer
// needs 16 bytes; NULL buffers are skipped.
void host_date_to_text(int32_t days, int32_t minutes, int32_t ticks, int format, char* date,
                       char* time, char* weekday);
// Parses USA-format texts "mm-dd-yy" and "hh:mm:ss" (years 78 to 99 are
// 19yy, 00 to 77 are 20yy); false when they are not a valid date and time.
bool host_date_from_text(const char* date, const char* time, int32_t* days, int32_t* minutes,
                         int32_t* ticks);
