#pragma once

#include <QString>

namespace tambrel::endtoend {

// What a picture-taking program does: writes its pictures into `output`, on an X server of its own
// with a window manager already running. Returns whether every picture was taken (and says why not
// on standard error).
bool takePictures(const QString& output);

} // namespace tambrel::endtoend
