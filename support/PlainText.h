#pragma once
// Text that came from outside (a directory, NSS, a server's message) made safe to show where
// control characters mean something: a table's cells and its semicolon file, whose rows end
// with CR LF, and a terminal, which obeys escape sequences.

#include <string>
#include <string_view>

namespace quendry {

// Replaces every C0 control character (0x00-0x1F) and DEL with a space, in place, so that a
// cell stays one cell of one row; the length does not change. True when any was replaced.
bool BlankControlCharacters(std::string& text);

// A message as one line for a terminal: C0 controls, DEL and the C1 controls (U+0080-U+009F,
// and the bytes 0x80-0x9F where they are not part of a UTF-8 character) each become a space,
// so that the message can neither start a line nor move the cursor.
std::string TerminalLine(std::string_view message);

} // namespace quendry
