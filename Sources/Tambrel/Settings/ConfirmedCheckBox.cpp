#include "Settings/ConfirmedCheckBox.h"

namespace tambrel {

void ConfirmedCheckBox::nextCheckState()
{
    // The mark stays; `clicked` follows this call, and says the state asked for through `asked`.
    emit asked(!isChecked());
}

} // namespace tambrel
