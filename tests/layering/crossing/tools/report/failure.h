#pragma once
#include "store/handles.h"
