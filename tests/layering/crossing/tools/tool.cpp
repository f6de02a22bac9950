#include "app/toolkit/control.h"
