// Sort mode's button.
#include "ui/main/frm1.h"

void frm1::cmdSort_Click() {}

void frm1::ToggleSort() {}
