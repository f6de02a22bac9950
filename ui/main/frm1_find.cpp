// Find mode's controls and the result list.
#include "ui/main/frm1.h"

void frm1::cmdFind_Click() {}

void frm1::txtFind_Change() {}

void frm1::txtFind_GotFocus() {}

void frm1::FillResultList() {}

void frm1::lvwData_ItemClick(int row)
{
    (void)row;
}

void frm1::ToggleFind() {}
