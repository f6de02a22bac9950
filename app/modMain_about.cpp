#include "app/modMain.h"

namespace modMain {

QWidget *GradientTarget = nullptr;

void PaintGradient()
{
    // Filled in with the About window.
}

void DragWindow(QWidget *, int, int)
{
    // Filled in with the About window.
}

} // namespace modMain
