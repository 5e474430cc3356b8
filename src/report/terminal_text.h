// Text taken from the system (a device's path, model, vendor, a loop
// device's backing file) made safe to print on a terminal.
#pragma once

#include <string>

// `text` with every byte a terminal could act on written out as \xNN (two
// lowercase hex digits): control bytes (0x00-0x1f, 0x7f), the C1 controls
// U+0080-U+009F, and every byte that is not part of well-formed UTF-8
// (a stray 0x9b among them, which some terminals take as the start of a
// control sequence). A backslash stays as it is, so that a Windows device
// path reads as itself. Printable UTF-8 ("é", "日本") stays as it is.
std::string EscapeForTerminal(const std::string& text);
