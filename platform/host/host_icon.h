// Program icons and Workbench start messages of the host layer.
//
// The icon of an object NAME is the text file NAME.info: one tool type per
// line, as written (blank lines are tool types too). Tests can inject icons
// with host_icon_set_tool_types instead.
#pragma once

#include <string>
#include <vector>

struct hostLock;

// One argument of a Workbench start: the directory it lives in and its name.
struct hostWBArg {
    hostLock* lock; // NULL: the current directory
    std::string name;
};
// The start message of a program started from an icon: the tool first, then
// the project icons it was started with.
struct hostWBStartup {
    std::vector<hostWBArg> args;
};

// Reads the tool types of the icon for a host path (without ".info"); false
// when the object has no icon.
bool host_icon_tool_types(const char* host_path, std::vector<std::string>* tool_types);
// Injects an icon for a host path (replacing one read from a file).
void host_icon_set_tool_types(const char* host_path, const std::vector<std::string>& tool_types);
void host_icon_clear_injected();
