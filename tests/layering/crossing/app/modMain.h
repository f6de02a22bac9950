#pragma once
#include "store/outer.h"
