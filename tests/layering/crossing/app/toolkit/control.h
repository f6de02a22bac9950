#pragma once
#include "ui/main/window.h"
