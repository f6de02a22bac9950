#pragma once
#include "sample/sample.h"
