#include "app/modMain.h"
