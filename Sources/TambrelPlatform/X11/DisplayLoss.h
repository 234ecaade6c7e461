#pragma once

#include <functional>

namespace tambrel {

// The end of the X server under Qt's windows: how the end of a desktop reaches an X11 program
// (XWayland ends with its compositor). Qt meets its broken connection while handling events and
// then ends the process itself, with status 1 and an alarm on standard error, past every quit
// path of the program. Once `install` ran, the first message Qt logs on the main thread after its
// connection broke calls `ending` instead of being printed (the program's own end: the last
// writes), and the process then ends with status 0 without taking down what the end left (the
// application object and Qt's statics, tied to the display that is gone). Messages go on to the handler that
// was in place before.
//
// Thread: install on the main thread, after the application object exists.
namespace DisplayLoss {

// An empty `ending` takes a former one back (messages then pass as before).
void install(std::function<void()> ending);

// Whether Qt's own connection to the X server has broken; false on any other platform.
[[nodiscard]] bool hasQtConnectionBroken();

} // namespace DisplayLoss

} // namespace tambrel
