#pragma once

#include <QCheckBox>

namespace tambrel {

// A check box for a change that is asked for and may be refused or take a while: a click (the
// mouse, Space) does not move the mark, it says the state asked for through `asked`, and the owner
// sets the mark once the change went through. So the mark never shows a state that was
// never reached, and a screen reader hears no state that is taken back at once.
//
// Main thread only.
class ConfirmedCheckBox final : public QCheckBox
{
    Q_OBJECT

public:
    using QCheckBox::QCheckBox;

signals:
    // The box was clicked, asking for the state `wanted` (the opposite of its mark).
    void asked(bool wanted);

protected:
    void nextCheckState() override;
};

} // namespace tambrel
