/*
 * Constructs the window, handing its parent on to the base class.
 */
#include "ui/main/frm1.h"

frm1::frm1(QWidget *parent) : QWidget(parent) {}
