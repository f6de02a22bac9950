#include "tools/formats/csv.h"
