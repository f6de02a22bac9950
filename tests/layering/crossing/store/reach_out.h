#pragma once
#include "tools/formats/csv.h"
#include "sample/sample.h"
