// Code page 437, the character set of the DOS text screen.
#pragma once

namespace console {

// The UTF-8 text of the glyph that a DOS screen shows for byte c. Never an
// escape or control sequence.
const char* cp437_glyph(unsigned char c);

}  // namespace console
