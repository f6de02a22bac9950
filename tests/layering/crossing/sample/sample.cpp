#include "ui/main/window.h"
