#pragma once

namespace pelidor {

// When the program was started with descriptor 0 closed, opens the null
// device there, so that the next file opened (an image) cannot become
// standard input and be read by a pause.
void EnsureStandardInputOpen();

}  // namespace pelidor
