// Escaping of texts written into JSON by hand. Every JSON file and reply of the program goes through this one
// function, so that a path, a note or an error text can never break the document.
#pragma once

#include <string>
#include <string_view>

// Backslash and double quote get a backslash; LF, CR and TAB become \n, \r and \t; every other control character
// below 0x20 becomes \u00XX (upper-case hex). Everything else, UTF-8 bytes included, is copied unchanged.
std::string EscapeJsonText(std::string_view text);
