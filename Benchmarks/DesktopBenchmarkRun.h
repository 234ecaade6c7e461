#pragma once

namespace tambrel::benchmarks {

// Runs the benchmarks of this program on a desktop of their own: a private X server with openbox,
// and a Qt application object. 0 when they ran; 1, said on standard error, when the desktop did
// not start.
int runOnADesktop(int argc, char** argv);

} // namespace tambrel::benchmarks
