// The command buttons, the keyboard shortcuts and close requests.
#include "ui/main/frm1.h"

void frm1::cmd_Click(int index)
{
    (void)index; // the commands are filled in here
}

void frm1::KeyDown(int &keyCode, int shift)
{
    (void)keyCode;
    (void)shift;
}

bool frm1::QueryClose()
{
    // The window has no close box; a close request from the system is refused.
    return false;
}

void frm1::runCommand(const std::function<void()> &command)
{
    command();
}
