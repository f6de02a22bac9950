#pragma once
#include "store/inner.h"
